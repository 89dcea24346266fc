/*
 * Puts entries at the end of a wall file and, for a wall with a Keep setting, first drops old ones
 * to make room. The lock is taken before the records are counted, so the count, the trim and the
 * append all work on the same wall. A single entry goes the same way, as a batch of one.
 */
#include "walltools/wall_append.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace scribble {

int KeepLimit(int keep) {
  // 25 gives 25 + 3 = 28; 30000 would give 33000 and is held to 32767. The 64-bit sum cannot
  // overflow before the clamp.
  const int64_t limit = int64_t{keep} + (int64_t{keep} + 9) / 10;
  return static_cast<int>(std::clamp<int64_t>(limit, 1, kMaxRecordNumber));
}

AppendedEntries AppendWallEntries(const std::string& wall_file,
                                  std::span<const WallEntryRecord> entries,
                                  std::span<const std::optional<EntryDate>> dates,
                                  const WallAppendOptions& options) {
  RecordFile file = LockRecordFile(wall_file);
  const size_t given = entries.size();
  if (options.keep && *options.keep > 0) {
    const auto keep = static_cast<size_t>(*options.keep);
    // The newest `keep` of the batch and the wall together stay.
    if (entries.size() > keep) {
      const size_t dropped = entries.size() - keep;
      entries = entries.subspan(dropped);
      dates = dates.size() > dropped ? dates.subspan(dropped) : dates.subspan(dates.size());
    }
    const auto count = static_cast<size_t>(WholeRecordCount(file));
    const size_t keep_of_wall = keep - entries.size();
    // With Keep 100 the limit is 110: 108 on the wall and 5 new make 113, so the wall's newest 95
    // stay (indexes 13 to 107) and the append brings it to 100.
    if (count + entries.size() > static_cast<size_t>(KeepLimit(*options.keep)) &&
        count > keep_of_wall) {
      RecordFileChange trim(std::move(file));
      trim.SetStepHook(options.trim_steps);
      const RecordSlots old = trim.Slots(WallEntryRecord::kSize);
      std::vector<size_t> kept(std::min(keep_of_wall, old.size()));
      std::iota(kept.begin(), kept.end(), old.size() - kept.size());
      trim.ReplaceKeeping(old, kept, EntryRemoval::Trimmed, /*backup=*/false);
      file = trim.TakeFile();
    }
    AppendedEntries appended = AppendToLockedWall(file, entries, dates, options.journal);
    // Entries cut from the front of the batch count as taken too.
    appended.taken = given;
    return appended;
  }
  if (options.only_what_fits) {
    const auto room = static_cast<size_t>(kMaxRecordNumber - WholeRecordCount(file));
    entries = entries.first(std::min(entries.size(), room));
    dates = dates.first(std::min(dates.size(), entries.size()));
  }
  return AppendToLockedWall(file, entries, dates, options.journal);
}

AppendedEntry AppendWallEntry(const std::string& wall_file, const WallEntryRecord& entry,
                              const std::optional<EntryDate>& written,
                              const WallAppendOptions& options) {
  const AppendedEntries appended =
      AppendWallEntries(wall_file, std::span(&entry, 1), std::span(&written, 1), options);
  return {appended.first_record, appended.first_serial};
}

}  // namespace scribble
