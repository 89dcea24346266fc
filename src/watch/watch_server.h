#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sysop_notes.h"
#include "platform/text_screen.h"
#include "watch/watch_link.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"
#include "watch/watcher_queue.h"

namespace scribble {

// The door's side of watching: the watchers attached to it, each sent the door's screen as
// it changes and read for its keys. The door never waits for a watcher (except for the shell
// one of them asked for): every read and write is non-blocking and each watcher has its own
// bounded queue, so a watcher that is slow, stopped, killed or talks garbage costs the door
// nothing and loses at most its own connection.
class WatchServer {
 public:
  // A watcher's key and which watcher typed it.
  struct SourcedKey {
    WatchKey key;
    int watcher = -1;
  };
  static constexpr size_t kMaxWatchers = 16;
  static constexpr size_t kKeyBufferLimit = 64;
  // Changes go out before the door next sleeps (Flush), or once they have waited this long
  // while the door is busy.
  static constexpr std::chrono::microseconds kPublishInterval{2000};

  WatchServer(const TextScreen& screen, SysopNotes& notes);
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // The published socket new watchers arrive on; may be null (tests add links themselves).
  void SetPublisher(WatchPublisher* publisher);
  // The line the listing shows for this door.
  void SetStatusSource(std::function<WatchStatus()> status) { status_ = std::move(status); }
  // Whether the sysop's chat is on, so that a watcher lost in the chat ends it.
  void SetChatActive(std::function<bool()> chat_active) { chat_active_ = std::move(chat_active); }
  // Another descriptor PollDescriptor is to wake for (the door's own keyboard).
  void AlsoWakeFor(int fd);

  // A new watcher on `link`: it is sent the door's hello at once.
  void AddWatcher(std::unique_ptr<WatchLink> link);
  // Takes new watchers, reads what the watchers sent and writes what they can take now.
  void Service();
  // The door's screen changed.
  void ScreenChanged();
  // Sends every change put off and writes the queues; the door calls it before it sleeps.
  void Flush();

  bool KeyWaiting() const { return !keys_.empty(); }
  // The key at the head; only when KeyWaiting.
  const SourcedKey& HeadKey() const { return keys_.front(); }
  SourcedKey TakeKey();
  // A key the door took from its own keyboard: an Alt-C there starts a chat of the sysop's
  // at the console, which no watcher's going ends.
  void LocalKeyTaken(int code);

  // Runs the sysop's shell in watcher `watcher`'s terminal and waits for it to end. Nothing
  // when that watcher is not attached; else nothing (the shell ran, or the watcher went) or
  // why the shell could not start.
  std::optional<std::optional<std::string>> RunShellIn(int watcher,
                                                       std::span<const std::string> banner);

  // While the door is away in a shell: waits up to `timeout_ms` for a watcher's bytes or a new
  // watcher, and serves them, so that a watcher that comes meanwhile gets the screen the
  // caller has. `except` is the watcher whose shell it is, which is not served here; the wait
  // ends too when its connection is ready for `except_events`.
  void ServeWhileAway(int timeout_ms, int except = -1, short except_events = POLLIN);

  // Readable when a watcher or the published socket has something for Service.
  int PollDescriptor() const { return epoll_fd_; }
  size_t WatcherCount() const { return watchers_.size(); }
  size_t WatchingCount() const;

 private:
  enum class State { AwaitingHello, Watching, Closing };
  struct Watcher {
    int id = 0;
    std::unique_ptr<WatchLink> link;
    WatchFrameReader reader;
    WatcherQueue queue;
    State state = State::AwaitingHello;
  };

  void AcceptWatchers();
  // False when the watcher is to be dropped.
  bool ReadFrom(Watcher& watcher);
  bool TakeFrame(Watcher& watcher, const WatchFrame& frame);
  bool StartWatching(Watcher& watcher);
  bool WriteTo(Watcher& watcher);
  void Drop(size_t index);
  void DropWhere(const std::function<bool(Watcher&)>& gone);
  void Publish();
  Watcher* Find(int id);

  const TextScreen& screen_;
  SysopNotes& notes_;
  WatchPublisher* publisher_ = nullptr;
  std::function<WatchStatus()> status_;
  std::function<bool()> chat_active_;
  int epoll_fd_ = -1;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  int next_id_ = 1;
  std::deque<SourcedKey> keys_;
  // The watcher whose Alt-C started the chat now on, if any.
  int chat_starter_ = -1;

  // The screen as the watchers were last sent it.
  std::array<uint8_t, TextScreen::kRows * TextScreen::kRowBytes> shadow_{};
  int shadow_cursor_row_ = 0;
  int shadow_cursor_column_ = 0;
  bool shadow_valid_ = false;
  bool pending_ = false;
  std::chrono::steady_clock::time_point pending_since_{};
};

}  // namespace scribble
