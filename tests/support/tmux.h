#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/process.h"

namespace scribble::testing {

// One cell of a terminal as tmux holds it: the glyph (UTF-8) and the PC colours it shows,
// whichever way the program asked for them (bold and a dark colour, or the bright one).
struct TerminalCell {
  std::string glyph = " ";
  int foreground = 7;
  int background = 0;
  bool operator==(const TerminalCell&) const = default;
};
using TerminalRow = std::vector<TerminalCell>;

// A private tmux server with no status line, each window a terminal of its own, for driving
// full-screen programs the way a person at several terminals would.
class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Whether tmux can be run here at all.
  static bool Available();

  // Starts `command` (a shell command line) in a new window `name` of `rows` x `columns`; the
  // window stays when the command ends, so that its last screen and exit status can be read.
  void Start(const std::string& name, const std::string& command, int rows = 25, int columns = 80);
  // Keys as tmux names them ("Enter", "M-c", "Escape"), or literal text.
  void Keys(const std::string& name, const std::vector<std::string>& keys);
  void Type(const std::string& name, const std::string& text);

  // The window's rows as text (UTF-8, trailing blanks kept to the width).
  std::vector<std::string> Rows(const std::string& name);
  // The window's rows cell by cell, with their colours.
  std::vector<TerminalRow> Cells(const std::string& name);
  // The whole window as text, for a failure's message.
  std::string Screen(const std::string& name);

  // Waits until `ready` holds for the window's rows.
  bool WaitUntil(const std::string& name,
                 const std::function<bool(const std::vector<std::string>&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until some row of the window holds `text`.
  bool WaitFor(const std::string& name, std::string_view text,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The process running in the window, and whether it has ended (with its exit status).
  pid_t Pid(const std::string& name);
  bool Ended(const std::string& name, int* exit_status = nullptr);
  bool WaitForEnd(const std::string& name, int* exit_status,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  ProcessResult Run(const std::vector<std::string>& args);

  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace scribble::testing
