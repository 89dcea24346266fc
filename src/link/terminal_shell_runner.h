#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "link/sysop_terminal.h"
#include "platform/shell_runner.h"

namespace scribble {

// The sysop's shell on the sysop's terminal. The terminal is given back in its own modes and
// screen first and taken again, redrawn whole, when the shell ends.
//
// The shell gets the terminal as its standard input, output and error and nothing else: no
// descriptor of the door's survives into it, the caller's line least of all, so a caller can
// never type into it. It starts with the default signal dispositions and an empty signal mask.
// When the door holds the terminal's foreground, the shell gets a process group of its own and
// the foreground with it, so the sysop's Ctrl-C and Ctrl-Z reach the shell and its jobs and
// never the door; the door takes the foreground back afterwards.
class TerminalShellRunner final : public ShellRunner {
 public:
  // `options` are the ones the terminal was opened with. `shell` is the program to run; empty
  // means the sysop's own (SysopShellPath at each run).
  TerminalShellRunner(SysopTerminal& terminal, const SysopTerminal::Options& options,
                      std::string shell = {});

  // The shell runs on this terminal, whichever keyboard asked for it.
  std::optional<std::string> RunShell(std::span<const std::string> banner,
                                      KeySource asked_at) override;

  // Called again and again while the shell runs, in place of a wait that only ends with it:
  // for what the door must serve meanwhile. The hook does the waiting, a short while a call.
  void WhileWaiting(std::function<void()> hook) { while_waiting_ = std::move(hook); }

  // $SHELL, or /bin/sh when it is unset or empty.
  static std::string SysopShellPath();

 private:
  void ShowBanner(std::span<const std::string> banner);
  // Runs the shell on the suspended terminal; the reason when it did not start.
  std::optional<std::string> RunOnTerminal(const std::string& path);

  SysopTerminal& terminal_;
  const int input_fd_;
  const int output_fd_;
  const std::string shell_;
  std::function<void()> while_waiting_;
};

}  // namespace scribble
