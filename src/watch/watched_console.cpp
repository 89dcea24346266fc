#include "watch/watched_console.h"

namespace scribble {

WatchedKeyboard::WatchedKeyboard(LocalKeyboard& own, WatchServer& server)
    : own_(own), server_(server) {
  server_.AlsoWakeFor(own_.PollDescriptor());
}

LocalKey WatchedKeyboard::ReadSourcedKey() {
  if (own_.LocalKeyWaiting()) {
    const int code = own_.ReadLocalKey();
    server_.LocalKeyTaken(code);
    return LocalKey{code, KeySource{}};
  }
  server_.Service();
  if (!server_.KeyWaiting())
    return LocalKey{};
  const WatchServer::SourcedKey key = server_.TakeKey();
  return LocalKey{key.key.code, key.source};
}

bool WatchedKeyboard::LocalKeyWaiting() {
  if (own_.LocalKeyWaiting())
    return true;
  server_.Service();
  return server_.KeyWaiting();
}

// Answers for the key ReadLocalKey would take next, and is true when none waits.
bool WatchedKeyboard::AltKeyUp() {
  if (own_.LocalKeyWaiting())
    return own_.AltKeyUp();
  server_.Service();
  return !server_.KeyWaiting() || !server_.HeadKey().key.alt;
}

std::optional<std::string> WatchedShellRunner::RunShell(std::span<const std::string> banner,
                                                        KeySource asked_at) {
  if (asked_at.IsDoorKeyboard())
    return own_.RunShell(banner, asked_at);
  const WatchServer::ShellResult result = server_.RunShellIn(asked_at, banner);
  switch (result.outcome) {
    case WatchServer::ShellResult::Outcome::Ran:
      return std::nullopt;
    case WatchServer::ShellResult::Outcome::CouldNotStart:
      return result.why;
    case WatchServer::ShellResult::Outcome::NoWatcher:
      break;
  }
  return "The watcher that asked for the shell has gone";
}

}  // namespace scribble
