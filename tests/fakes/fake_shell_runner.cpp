/*
 * Records each run's banner and key source first, then returns the set failure or runs the hook
 * and succeeds.
 */
#include "fakes/fake_shell_runner.h"

namespace scribble {

std::optional<std::string> FakeShellRunner::RunShell(std::span<const std::string> banner,
                                                     KeySource asked_at) {
  ++runs_;
  last_banner_.assign(banner.begin(), banner.end());
  last_asked_at_ = asked_at;
  if (failure_)
    return failure_;
  if (hook_)
    hook_();
  return std::nullopt;
}

}  // namespace scribble
