#include "watch/watch_server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "link/carrier_signals.h"
#include "platform/local_keyboard.h"

namespace scribble {
namespace {

constexpr int kEscape = 27;
// What one Service reads from one watcher at most, so that a watcher that floods the door
// with keys cannot hold up its pass.
constexpr size_t kReadBudget = 16 * 1024;
// New connections one Service takes at most.
constexpr int kAcceptBudget = 8;
// How long a wait for the shell's watcher sleeps before it looks at the carrier again.
constexpr int kShellPollMs = 100;

int32_t TicksBetween(int32_t then, int32_t now) {
  const int32_t ticks = now - then;
  return ticks < 0 ? ticks + kBiosTicksPerDay : ticks;
}

}  // namespace

WatchServer::WatchServer(const TextScreen& screen, SysopNotes& notes, TickClock& clock)
    : screen_(screen), notes_(notes), clock_(clock), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

WatchServer::~WatchServer() {
  watchers_.clear();
  if (epoll_fd_ >= 0)
    close(epoll_fd_);
}

// Registered for input only. Nothing here wakes the door when a watcher's socket becomes writable,
// so queued output is retried by Service and Flush.
void WatchServer::AlsoWakeFor(int fd) {
  if (fd < 0 || epoll_fd_ < 0)
    return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
}

void WatchServer::SetPublisher(WatchPublisher* publisher) {
  publisher_ = publisher;
  if (publisher_ != nullptr)
    AlsoWakeFor(publisher_->ListenDescriptor());
}

void WatchServer::AddWatcher(std::unique_ptr<WatchLink> link, WatchAccess access) {
  auto watcher = std::make_unique<Watcher>();
  watcher->id = next_id_++;
  watcher->link = std::move(link);
  watcher->access = access;
  watcher->arrived_at = clock_.ReadTickCount();
  AlsoWakeFor(watcher->link->Descriptor());
  watcher->unsent = EncodeDoorHello();
  const bool written = WriteTo(*watcher);
  watchers_.push_back(std::move(watcher));
  if (!written)
    Drop(watchers_.size() - 1);
}

size_t WatchServer::WatchingCount() const {
  return static_cast<size_t>(std::count_if(watchers_.begin(), watchers_.end(), [](const auto& w) {
    return w->state == State::Watching;
  }));
}

size_t WatchServer::AwaitingHelloCount() const {
  return static_cast<size_t>(std::count_if(watchers_.begin(), watchers_.end(), [](const auto& w) {
    return w->state == State::AwaitingHello;
  }));
}

bool WatchServer::HelloOverdue(const Watcher& watcher, int32_t now) const {
  return watcher.state == State::AwaitingHello &&
         TicksBetween(watcher.arrived_at, now) > kHelloDeadlineTicks;
}

void WatchServer::Service() {
  bool work = false;
  // A door that polls without sleeping still sends what waited the interval.
  if (pending_ && std::chrono::steady_clock::now() - pending_since_ >= kPublishInterval) {
    Publish();
    work = true;
  }
  if (epoll_fd_ >= 0) {
    epoll_event events[16];
    work = epoll_wait(epoll_fd_, events, 16, 0) > 0 || work;
  }
  for (const auto& watcher : watchers_) {
    if (watcher->link->Descriptor() < 0 || !watcher->unsent.empty() || watcher->owed ||
        watcher->state == State::AwaitingHello)
      work = true;
  }
  if (!work)
    return;
  AcceptWatchers();
  const int32_t now = clock_.ReadTickCount();
  DropWhere([this, now](Watcher& watcher) {
    return !ReadFrom(watcher) || !WriteTo(watcher) || HelloOverdue(watcher, now);
  });
}

void WatchServer::AcceptWatchers() {
  if (publisher_ == nullptr)
    return;
  std::unique_ptr<WatchLink> link;
  WatchAccess access = WatchAccess::None;
  for (int i = 0; i < kAcceptBudget && publisher_->AcceptOne(link, access); ++i) {
    if (!link)
      continue;
    // The one that has waited longest makes room: a real watcher says its hello at once.
    if (AwaitingHelloCount() >= kMaxAwaitingHello) {
      DropWhere([first = true](Watcher& watcher) mutable {
        const bool oldest = first && watcher.state == State::AwaitingHello;
        first = first && !oldest;
        return oldest;
      });
    }
    AddWatcher(std::move(link), access);
  }
}

bool WatchServer::ReadFrom(Watcher& watcher) {
  char buffer[4096];
  for (size_t taken = 0; taken < kReadBudget;) {
    const ssize_t n = watcher.link->Read(buffer, sizeof buffer);
    if (n < 0)
      return watcher.state == State::Closing && !watcher.unsent.empty();
    if (n == 0)
      break;
    taken += static_cast<size_t>(n);
    watcher.reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    WatchFrame frame;
    for (;;) {
      const WatchFrameReader::Result result = watcher.reader.Next(frame);
      if (result == WatchFrameReader::Result::Garbage)
        return false;
      if (result == WatchFrameReader::Result::NeedMore)
        break;
      if (!TakeFrame(watcher, frame))
        return false;
    }
  }
  return true;
}

bool WatchServer::TakeFrame(Watcher& watcher, const WatchFrame& frame) {
  switch (watcher.state) {
    case State::AwaitingHello:
      return TakeHello(watcher, frame);
    case State::Watching:
      if (frame.type == WatchFrameType::ShellDone)
        return true;
      if (frame.type == WatchFrameType::Key) {
        const std::optional<WatchKey> key = DecodeKey(frame.payload);
        if (!key)
          return false;
        // A read-only watcher's keys are read, and go no further.
        if (!watcher.read_only && keys_.size() < kKeyBufferLimit)
          keys_.push_back({*key, KeySource{watcher.id}});
        return true;
      }
      return false;
    case State::Closing:
      return true;
  }
  return false;
}

bool WatchServer::TakeHello(Watcher& watcher, const WatchFrame& frame) {
  if (frame.type != WatchFrameType::WatcherHello)
    return false;
  const std::optional<WatchHello> hello = DecodeHello(frame.type, frame.payload);
  if (!hello)
    return false;
  if (hello->version != kWatchProtocolVersion) {
    Refuse(watcher, "this door speaks watch protocol version " +
                        std::to_string(kWatchProtocolVersion) + ", the watcher version " +
                        std::to_string(hello->version));
    return true;
  }
  switch (hello->mode) {
    case WatchMode::List:
      watcher.unsent += StatusFrame();
      watcher.state = State::Closing;
      return true;
    case WatchMode::Watch:
      if (watcher.access != WatchAccess::Full) {
        Refuse(watcher, "you may watch this door only read-only (--read-only)");
        return true;
      }
      break;
    case WatchMode::ReadOnly:
      watcher.read_only = true;
      break;
  }
  if (WatchingCount() >= kMaxWatchers) {
    notes_.Note("refused a watcher: " + std::to_string(kMaxWatchers) +
                " are watching this door already");
    Refuse(watcher, std::to_string(kMaxWatchers) + " are watching this door already");
    return true;
  }
  return StartWatching(watcher);
}

void WatchServer::Refuse(Watcher& watcher, const std::string& why) {
  watcher.unsent += EncodeFrame(WatchFrameType::Refused, why);
  watcher.state = State::Closing;
}

bool WatchServer::StartWatching(Watcher& watcher) {
  watcher.state = State::Watching;
  std::memcpy(watcher.shown.data(), screen_.Cells(), watcher.shown.size());
  watcher.shown_row = screen_.CursorRow();
  watcher.shown_column = screen_.CursorColumn();
  watcher.unsent += StatusFrame();
  watcher.unsent += EncodeScreen(watcher.shown.data(), watcher.shown_row, watcher.shown_column);
  return true;
}

std::string WatchServer::StatusFrame() const {
  WatchStatus status = status_ ? status_() : WatchStatus{};
  if (status.pid == 0)
    status.pid = static_cast<int>(getpid());
  return EncodeStatus(status);
}

bool WatchServer::WriteTo(Watcher& watcher) {
  if (!SendUnsent(watcher))
    return false;
  // What changed goes out once the frame before it is all written, as one frame however much
  // was drawn meanwhile.
  if (watcher.owed && watcher.unsent.empty()) {
    AppendChanges(watcher);
    if (!SendUnsent(watcher))
      return false;
  }
  // A listing's answer, or a refusal, is all that watcher gets.
  return !(watcher.state == State::Closing && watcher.unsent.empty());
}

bool WatchServer::SendUnsent(Watcher& watcher) {
  while (!watcher.unsent.empty()) {
    const ssize_t n = watcher.link->Write(watcher.unsent);
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    watcher.unsent.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void WatchServer::AppendChanges(Watcher& watcher) {
  watcher.owed = false;
  uint32_t changed = 0;
  const uint8_t* cells = screen_.Cells();
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    const size_t at = static_cast<size_t>(TextScreen::Offset(row, 1));
    if (std::memcmp(watcher.shown.data() + at, cells + at, TextScreen::kRowBytes) != 0) {
      std::memcpy(watcher.shown.data() + at, cells + at, TextScreen::kRowBytes);
      changed |= 1u << (row - 1);
    }
  }
  if (changed == 0 && watcher.shown_row == screen_.CursorRow() &&
      watcher.shown_column == screen_.CursorColumn())
    return;
  watcher.shown_row = screen_.CursorRow();
  watcher.shown_column = screen_.CursorColumn();
  watcher.unsent += EncodeRows(cells, changed, watcher.shown_row, watcher.shown_column);
}

void WatchServer::DropWhere(const std::function<bool(Watcher&)>& gone) {
  // Drop erases the entry, so the next watcher moves into slot i and the index must not advance.
  for (size_t i = 0; i < watchers_.size();) {
    if (gone(*watchers_[i]))
      Drop(i);
    else
      ++i;
  }
}

void WatchServer::Drop(size_t index) {
  Watcher& watcher = *watchers_[index];
  // A watcher lost in its chat ends it as its ESC would have.
  if (chat_started_at_ == KeySource{watcher.id}) {
    chat_started_at_ = KeySource{};
    if (ChatOn())
      keys_.push_back({WatchKey{kEscape, false}, KeySource{watcher.id}});
  }
  if (epoll_fd_ >= 0 && watcher.link->Descriptor() >= 0)
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watcher.link->Descriptor(), nullptr);
  watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void WatchServer::DropId(int id) {
  for (size_t i = 0; i < watchers_.size(); ++i) {
    if (watchers_[i]->id == id) {
      Drop(i);
      return;
    }
  }
}

void WatchServer::ScreenChanged() {
  if (watchers_.empty())
    return;
  // A burst of drawing goes out whole when the door next sleeps; only a burst longer than the
  // interval is sent part way, so that the watchers never lag the door by more.
  const auto now = std::chrono::steady_clock::now();
  if (!pending_) {
    pending_ = true;
    pending_since_ = now;
    return;
  }
  if (now - pending_since_ < kPublishInterval)
    return;
  Publish();
  DropWhere([this](Watcher& watcher) { return !WriteTo(watcher); });
}

void WatchServer::Flush() {
  if (watchers_.empty())
    return;
  if (pending_)
    Publish();
  DropWhere([this](Watcher& watcher) { return !WriteTo(watcher); });
}

void WatchServer::Publish() {
  pending_ = false;
  for (const auto& watcher : watchers_) {
    if (watcher->state == State::Watching)
      watcher->owed = true;
  }
}

void WatchServer::ServeWhileAway(int timeout_ms, int except, short except_events) {
  // The door's own keyboard is not among them: its keys wait for the door.
  std::vector<pollfd> fds;
  if (publisher_ != nullptr && publisher_->ListenDescriptor() >= 0)
    fds.push_back({publisher_->ListenDescriptor(), POLLIN, 0});
  for (const auto& watcher : watchers_) {
    if (watcher->link->Descriptor() >= 0)
      fds.push_back(
          {watcher->link->Descriptor(), watcher->id == except ? except_events : short{POLLIN}, 0});
  }
  const int carrier = CarrierSignalDescriptor();
  if (carrier >= 0)
    fds.push_back({carrier, POLLIN, 0});
  poll(fds.data(), fds.size(), timeout_ms);
  AcceptWatchers();
  DropWhere([&](Watcher& watcher) {
    return watcher.id != except && (!ReadFrom(watcher) || !WriteTo(watcher));
  });
}

WatchServer::SourcedKey WatchServer::TakeKey() {
  const SourcedKey key = keys_.front();
  keys_.pop_front();
  // An Alt-C in a chat starts none.
  if (key.key.alt && key.key.code == -scan::AltC && !ChatOn())
    chat_started_at_ = key.source;
  return key;
}

void WatchServer::LocalKeyTaken(int code) {
  if (code == -scan::AltC && !ChatOn())
    chat_started_at_ = KeySource{};
}

// The pointer outlives growth of the list, because the watchers are held by unique_ptr, but not a
// Drop of that watcher.
WatchServer::Watcher* WatchServer::Find(int id) {
  for (const auto& watcher : watchers_) {
    if (watcher->id == id)
      return watcher.get();
  }
  return nullptr;
}

WatchServer::ShellResult WatchServer::RunShellIn(KeySource asked_at,
                                                 std::span<const std::string> banner) {
  const Watcher* watcher = asked_at.IsDoorKeyboard() ? nullptr : Find(asked_at.watcher);
  if (watcher == nullptr || watcher->state != State::Watching || watcher->read_only)
    return {ShellResult::Outcome::NoWatcher, {}};
  // The screen as it is goes before the shell's frame.
  if (pending_)
    Publish();
  if (!AskForShell(asked_at.watcher, banner))
    return {};
  return AwaitShellDone(asked_at.watcher);
}

bool WatchServer::AskForShell(int id, std::span<const std::string> banner) {
  Watcher& watcher = *Find(id);
  bool asked = false;
  for (;;) {
    if (!WriteTo(watcher)) {
      DropId(id);
      return false;
    }
    // Written all, what was owed too.
    if (watcher.unsent.empty()) {
      if (asked)
        return true;
      watcher.unsent = EncodeLines(WatchFrameType::RunShell, banner);
      asked = true;
      continue;
    }
    if (CarrierSignalled())
      return false;
    WaitForWatcher(watcher, POLLOUT);
  }
}

WatchServer::ShellResult WatchServer::AwaitShellDone(int id) {
  Watcher& watcher = *Find(id);
  char buffer[4096];
  for (;;) {
    const ssize_t n = watcher.link->Read(buffer, sizeof buffer);
    if (n < 0) {
      DropId(id);
      return {};
    }
    if (n == 0) {
      if (CarrierSignalled())
        return {};
      WaitForWatcher(watcher, POLLIN);
      continue;
    }
    watcher.reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    WatchFrame frame;
    WatchFrameReader::Result result;
    while ((result = watcher.reader.Next(frame)) == WatchFrameReader::Result::Frame) {
      if (frame.type == WatchFrameType::ShellDone) {
        if (frame.payload.empty())
          return {};
        return {ShellResult::Outcome::CouldNotStart, frame.payload};
      }
      // Keys typed meanwhile belong to the shell's terminal, not the door.
      if (frame.type != WatchFrameType::Key)
        break;
    }
    if (result != WatchFrameReader::Result::NeedMore) {
      DropId(id);
      return {};
    }
  }
}

void WatchServer::WaitForWatcher(const Watcher& watcher, short events) {
  // Watchers that come meanwhile, and the others, are served between the waits.
  ServeWhileAway(kShellPollMs, watcher.id, events);
}

}  // namespace scribble
