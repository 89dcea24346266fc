#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_file.h"

namespace scribble {

// A wall entry in a test's message: its two fields, blanks and all.
void PrintTo(const WallEntryRecord& record, std::ostream* out);

}  // namespace scribble

namespace scribble::testing {

// The bytes of one wall entry as the door stores it.
std::string EntryBytes(std::string_view writer_name, std::string_view entry_text);

// A wall file of these entries as the door writes it: each in its slot, the last one ending
// right after the record, the rest of the earlier slots zero bytes.
std::string WallFileBytes(const std::vector<WallEntryRecord>& entries);
// WALLS.DAT listing these walls, as scribset writes it.
std::string WallDirectoryBytes(const std::vector<WallDirectoryRecord>& walls);
// `count` entries "Entry 1", "Entry 2", ... by `writer_name`.
std::vector<WallEntryRecord> NumberedEntries(int count, std::string_view writer_name);

// Whether the wall file at `path` holds nothing but whole records: its length 0 (or no file),
// n x 128 or (n - 1) x 128 + 115 bytes, so no record is torn and none shifted out of its
// slot, and each record's fields made of text bytes only (a zero byte there is a slot that
// was never written, or was written in part). The records go to `entries` when it is given.
::testing::AssertionResult WallFileIsWhole(const std::string& path,
                                           std::vector<WallEntryRecord>* entries = nullptr);

}  // namespace scribble::testing
