#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/shell_runner.h"
#include "watch/watch_server.h"

namespace scribble {

// The sysop's display as the door sees it with watchers: the door's own (the sysop's terminal,
// or none when headless) and every watcher's.
class WatchedDisplay final : public LocalDisplay {
 public:
  WatchedDisplay(LocalDisplay& own, WatchServer& server) : own_(own), server_(server) {}
  void Refresh() override {
    own_.Refresh();
    server_.ScreenChanged();
  }

 private:
  LocalDisplay& own_;
  WatchServer& server_;
};

// The door's local keyboard with watchers: the door's own keys first, then the watchers' in
// the order they came, as one keyboard. Every look at it serves the watchers.
class WatchedKeyboard final : public LocalKeyboard {
 public:
  WatchedKeyboard(LocalKeyboard& own, WatchServer& server);

  int ReadLocalKey() override { return ReadSourcedKey().code; }
  LocalKey ReadSourcedKey() override;
  bool LocalKeyWaiting() override;
  bool AltKeyUp() override;
  // The watchers' descriptors, the published socket's and the door's own keyboard's in one.
  int PollDescriptor() const override { return server_.PollDescriptor(); }

 private:
  LocalKeyboard& own_;
  WatchServer& server_;
};

// The sysop's shell where the sysop asked for it: in the terminal of the watcher whose Alt-J
// it was, else on the door's own terminal.
class WatchedShellRunner final : public ShellRunner {
 public:
  WatchedShellRunner(ShellRunner& own, WatchServer& server) : own_(own), server_(server) {}
  std::optional<std::string> RunShell(std::span<const std::string> banner,
                                      KeySource asked_at) override;

 private:
  ShellRunner& own_;
  WatchServer& server_;
};

}  // namespace scribble
