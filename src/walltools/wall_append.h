#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "records/wall_append.h"
#include "walltools/record_file_change.h"

namespace scribble {

struct WallAppendOptions {
  // The newest entries the wall keeps (its Keep setting); nothing for all of them.
  std::optional<int> keep;
  // Told of the append under the lock (the queue of a wall shared with other boards); for
  // one entry at a time.
  AppendJournal* journal = nullptr;
  // Told of each step of a trim (a test stops it there).
  std::function<void(ChangeStep)> trim_steps;
  // A wall without Keep takes the first entries that fit, where it has too little room for
  // all (the rest are not written), instead of none.
  bool only_what_fits = false;
};

// The most entries a wall that keeps its newest `keep` ever holds: `keep` and a tenth of it
// more (rounded up), so a trim comes once in that many appends; never more than a wall's
// 32767.
int KeepLimit(int keep);

// The one way entries go onto a wall, for a caller's line, the sysop's and the other boards'
// alike: appended to the wall file `wall_file` (made when absent) after its last entry, each
// with its date (`dates`, one for each entry; nothing where it is not known) and a new serial
// in the wall's dates file, under the wall's lock, and on the disk before this returns. A
// wall that keeps `options.keep` entries and would pass KeepLimit drops its oldest first,
// down to the newest `keep` with the new ones counted, under the same lock, through the wall
// change the sysop's tools use (no .BAK is kept of a trim); a batch larger than `keep`
// keeps only its newest. Throws RecordFileFull when a wall without Keep has no room (with
// `only_what_fits`, when it has none at all), DoorError for any other failure.
AppendedEntries AppendWallEntries(const std::string& wall_file,
                                  std::span<const WallEntryRecord> entries,
                                  std::span<const std::optional<EntryDate>> dates,
                                  const WallAppendOptions& options = {});

struct AppendedEntry {
  int record_number = 0;
  uint64_t serial = 0;
};
// One entry, as AppendWallEntries.
AppendedEntry AppendWallEntry(const std::string& wall_file, const WallEntryRecord& entry,
                              const std::optional<EntryDate>& written,
                              const WallAppendOptions& options = {});

}  // namespace scribble
