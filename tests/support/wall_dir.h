#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/process.h"

namespace scribble::testing {

// A door's directory of its own, made the current one for the test.
class InWallDirectory : public ::testing::Test {
 protected:
  InWallDirectory() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
  }
  ~InWallDirectory() override { EXPECT_EQ(chdir(saved_), 0); }

  TempDir dir_;

 private:
  char saved_[PATH_MAX] = {};
};

// Every entry of a wall with the stamp its dates file vouches for (nothing where none).
struct StampedEntry {
  WallEntryRecord record;
  std::optional<EntryStamp> stamp;
};
inline std::vector<StampedEntry> StampedEntries(const std::string& wall_file) {
  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>(wall_file);
  const std::vector<std::optional<EntryStamp>> stamps = ReadEntryStamps(wall_file, 1, records);
  std::vector<StampedEntry> entries;
  for (size_t i = 0; i < records.size(); ++i)
    entries.push_back({records[i], stamps[i]});
  return entries;
}

// A date for a test: `minute` minutes after 2027-01-02 13:00 UTC, an hour east.
inline EntryDate TestDate(int minute) {
  return {1798894800 + int64_t{minute} * 60, 60};
}

}  // namespace scribble::testing
