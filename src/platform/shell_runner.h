#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/local_keyboard.h"

namespace scribble {

// Runs the sysop's own command shell on the sysop's screen and keyboard, and waits for it to
// end. The door does nothing meanwhile: the caller's bytes wait on the line.
class ShellRunner {
 public:
  virtual ~ShellRunner() = default;

  // `banner` is shown above the shell's prompt, one CP437 text a row; `asked_at` is the
  // keyboard whose key asked for the shell, where a runner with several terminals runs it.
  // Nothing when the shell ran (whatever its exit status), or why it could not be started,
  // for the sysop's status row.
  virtual std::optional<std::string> RunShell(std::span<const std::string> banner,
                                              KeySource asked_at) = 0;
};

// No sysop terminal: there is nowhere to run a shell.
class NoShellRunner : public ShellRunner {
 public:
  std::optional<std::string> RunShell(std::span<const std::string>, KeySource) override {
    return "No shell without the sysop's terminal";
  }
};

}  // namespace scribble
