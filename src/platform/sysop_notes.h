#pragma once

#include <ostream>
#include <string_view>

namespace scribble {

// Where the door's notes for the sysop go (a watcher refused, a socket that cannot be
// published): one sink, so that the program decides in one place where the sysop reads them.
class SysopNotes {
 public:
  virtual ~SysopNotes() = default;
  virtual void Note(std::string_view text) = 0;
};

// Each note as one line of a stream, after the program's name.
class StreamSysopNotes final : public SysopNotes {
 public:
  explicit StreamSysopNotes(std::ostream& out) : out_(out) {}
  void Note(std::string_view text) override { out_ << "scribbler: " << text << '\n' << std::flush; }

 private:
  std::ostream& out_;
};

}  // namespace scribble
