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

#include "platform/local_keyboard.h"
#include "platform/sysop_notes.h"
#include "platform/text_screen.h"
#include "platform/tick_clock.h"
#include "watch/watch_link.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"

namespace scribble {

// The door's side of watching: the watchers attached to it, each sent the door's screen as
// it changes and read for its keys. The door never waits for a watcher (except for the shell
// one of them asked for): every read and write is non-blocking, and each watcher holds only
// the screen it was last sent and the frame being written to it; when its connection takes
// more it is sent the rows that differ. So a watcher that is slow, stopped, killed or talks
// garbage costs the door one screen's memory at most and loses only its own connection. A
// read-only watcher's keys are never taken.
class WatchServer {
 public:
  // A watcher's key and the watcher that typed it.
  struct SourcedKey {
    WatchKey key;
    KeySource source;
  };
  // What came of a shell run in a watcher's terminal.
  struct ShellResult {
    enum class Outcome {
      Ran,            // it ended, or its watcher went meanwhile: the door goes on
      CouldNotStart,  // the watcher could not start it, for the reason in `why`
      NoWatcher,      // that watcher is not watching (gone, or read-only): nothing ran
    };
    Outcome outcome = Outcome::Ran;
    std::string why;
  };
  static constexpr size_t kMaxWatchers = 16;
  // Connections that have not said their hello yet: at most this many at once (a new one
  // closes the one waiting longest), and each for at most this long (about 3 s), so that idle
  // connections never keep a watcher out.
  static constexpr size_t kMaxAwaitingHello = 16;
  static constexpr int32_t kHelloDeadlineTicks = 55;
  static constexpr size_t kKeyBufferLimit = 64;
  // Changes go out before the door next sleeps (Flush), or once they have waited this long
  // while the door is busy.
  static constexpr std::chrono::microseconds kPublishInterval{2000};

  // `clock` times the hellos.
  WatchServer(const TextScreen& screen, SysopNotes& notes, TickClock& clock);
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

  // A new watcher on `link`, allowed `access`: it is sent the door's hello at once.
  void AddWatcher(std::unique_ptr<WatchLink> link, WatchAccess access = WatchAccess::Full);
  // Takes new watchers, reads what the watchers sent and writes what they can take now.
  void Service();
  // The door's screen changed.
  void ScreenChanged();
  // Sends every change put off to the watchers that can take it; the door calls it before it
  // sleeps.
  void Flush();

  bool KeyWaiting() const { return !keys_.empty(); }
  // The key at the head; only when KeyWaiting.
  const SourcedKey& HeadKey() const { return keys_.front(); }
  SourcedKey TakeKey();
  // A key the door took from its own keyboard: an Alt-C there starts a chat of the sysop's
  // at the console, which no watcher's going ends.
  void LocalKeyTaken(int code);

  // Runs the sysop's shell in the terminal of the watcher `asked_at` names, and waits for it
  // to end.
  ShellResult RunShellIn(KeySource asked_at, std::span<const std::string> banner);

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
    // Whole frames still to go, the first perhaps part written: the stream never breaks
    // inside a frame, and the screen's changes are added only once this is empty.
    std::string unsent;
    State state = State::AwaitingHello;
    WatchAccess access = WatchAccess::Full;
    bool read_only = false;  // watching without keys
    int32_t arrived_at = 0;  // tick count
    // The screen and cursor as this watcher was last sent them, and whether the door's
    // screen was published since.
    std::array<uint8_t, TextScreen::kRows * TextScreen::kRowBytes> shown{};
    int shown_row = 0;
    int shown_column = 0;
    bool owed = false;
  };

  void AcceptWatchers();
  size_t AwaitingHelloCount() const;
  bool HelloOverdue(const Watcher& watcher, int32_t now) const;
  // False when the watcher is to be dropped.
  bool ReadFrom(Watcher& watcher);
  bool TakeFrame(Watcher& watcher, const WatchFrame& frame);
  bool TakeHello(Watcher& watcher, const WatchFrame& frame);
  void Refuse(Watcher& watcher, const std::string& why);
  bool StartWatching(Watcher& watcher);
  std::string StatusFrame() const;
  bool WriteTo(Watcher& watcher);
  bool SendUnsent(Watcher& watcher);
  void AppendChanges(Watcher& watcher);
  void Drop(size_t index);
  void DropId(int id);
  void DropWhere(const std::function<bool(Watcher&)>& gone);
  void Publish();
  Watcher* Find(int id);
  bool ChatOn() const { return chat_active_ && chat_active_(); }
  // The shell's steps: its frame after everything owed, then the watcher's word that it
  // ended. False, or NoWatcher, when the watcher went or a hang-up came.
  bool AskForShell(int id, std::span<const std::string> banner);
  ShellResult AwaitShellDone(int id);
  // Sleeps until the watcher's socket is ready for `events`, a hang-up came, or a while,
  // serving the other watchers meanwhile.
  void WaitForWatcher(const Watcher& watcher, short events);

  const TextScreen& screen_;
  SysopNotes& notes_;
  TickClock& clock_;
  WatchPublisher* publisher_ = nullptr;
  std::function<WatchStatus()> status_;
  std::function<bool()> chat_active_;
  int epoll_fd_ = -1;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  int next_id_ = 1;
  std::deque<SourcedKey> keys_;
  // The keyboard whose Alt-C started the chat now on: a watcher's going ends its chat.
  KeySource chat_started_at_;

  // Drawing not yet published, since when.
  bool pending_ = false;
  std::chrono::steady_clock::time_point pending_since_{};
};

}  // namespace scribble
