#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"

namespace scribble {

// What a wall may know of an entry beyond its record.
struct EntryFacts {
  std::optional<EntryDate> date;
  // A number the entry keeps for good, whatever is removed before it.
  std::optional<uint64_t> serial;
};

// One wall as its web files show it.
struct ExportedWall {
  std::string title;  // CP437, without its padding
  std::string file;   // the wall's file, as opened ("MAIN.WAL")
  std::string base;   // the web files' name: the file's base name in lower case ("main")
  std::vector<WallEntryRecord> entries;  // the oldest first, as the file holds them
  // The facts of each entry, in the same order; empty when the wall keeps none.
  std::vector<EntryFacts> facts;
  std::time_t file_time = 0;  // the wall file's last change

  const EntryFacts* FactsOf(size_t index) const {
    return index < facts.size() ? &facts[index] : nullptr;
  }
};

// What every web file of a board shows besides its walls.
struct ExportSettings {
  std::string directory;   // where the files go
  std::string board_name;  // UTF-8; empty for none
  int page_entries = 200;  // the newest entries a wall's page shows
};

// The newest entries a wall's feed holds.
inline constexpr size_t kFeedEntries = 50;

}  // namespace scribble
