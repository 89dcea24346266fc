#pragma once

#include <string>
#include <string_view>

namespace scribble {

// What `scribbler --render` prints for these bytes: they go through the local screen
// emulator as the door's window is set up (blank screen in attribute 07, window rows 1..23,
// Attribute 7, AVATAR on, cursor at 1,1); then 25 lines of 80 characters as UTF-8 CP437
// glyphs, an empty line, 25 lines of 80 attributes as two lower-case hex digits each, and
// "cursor ROW COLUMN". Every line ends in a line feed.
std::string RenderScreen(std::string_view bytes);

}  // namespace scribble
