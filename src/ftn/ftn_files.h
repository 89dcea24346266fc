#pragma once

#include <string>

#include "platform/files.h"

namespace scribble {

// File work of sending and tossing beyond the common kit. Every failure throws DoorError
// naming the file.

// Waits for an exclusive lock on the whole open file (fcntl, held until it is closed).
void LockFile(int fd, const std::string& name);

// Moves a file into `directory` (made when absent) under its own name, or with ".1", ".2"
// ... when that is taken, copying when the directory is on another file system. Returns the
// new path.
std::string MoveFileInto(const std::string& path, const std::string& directory);

}  // namespace scribble
