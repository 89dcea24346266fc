#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"

namespace scribble {

// How many records of an open record file read whole, worked out from its length (a record
// slot reads whole when its record's bytes are all there): what a scan to the end finds,
// without the scan. At most 32767. Throws DoorError.
int WholeRecordCount(const RecordFile& file);

// Records `first` to `first` + `count` - 1 of an open wall, with one read; fewer where the
// file ends. Throws DoorError.
std::vector<WallEntryRecord> ReadEntryRange(const RecordFile& file, int first, int count);

struct AppendedEntries {
  int first_record = 0;
  uint64_t first_serial = 0;
  // Of the entries given, how many the wall took: those written, and those a wall that keeps
  // only its newest let go at once.
  size_t taken = 0;
};

// Appends `entries` to the wall open and locked as `wall` (LockRecordFile), in the slots after
// its last whole record, each with its serial and its date from `dates` (nothing for an entry
// whose date is not known; one for each entry) in the wall's dates file, written and synced
// before the records: a dates file that is missing, torn or behind the wall (an older door
// appended) is mended first. A `journal` (for one entry only) is told under the lock, with
// the entry's serial. Throws RecordFileFull when the entries do not fit, DoorError for every
// other failure; the wall then has none of them.
AppendedEntries AppendToLockedWall(RecordFile& wall, std::span<const WallEntryRecord> entries,
                                   std::span<const std::optional<EntryDate>> dates,
                                   AppendJournal* journal = nullptr);

}  // namespace scribble
