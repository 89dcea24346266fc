#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_file.h"

namespace scribble {

// One wall a sysop can name: a record of WALLS.DAT, or the built-in wall.
struct ListedWall {
  // Its record number in WALLS.DAT; 0 for the built-in wall when WALLS.DAT does not list it.
  int number = 0;
  WallDirectoryRecord record;
  // The file to open, or nothing when the record's file name cannot be opened (the reason is
  // in `file_error`).
  std::optional<std::string> file;
  std::string file_error;
};

// WALLS.DAT's records, read whole, without creating the file when it is absent.
std::vector<WallDirectoryRecord> ReadWallDirectory();

// Every wall of the directory in WALLS.DAT's order, after the built-in wall when WALLS.DAT
// does not list MAIN.WAL itself.
std::vector<ListedWall> ListWalls(const std::vector<WallDirectoryRecord>& directory);

// The wall a sysop's argument names: a record number of WALLS.DAT, or a file name with or
// without its ".WAL" and in any case (MAIN, main.wal). Throws std::invalid_argument with the
// sysop's message when none is named, or a name fits several records.
const ListedWall& FindWall(const std::vector<ListedWall>& walls, std::string_view argument);

// The whole entries of a wall file, read without creating it: none for a file not there.
std::vector<WallEntryRecord> ReadWallEntries(const std::string& file);

// Whether a record file of this DOS name is there (in any case).
bool RecordFileExists(const std::string& name);

// Whether a CP437 text is a whole decimal number, and its value (at most 9 digits).
std::optional<int> WholeNumber(std::string_view text);

}  // namespace scribble
