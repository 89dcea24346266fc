#pragma once

#include <optional>
#include <stdexcept>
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

// Whether WALLS.DAT's records list the main wall, MAIN.WAL.
bool ListsMainWall(const std::vector<WallDirectoryRecord>& directory);

// What a new wall may not be, in one line (CP437, as the titles are); empty when it may go into
// WALLS.DAT beside the walls of `directory`. It needs a title, and a file that no wall listed there
// uses: a second wall on one file leaves the file's name ambiguous for every command. (The main
// wall may be listed once, like any other; a wall whose file cannot be opened is not compared.)
std::string WallAddRefusal(const std::vector<WallDirectoryRecord>& directory,
                           const WallDirectoryRecord& wall);
// The title's part of that rule alone, for a dialogue that asks for the title first.
std::string WallTitleRefusal(std::string_view title);

// A wall WallAddRefusal turned away; what() is the refusal, in CP437.
class WallRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct AddedWall {
  int number = 0;  // its record number in WALLS.DAT
  // Whether WALLS.DAT lists MAIN.WAL now (see kMainWallUnlistedNote).
  bool main_wall_listed = false;
};

// Appends the wall to WALLS.DAT as the door's appends append (the file created when absent),
// after WallAddRefusal found nothing against it in the walls before the slot it goes into:
// a wall another scribset added meanwhile is checked as well. Throws WallRefused, or
// DoorError when WALLS.DAT cannot be read or written.
AddedWall AddWall(const WallDirectoryRecord& wall);

// What the sysop is told after adding a wall while WALLS.DAT lists no MAIN.WAL, line by
// line: callers start on the main wall, but only the walls WALLS.DAT lists can be chosen.
std::vector<std::string> MainWallUnlistedNote();

// The whole entries of a wall file, read without creating it: none for a file not there.
std::vector<WallEntryRecord> ReadWallEntries(const std::string& file);

// Whether a record file of this DOS name is there (in any case).
bool RecordFileExists(const std::string& name);

// Whether a CP437 text is a whole decimal number, and its value (at most 9 digits).
std::optional<int> WholeNumber(std::string_view text);

}  // namespace scribble
