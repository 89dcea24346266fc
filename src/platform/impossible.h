#pragma once

namespace scribble {

// Ends the program on a path its own code can never take (a broken invariant of ours, never
// bad input: that has a defined outcome). Says what broke in the system log and, when standard
// error is a terminal, there too; then aborts, so that the crash handler gives the terminal
// back and a core dump shows where.
[[noreturn]] void ImpossiblePath(const char* what);

}  // namespace scribble
