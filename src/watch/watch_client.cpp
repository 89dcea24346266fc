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

// How long a door has to answer a listing or a watcher's hello.
constexpr int kAnswerMs = 3000;

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `reader` holds a frame; false on the end of the stream, garbage or the timeout.
bool ReadFrame(int fd, WatchFrameReader& reader, WatchFrame& frame, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const WatchFrameReader::Result result = reader.Next(frame);
    if (result == WatchFrameReader::Result::Frame)
      return true;
    if (result == WatchFrameReader::Result::Garbage)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return false;
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      return false;
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return false;
    if (n > 0)
      reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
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

// The door's hello, then ours. Empty when the door may be watched; else why not.
std::string Handshake(int fd, WatchFrameReader& reader, WatchMode mode) {
  WatchFrame frame;
  if (!ReadFrame(fd, reader, frame, kAnswerMs))
    return "the door does not answer";
  const std::optional<WatchHello> hello = DecodeHello(frame.type, frame.payload);
  if (frame.type != WatchFrameType::DoorHello || !hello)
    return "the door's answer is not of the watch protocol";
  if (hello->version != kWatchProtocolVersion) {
    return "the door speaks watch protocol version " + std::to_string(hello->version) +
           ", this scribbler version " + std::to_string(kWatchProtocolVersion);
  }
  if (!SendAll(fd, EncodeWatcherHello(mode)))
    return "the door closed the connection";
  return {};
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

// Why a sysop may be kept out, said where the system's own reason is permission.
std::string_view AccessHint() {
  return " (only the doors' own user, root and the members of their --watch-group may "
         "watch)";
}

struct ListedDoor {
  std::string name;
  std::optional<WatchStatus> status;
  std::string trouble;
};

}  // namespace

int ListWatchableDoors(const std::string& door_directory, std::ostream& out, std::ostream& err) {
  std::string reason;
  std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(door_directory, &reason);
  if (!directory && errno == EACCES) {
    err << "scribbler: cannot look into " << reason << AccessHint() << '\n';
    return 1;
  }
  std::vector<ListedDoor> doors;
  if (directory) {
    directory->RemoveStaleSockets();
    for (const std::string& name : directory->SocketNames()) {
      ListedDoor door{name, std::nullopt, {}};
      const int fd = directory->Connect(name);
      if (fd < 0) {
        // Gone meanwhile, or a door of another user's: nothing to list.
        continue;
      }
      if (!PeerIsADoor(fd, *directory)) {
        close(fd);
        continue;
      }
      WatchFrameReader reader;
      door.trouble = Handshake(fd, reader, WatchMode::List);
      WatchFrame frame;
      if (door.trouble.empty()) {
        if (!ReadFrame(fd, reader, frame, kAnswerMs))
          door.trouble = "the door does not answer";
        else if (frame.type == WatchFrameType::Refused)
          door.trouble = frame.payload;
        else if (frame.type == WatchFrameType::Status)
          door.status = DecodeStatus(frame.payload);
        if (!door.status && door.trouble.empty())
          door.trouble = "the door's answer is not of the watch protocol";
      }
      close(fd);
      doors.push_back(std::move(door));
    }
  }
  if (doors.empty()) {
    err << "scribbler: no door is running in " << door_directory << '\n';
    return 1;
  }
  std::sort(doors.begin(), doors.end(), [](const ListedDoor& a, const ListedDoor& b) {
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
  for (const ListedDoor& door : doors) {
    char numbers[64];
    if (!door.status) {
      out << door.name << ": " << door.trouble << '\n';
      continue;
    }
    const WatchStatus& status = *door.status;
    const std::string node = status.node > 0 ? std::to_string(status.node) : "-";
    std::snprintf(numbers, sizeof numbers, "%4s %7d  ", node.c_str(), status.pid);
    out << numbers << Column(status.caller, 25) << "  " << Column(status.wall, 25);
    std::snprintf(numbers, sizeof numbers, " %4d min %7s\n", status.minutes_left,
                  IdleText(status.idle_seconds).c_str());
    out << numbers;
  }
  return 0;
}

int WatchDoor(const std::string& door_directory, const std::string& target, std::ostream& err) {
  std::string reason;
  std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(door_directory, &reason);
  if (!directory && errno == EACCES) {
    err << "scribbler: cannot look into " << reason << AccessHint() << '\n';
    return 1;
  }
  const std::optional<WatchSocketName> as_node = ParseWatchSocketName("node-" + target);
  if (!as_node) {
    err << "scribbler: --watch needs a node or process number, not '" << target << "'\n";
    return 1;
  }
  int fd = -1;
  if (directory) {
    directory->RemoveStaleSockets();
    for (const std::string& name :
         {NodeSocketName(as_node->number), PidSocketName(as_node->number)}) {
      fd = directory->Connect(name);
      if (fd >= 0)
        break;
    }
  }
  if (fd < 0) {
    err << "scribbler: no door runs as node or pid " << target << " in " << door_directory
        << " ('scribbler --watch' lists them)\n";
    return 1;
  }
  if (!PeerIsADoor(fd, *directory)) {
    close(fd);
    err << "scribbler: the socket of " << target << " in " << door_directory
        << " belongs to a user no door of that directory runs as\n";
    return 1;
  }
  WatchFrameReader reader;
  if (const std::string trouble = Handshake(fd, reader, WatchMode::Watch); !trouble.empty()) {
    close(fd);
    err << "scribbler: cannot watch " << target << ": " << trouble << '\n';
    return 1;
  }

  TextScreen screen;
  const SysopTerminal::Options options{};
  std::unique_ptr<SysopTerminal> terminal = SysopTerminal::Open(screen, options, &reason);
  if (!terminal) {
    close(fd);
    err << "scribbler: --watch needs a terminal: " << reason << '\n';
    return 1;
  }
  TerminalShellRunner shell(*terminal, options);

  std::string ending;
  int exit_code = 0;
  // The shell runs only when this watcher's own Alt-J asked for it.
  bool shell_asked = false;
  auto fail = [&](std::string why) {
    ending = std::move(why);
    exit_code = 1;
  };
  // After a refresh that may have been put off, soon; else only when something comes.
  int timeout_ms = 500;
  while (ending.empty()) {
    pollfd fds[3] = {{fd, POLLIN, 0},
                     {terminal->PollDescriptor(), POLLIN, 0},
                     {CarrierSignalDescriptor(), POLLIN, 0}};
    terminal->Flush();
    if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR)
      break;
    timeout_ms = 500;
    if (CarrierSignalled())
      break;

    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      ending = "the door on " + target + " has ended";
      break;
    }
    if (n > 0)
      reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    WatchFrame frame;
    WatchFrameReader::Result result;
    while (ending.empty() && (result = reader.Next(frame)) != WatchFrameReader::Result::NeedMore) {
      if (result == WatchFrameReader::Result::Garbage) {
        fail("the door sent what is not of the watch protocol");
        break;
      }
      switch (frame.type) {
        case WatchFrameType::Screen:
        case WatchFrameType::Rows:
          if (!ApplyScreenFrame(frame.type, frame.payload, screen))
            fail("the door sent a screen that cannot be shown");
          terminal->Refresh();
          timeout_ms = 10;
          break;
        case WatchFrameType::RunShell: {
          if (!shell_asked) {
            SendAll(fd, EncodeFrame(WatchFrameType::ShellDone, "The watcher asked for no shell"));
            break;
          }
          shell_asked = false;
          const std::vector<std::string> banner = DecodeLines(frame.payload);
          const std::optional<std::string> failure = shell.RunShell(banner);
          SendAll(fd, EncodeFrame(WatchFrameType::ShellDone, failure ? *failure : ""));
          break;
        }
        case WatchFrameType::Refused:
          fail("the door refused: " + frame.payload);
          break;
        case WatchFrameType::Status:
          break;
        default:
          fail("the door sent what is not of the watch protocol");
          break;
      }
    }

    while (ending.empty() && terminal->LocalKeyWaiting()) {
      const bool alt = !terminal->AltKeyUp();
      const int code = terminal->ReadLocalKey();
      // Alt-D detaches: the watcher's own key, which never reaches the door.
      if (alt && code == -scan::AltD) {
        ending = "detached";
        break;
      }
      // The shell the door then asks for runs in this terminal.
      if (alt && code == -scan::AltJ)
        shell_asked = true;
      if (code != 0 && !SendAll(fd, EncodeKey(WatchKey{code, alt})))
        ending = "the door on " + target + " has ended";
    }
  }
  close(fd);
  terminal.reset();
  if (!ending.empty() && ending != "detached")
    err << "scribbler: " << ending << '\n';
  return exit_code;
}

}  // namespace scribble
