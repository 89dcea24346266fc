#include "watch/watch_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "link/carrier_signals.h"
#include "link/sysop_terminal.h"
#include "link/terminal_shell_runner.h"
#include "platform/cp437.h"
#include "platform/local_keyboard.h"
#include "platform/text_screen.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

// A listing waits this long for the answers of all the doors together, so that no door that
// is busy (its sysop in a shell, the door stopped) holds it up for longer.
constexpr std::chrono::milliseconds kListingDeadline{1000};
// How long the door to be watched has to answer.
constexpr std::chrono::milliseconds kWatchDeadline{3000};
// The watcher's loop wakes this often when nothing comes; soon after a refresh, which its
// terminal may have put off.
constexpr int kIdlePollMs = 500;
constexpr int kAfterRefreshPollMs = 10;

constexpr std::string_view kBusy =
    "busy: it does not answer now (its sysop may be in a shell, or it is stopped)";
constexpr std::string_view kNotTheProtocol = "the door's answer is not of the watch protocol";
constexpr std::string_view kClosed = "the door closed the connection";

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      poll(&writable, 1, -1);
      continue;
    }
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Whether the peer on `fd` may be a door of this directory: the user that owns `.watch`
// (every door publishes only in a `.watch` of its own user), root, or this user. Anything
// else has put a socket there that no door made.
bool PeerIsADoor(int fd, const WatchSocketDirectory& directory) {
  ucred peer{};
  socklen_t size = sizeof peer;
  struct stat owner {};
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      fstat(directory.Descriptor(), &owner) != 0)
    return false;
  return peer.uid == owner.st_uid || peer.uid == 0 || peer.uid == geteuid();
}

// One talk with one door, from its hello to its line: the door's hello is checked, ours
// sent, and the door's Status (or its refusal) ends the talk. Frames after it stay in the
// reader, for a watcher to go on with.
class DoorTalk {
 public:
  DoorTalk(int fd, WatchMode mode) : fd_(fd), mode_(mode) {}
  ~DoorTalk() {
    if (fd_ >= 0)
      close(fd_);
  }
  DoorTalk(const DoorTalk&) = delete;
  DoorTalk& operator=(const DoorTalk&) = delete;

  int Descriptor() const { return fd_; }
  // Reads what has come and answers it.
  void TakeWhatCame();
  bool Done() const { return done_; }
  const std::optional<WatchStatus>& Status() const { return status_; }
  // Why there is no status, once done: the door's refusal, or what went wrong.
  const std::string& Trouble() const { return trouble_; }
  bool Refused() const { return refused_; }

  // The connection and what was read past the door's line, for the watcher.
  int TakeDescriptor() { return std::exchange(fd_, -1); }
  WatchFrameReader& Reader() { return reader_; }

 private:
  void TakeFrame(const WatchFrame& frame);
  void Finish(std::string_view trouble) {
    trouble_ = std::string(trouble);
    done_ = true;
  }

  int fd_;
  const WatchMode mode_;
  WatchFrameReader reader_;
  bool hello_taken_ = false;
  bool done_ = false;
  bool refused_ = false;
  std::optional<WatchStatus> status_;
  std::string trouble_;
};

void DoorTalk::TakeWhatCame() {
  char buffer[8192];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Finish(kClosed);
    return;
  }
  if (n > 0)
    reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  WatchFrame frame;
  while (!done_) {
    const WatchFrameReader::Result result = reader_.Next(frame);
    if (result == WatchFrameReader::Result::NeedMore)
      return;
    if (result == WatchFrameReader::Result::Garbage) {
      Finish(kNotTheProtocol);
      return;
    }
    TakeFrame(frame);
  }
}

void DoorTalk::TakeFrame(const WatchFrame& frame) {
  if (!hello_taken_) {
    const std::optional<WatchHello> hello = DecodeHello(frame.type, frame.payload);
    if (frame.type != WatchFrameType::DoorHello || !hello) {
      Finish(kNotTheProtocol);
    } else if (hello->version != kWatchProtocolVersion) {
      Finish("the door speaks watch protocol version " + std::to_string(hello->version) +
             ", this scribbler version " + std::to_string(kWatchProtocolVersion));
    } else {
      hello_taken_ = true;
      if (!SendAll(fd_, EncodeWatcherHello(mode_)))
        Finish(kClosed);
    }
    return;
  }
  if (frame.type == WatchFrameType::Refused) {
    refused_ = true;
    Finish(frame.payload);
  } else if (frame.type == WatchFrameType::Status) {
    status_ = DecodeStatus(frame.payload);
    Finish(status_ ? "" : kNotTheProtocol);
  } else {
    Finish(kNotTheProtocol);
  }
}

// Talks with all the doors at once until each is done or the deadline has passed.
void TalkUntil(const std::vector<std::unique_ptr<DoorTalk>>& talks, Clock::time_point deadline) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<DoorTalk*> open;
    for (const std::unique_ptr<DoorTalk>& talk : talks) {
      if (!talk->Done()) {
        fds.push_back(pollfd{talk->Descriptor(), POLLIN, 0});
        open.push_back(talk.get());
      }
    }
    const int left = MillisecondsLeft(deadline);
    if (open.empty() || left == 0)
      return;
    if (poll(fds.data(), fds.size(), left) < 0 && errno != EINTR)
      return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0)
        open[i]->TakeWhatCame();
    }
  }
}

// What one door's socket answered a listing: its line, or why there is none.
struct DoorAnswer {
  std::string name;
  std::optional<WatchStatus> status;
  std::string trouble;
};

// Every door of the directory, each asked for its line, all at once.
std::vector<DoorAnswer> AskEveryDoor(const WatchSocketDirectory& directory) {
  std::vector<DoorAnswer> answers;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<DoorTalk>> talks;
  for (const std::string& name : directory.SocketNames()) {
    const int fd = directory.Connect(name);
    if (fd < 0) {
      // A door whose queue of connections is full is alive; one gone meanwhile, or refusing
      // this user, is nothing to list.
      if (errno == EAGAIN)
        answers.push_back({name, std::nullopt, std::string(kBusy)});
      continue;
    }
    if (!PeerIsADoor(fd, directory)) {
      close(fd);
      continue;
    }
    names.push_back(name);
    talks.push_back(std::make_unique<DoorTalk>(fd, WatchMode::List));
  }
  TalkUntil(talks, Clock::now() + kListingDeadline);
  for (size_t i = 0; i < talks.size(); ++i) {
    const DoorTalk& talk = *talks[i];
    answers.push_back({names[i], talk.Status(), talk.Done() ? talk.Trouble() : std::string(kBusy)});
  }
  return answers;
}

std::string IdleText(int seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

// A CP437 text in UTF-8, blank-padded or cut to `width` characters.
std::string Column(std::string_view cp437, size_t width) {
  std::string text(cp437.substr(0, width));
  text.resize(width, ' ');
  return Cp437ToUtf8(text);
}

void PrintListing(std::vector<DoorAnswer> doors, std::ostream& out) {
  std::sort(doors.begin(), doors.end(), [](const DoorAnswer& a, const DoorAnswer& b) {
    const int a_node = a.status ? a.status->node : 0;
    const int b_node = b.status ? b.status->node : 0;
    if ((a_node == 0) != (b_node == 0))
      return a_node != 0;
    return a_node != b_node ? a_node < b_node : a.name < b.name;
  });
  char header[128];
  std::snprintf(header, sizeof header, "%4s %7s  %-25s  %-25s %8s %7s\n", "NODE", "PID", "CALLER",
                "WALL", "LEFT", "IDLE");
  out << header;
  for (const DoorAnswer& door : doors) {
    if (!door.status) {
      out << door.name << ": " << door.trouble << '\n';
      continue;
    }
    const WatchStatus& status = *door.status;
    const std::string node = status.node > 0 ? std::to_string(status.node) : "-";
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%4s %7d  ", node.c_str(), status.pid);
    out << numbers << Column(status.caller, 25) << "  " << Column(status.wall, 25);
    std::snprintf(numbers, sizeof numbers, " %4d min %7s\n", status.minutes_left,
                  IdleText(status.idle_seconds).c_str());
    out << numbers;
  }
}

// The `.watch` of the door's directory, once it is found to be trustworthy. Null otherwise,
// after a line on `err` that says why, or, when there is no `.watch` at all, with `none` set
// and nothing said: no door has run there.
std::unique_ptr<WatchSocketDirectory> OpenDoorsSockets(const std::string& door_directory,
                                                       std::ostream& err, bool& none) {
  none = false;
  WatchDirectoryError error;
  std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(door_directory, &error);
  if (directory) {
    if (const std::optional<std::string> distrust = directory->Distrust(geteuid())) {
      err << "scribbler: not watching the doors of " << door_directory << ": " << *distrust << '\n';
      return nullptr;
    }
    return directory;
  }
  if (error.door_directory && error.error == ENOENT) {
    err << "scribbler: there is no directory " << door_directory << '\n';
  } else if (error.error == EACCES) {
    err << "scribbler: cannot look into " << error.reason
        << " (only the doors' own user, root and the members of their --watch-group or "
           "--watch-read-only-group may watch)\n";
  } else if (!error.door_directory && error.error == ENOENT) {
    none = true;
  } else {
    err << "scribbler: cannot open " << error.reason << '\n';
  }
  return nullptr;
}

// The socket of the door `number` names: the door of that node (by its socket's name, or by
// its line for a second door on the node, which is published by its pid), else the door of
// that pid. Empty after a line on `err` when there is none, or more than one.
std::string ChooseDoor(const WatchSocketDirectory& directory, const std::string& door_directory,
                       int number, std::ostream& err) {
  const std::vector<DoorAnswer> doors = AskEveryDoor(directory);
  std::vector<const DoorAnswer*> of_node;
  for (const DoorAnswer& door : doors) {
    const std::optional<WatchSocketName> name = ParseWatchSocketName(door.name);
    if ((name && name->by_node && name->number == number) ||
        (door.status && door.status->node == number))
      of_node.push_back(&door);
  }
  if (of_node.size() == 1)
    return of_node[0]->name;
  if (of_node.size() > 1) {
    err << "scribbler: " << of_node.size() << " doors run as node " << number << " in "
        << door_directory << ":";
    for (const DoorAnswer* door : of_node)
      err << ' ' << (door->status ? "pid " + std::to_string(door->status->pid) : door->name);
    err << "; watch one by its pid\n";
    return {};
  }
  for (const DoorAnswer& door : doors) {
    if (door.name == PidSocketName(number) || (door.status && door.status->pid == number))
      return door.name;
  }
  err << "scribbler: no door runs as node or pid " << number << " in " << door_directory
      << " ('scribbler --watch' lists them)\n";
  return {};
}

// Connects to the door's socket `name` and talks with it as far as its line. Null after a
// line on `err` when the door is busy, refuses, or is not a door.
std::unique_ptr<DoorTalk> StartWatching(const WatchSocketDirectory& directory,
                                        const std::string& name, const std::string& target,
                                        WatchMode mode, std::ostream& err) {
  const int fd = directory.Connect(name);
  if (fd < 0) {
    err << "scribbler: cannot watch " << target << ": "
        << (errno == EAGAIN ? std::string(kBusy) : std::strerror(errno)) << '\n';
    return nullptr;
  }
  if (!PeerIsADoor(fd, directory)) {
    close(fd);
    err << "scribbler: the socket of " << target << " in " << directory.Path()
        << " belongs to a user no door of that directory runs as\n";
    return nullptr;
  }
  std::vector<std::unique_ptr<DoorTalk>> talks;
  talks.push_back(std::make_unique<DoorTalk>(fd, mode));
  TalkUntil(talks, Clock::now() + kWatchDeadline);
  DoorTalk& talk = *talks[0];
  if (talk.Status())
    return std::move(talks[0]);
  err << "scribbler: cannot watch " << target << ": "
      << (!talk.Done() ? std::string(kBusy)
                       : (talk.Refused() ? "the door refused: " : "") + talk.Trouble())
      << '\n';
  return nullptr;
}

// A watcher's session with its door, once the door has sent its line: the door's frames go
// onto the screen and the terminal, the terminal's keys to the door, and the shell that the
// watcher's own Alt-J asked for runs on the terminal. The loop only waits and hands on.
class WatchSession {
 public:
  WatchSession(DoorTalk& talk, std::string target, bool read_only)
      : fd_(talk.TakeDescriptor()),
        reader_(std::move(talk.Reader())),
        target_(std::move(target)),
        read_only_(read_only) {}
  ~WatchSession() {
    shell_.reset();
    terminal_.reset();
    close(fd_);
  }
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Takes the terminal; false with the reason when there is none.
  bool SetUp(std::string& reason);
  // Until Alt-D, the door's end or a fault; the exit status.
  int Run(std::ostream& err);

 private:
  void TakeDoorFrames();
  void TakeFrame(const WatchFrame& frame);
  void RunShell(const WatchFrame& frame);
  void SendKeys();
  void End(std::string why, int exit_code) {
    ending_ = std::move(why);
    exit_code_ = exit_code;
  }
  void DoorEnded() { End("the door on " + target_ + " has ended", 0); }

  int fd_;
  WatchFrameReader reader_;
  const std::string target_;
  const bool read_only_;
  TextScreen screen_;
  const SysopTerminal::Options options_{};
  std::unique_ptr<SysopTerminal> terminal_;
  std::unique_ptr<TerminalShellRunner> shell_;
  // The shell runs only when this watcher's own Alt-J asked for it.
  bool shell_asked_ = false;
  bool detached_ = false;
  std::string ending_;
  int exit_code_ = 0;
  // What came with the door's line is shown at once.
  int timeout_ms_ = 0;
};

bool WatchSession::SetUp(std::string& reason) {
  terminal_ = SysopTerminal::Open(screen_, options_, &reason);
  if (!terminal_)
    return false;
  shell_ = std::make_unique<TerminalShellRunner>(*terminal_, options_);
  return true;
}

int WatchSession::Run(std::ostream& err) {
  while (ending_.empty() && !detached_) {
    pollfd fds[3] = {{fd_, POLLIN, 0},
                     {terminal_->PollDescriptor(), POLLIN, 0},
                     {CarrierSignalDescriptor(), POLLIN, 0}};
    terminal_->Flush();
    if (poll(fds, 3, timeout_ms_) < 0 && errno != EINTR)
      break;
    timeout_ms_ = kIdlePollMs;
    if (CarrierSignalled())
      break;
    TakeDoorFrames();
    SendKeys();
  }
  // The terminal as it was, before the last word.
  shell_.reset();
  terminal_.reset();
  if (!ending_.empty())
    err << "scribbler: " << ending_ << '\n';
  return exit_code_;
}

void WatchSession::TakeDoorFrames() {
  char buffer[16384];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    DoorEnded();
    return;
  }
  if (n > 0)
    reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  WatchFrame frame;
  while (ending_.empty()) {
    const WatchFrameReader::Result result = reader_.Next(frame);
    if (result == WatchFrameReader::Result::NeedMore)
      return;
    if (result == WatchFrameReader::Result::Garbage) {
      End("the door sent what is not of the watch protocol", 1);
      return;
    }
    TakeFrame(frame);
  }
}

void WatchSession::TakeFrame(const WatchFrame& frame) {
  switch (frame.type) {
    case WatchFrameType::Screen:
    case WatchFrameType::Rows:
      if (!ApplyScreenFrame(frame.type, frame.payload, screen_))
        End("the door sent a screen that cannot be shown", 1);
      terminal_->Refresh();
      timeout_ms_ = kAfterRefreshPollMs;
      return;
    case WatchFrameType::RunShell:
      RunShell(frame);
      return;
    case WatchFrameType::Refused:
      End("the door refused: " + frame.payload, 1);
      return;
    case WatchFrameType::Status:
      return;
    default:
      End("the door sent what is not of the watch protocol", 1);
      return;
  }
}

void WatchSession::RunShell(const WatchFrame& frame) {
  std::string failure = "The watcher asked for no shell";
  if (shell_asked_) {
    shell_asked_ = false;
    failure = shell_->RunShell(DecodeLines(frame.payload), KeySource{}).value_or("");
  }
  if (!SendAll(fd_, EncodeFrame(WatchFrameType::ShellDone, failure)))
    DoorEnded();
}

void WatchSession::SendKeys() {
  while (ending_.empty() && !detached_ && terminal_->LocalKeyWaiting()) {
    const bool alt = !terminal_->AltKeyUp();
    const int code = terminal_->ReadLocalKey();
    // Alt-D detaches: the watcher's own key, which never reaches the door.
    if (alt && code == -scan::AltD) {
      detached_ = true;
      return;
    }
    // A read-only watcher's keys stay here.
    if (code == 0 || read_only_)
      continue;
    // The shell the door then asks for runs in this terminal.
    if (alt && code == -scan::AltJ)
      shell_asked_ = true;
    if (!SendAll(fd_, EncodeKey(WatchKey{code, alt})))
      DoorEnded();
  }
}

}  // namespace

int ListWatchableDoors(const std::string& door_directory, std::ostream& out, std::ostream& err) {
  bool none = false;
  const std::unique_ptr<WatchSocketDirectory> directory =
      OpenDoorsSockets(door_directory, err, none);
  if (!directory && !none)
    return 1;
  std::vector<DoorAnswer> doors;
  if (directory) {
    directory->RemoveStaleSockets();
    doors = AskEveryDoor(*directory);
  }
  if (doors.empty()) {
    err << "scribbler: no door is running in " << door_directory << '\n';
    return 1;
  }
  PrintListing(std::move(doors), out);
  return 0;
}

int WatchDoor(const std::string& door_directory, const std::string& target, bool read_only,
              std::ostream& err) {
  const std::optional<WatchSocketName> number = ParseWatchSocketName("node-" + target);
  if (!number) {
    err << "scribbler: --watch needs a node or process number, not '" << target << "'\n";
    return 1;
  }
  bool none = false;
  const std::unique_ptr<WatchSocketDirectory> directory =
      OpenDoorsSockets(door_directory, err, none);
  if (!directory) {
    if (none)
      err << "scribbler: no door is running in " << door_directory << '\n';
    return 1;
  }
  directory->RemoveStaleSockets();
  const std::string name = ChooseDoor(*directory, door_directory, number->number, err);
  if (name.empty())
    return 1;
  const std::unique_ptr<DoorTalk> talk = StartWatching(
      *directory, name, target, read_only ? WatchMode::ReadOnly : WatchMode::Watch, err);
  if (!talk)
    return 1;
  WatchSession session(*talk, target, read_only);
  if (std::string reason; !session.SetUp(reason)) {
    err << "scribbler: --watch needs a terminal: " << reason << '\n';
    return 1;
  }
  return session.Run(err);
}

}  // namespace scribble
