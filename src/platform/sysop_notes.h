#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scribble {

// Where the door leaves a note meant for the sysop (a display that cannot start, a line that
// cannot be used, a refused watcher). Under inetd and most BBSes standard error is the
// caller's own connection, and nothing meant for the sysop may reach a caller.
class SysopNotes {
 public:
  virtual ~SysopNotes() = default;
  // One note, a line of text without its ending.
  virtual void Note(std::string_view text) = 0;
};

// "scribbler: " and the note on standard error.
class StandardErrorNotes : public SysopNotes {
 public:
  void Note(std::string_view text) override;
};

// The note in the system log, as scribbler's, with the door's process id.
class SystemLogNotes : public SysopNotes {
 public:
  SystemLogNotes();
  ~SystemLogNotes() override;
  void Note(std::string_view text) override;
};

// Keeps every note, for tests.
class RecordedNotes : public SysopNotes {
 public:
  void Note(std::string_view text) override { notes.emplace_back(text); }
  std::vector<std::string> notes;
};

// Whether standard error is the caller's: the same open file as one of `caller_fds`, or
// another opening of the same terminal or serial device as one of them or as `device_path`.
bool StandardErrorIsCallers(std::span<const int> caller_fds, const std::string& device_path = "");

}  // namespace scribble
