#pragma once

#include <ostream>
#include <string>

namespace scribble {

// `scribbler --watch` without a door named: one line for each door running in
// `door_directory` (node, pid, caller, wall, minutes left, caller's idle time), a door that
// does not answer now listed as busy. Waits a second at most for all the doors together. 0,
// or 1 with a line saying why there is nothing to list.
int ListWatchableDoors(const std::string& door_directory, std::ostream& out, std::ostream& err);

// `scribbler --watch NODE|PID`: the door's screen with its status rows, live, on this
// terminal, which is the door's local keyboard meanwhile (with `read_only`, this terminal
// sends the door no key). Alt-D detaches (0); the door's end ends it too (0); 1 when there is
// no such door, it is busy or refuses, or this is no terminal.
int WatchDoor(const std::string& door_directory, const std::string& target, bool read_only,
              std::ostream& err);

}  // namespace scribble
