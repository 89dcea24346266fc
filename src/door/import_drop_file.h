#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "door/session.h"

namespace scribble {

// What the drop file named on the command line gave.
struct DropFileImport {
  Session session;
  // Empty when a session may start; otherwise the error line, or the report on a file that
  // was found but could not be read, without a line ending.
  std::string refusal;
};

// Reads the drop file `argument` names (none: a local session with the built-in values; an
// empty or blank one is refused as a file that is not there).
// The kind tests and the error line use the upper-cased path; the file itself is opened by
// the path as given or, when that does not exist, by matching each component of the path
// without regard to case.
DropFileImport ReadDropFileArgument(std::optional<std::string_view> argument);

// The door's first step: the session for `argument`, or nothing when the drop file is
// refused, after the screen has been cleared (when `screen_is_terminal`) and an empty line
// and the refusal written to `screen` (the program then ends with exit code 0, having set up
// nothing).
std::optional<Session> ImportDropFile(std::optional<std::string_view> argument,
                                      std::ostream& screen, bool screen_is_terminal);

}  // namespace scribble
