/*
 * Merges the door's own keys with the watchers', own keys first, and runs a shell where the last
 * key read came from, so RunShell must come before another ReadLocalKey changes that source.
 */
#include "watch/watched_console.h"

namespace scribble {

WatchedKeyboard::WatchedKeyboard(LocalKeyboard& own, WatchServer& server)
    : own_(own), server_(server) {
  server_.AlsoWakeFor(own_.PollDescriptor());
}

int WatchedKeyboard::ReadLocalKey() {
  if (own_.LocalKeyWaiting()) {
    last_source_ = -1;
    const int code = own_.ReadLocalKey();
    server_.LocalKeyTaken(code);
    return code;
  }
  server_.Service();
  if (!server_.KeyWaiting())
    return 0;
  const WatchServer::SourcedKey key = server_.TakeKey();
  last_source_ = key.watcher;
  return key.key.code;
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

std::optional<std::string> WatchedShellRunner::RunShell(std::span<const std::string> banner) {
  const int source = keyboard_.LastKeySource();
  if (source < 0)
    return own_.RunShell(banner);
  // The outer optional is empty when the watcher has gone; the inner one is the shell's own
  // result.
  if (std::optional<std::optional<std::string>> ran = server_.RunShellIn(source, banner))
    return *ran;
  return "The watcher that asked for the shell has gone";
}

}  // namespace scribble
