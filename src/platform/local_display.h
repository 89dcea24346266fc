#pragma once

namespace scribble {

// The sysop's view of the text screen.
class LocalDisplay {
 public:
  virtual ~LocalDisplay() = default;

  // Brings the view up to date with the text screen. Called after every text shown; an
  // implementation may defer drawing for a few milliseconds, but must draw before the door
  // next sleeps.
  virtual void Refresh() = 0;
};

// Headless: nothing is drawn.
class NoDisplay : public LocalDisplay {
 public:
  void Refresh() override {}
};

}  // namespace scribble
