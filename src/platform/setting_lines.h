#pragma once

#include <string_view>
#include <vector>

namespace scribble {

// One setting of a settings file (INTERBBS.CFG, SCRIBBLE.CFG): `Name value`, one a line. The
// views point into the text that was read.
struct SettingLine {
  int number = 0;  // counted from 1
  std::string_view name;
  std::string_view value;  // without the blanks at either end; may be empty
  // A comment began right after the value with a '#' that has no blank after it ("The #1
  // BBS"): the sysop may have meant the '#' and what follows as part of the value.
  bool maybe_cut = false;
};

// The settings of a file's text, in order. A '#' starts a comment where it begins a line
// (after any blanks) or follows a blank or tab; elsewhere ("AB#CD") it is part of the value.
// Blank lines and comment lines are left out; lines end at LF, a CR before it is dropped.
std::vector<SettingLine> ReadSettingLines(std::string_view text);

}  // namespace scribble
