#pragma once

#include <string>

namespace scribble {

// Told after a wall has changed, by whoever changed it: a caller's line, the sysop's post or
// removal of entries, a change of the wall's record in WALLS.DAT, oneliners tossed in from
// other boards. What is made from the walls (their web pages) follows. The change is made
// already, so this never fails the change and never throws.
class WallChanges {
 public:
  virtual ~WallChanges() = default;
  // `wall_file` names the wall's file as it was changed (a DOS name, any case).
  virtual void WallChanged(const std::string& wall_file) = 0;
};

// Told of changes and doing nothing with them: walls without a web export.
class NoWallChanges final : public WallChanges {
 public:
  void WallChanged(const std::string&) override {}
};

}  // namespace scribble
