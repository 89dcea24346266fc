#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/shell_runner.h"

namespace scribble {

// A shell in memory: counts its runs, keeps the banners, and fails when told to. The hook runs
// where the shell would, to look at the door while it is away.
class FakeShellRunner : public ShellRunner {
 public:
  std::optional<std::string> RunShell(std::span<const std::string> banner,
                                      KeySource asked_at) override;

  // Runs from now on fail with this reason; std::nullopt lets them run again.
  void FailWith(std::optional<std::string> reason) { failure_ = std::move(reason); }
  void DuringShell(std::function<void()> hook) { hook_ = std::move(hook); }

  int Runs() const { return runs_; }
  const std::vector<std::string>& LastBanner() const { return last_banner_; }
  KeySource LastAskedAt() const { return last_asked_at_; }

 private:
  int runs_ = 0;
  std::optional<std::string> failure_;
  std::function<void()> hook_;
  std::vector<std::string> last_banner_;
  KeySource last_asked_at_;
};

}  // namespace scribble
