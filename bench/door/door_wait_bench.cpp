// What a door costs while its caller types nothing: the door opens on the real clock and a
// real line (a socket, or pipes standing in for standard input and output), waits in GetKey
// until the caller's one key comes after the given time, and prints the processor time that
// wait used, from getrusage.
//
//   build/bench/door/door_wait_bench [socket|pipe] [SECONDS]     (default: socket 20)

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/door_session.h"
#include "door/door_open.h"
#include "door/session.h"
#include "link/caller_line.h"
#include "link/carrier_signals.h"
#include "link/line_back_end.h"
#include "link/line_options.h"
#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/system_tick_clock.h"
#include "platform/text_screen.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The caller: reads what the door sends, types one key after `seconds`, then reads on until
// the door lets go of the line.
pid_t StartCaller(int door_input, int door_output, double seconds,
                  std::initializer_list<int> door_ends) {
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  for (int fd : door_ends)
    close(fd);
  using std::chrono::steady_clock;
  const auto key_at = steady_clock::now() + std::chrono::duration<double>(seconds);
  bool typed = false;
  char buffer[4096];
  for (;;) {
    int timeout_ms = -1;
    if (!typed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(key_at - steady_clock::now());
      timeout_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd fd{door_output, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready > 0 && read(door_output, buffer, sizeof buffer) <= 0)
      std::_Exit(typed ? 0 : 3);
    if (!typed && steady_clock::now() >= key_at) {
      if (write(door_input, "x", 1) != 1)
        std::_Exit(2);
      typed = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace scribble;
  const std::string_view kind = argc > 1 ? argv[1] : "socket";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
  if ((kind != "socket" && kind != "pipe") || seconds <= 0) {
    std::fprintf(stderr, "usage: door_wait_bench [socket|pipe] [SECONDS]\n");
    return 2;
  }

  std::unique_ptr<SerialKit> line;
  pid_t caller = -1;
  // The door's ends of the line, which belong to whoever started the door, as with a BBS.
  std::vector<int> door_ends;
  if (kind == "socket") {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
      std::perror("socketpair");
      return 1;
    }
    caller = StartCaller(pair[1], pair[1], seconds, {pair[0]});
    close(pair[1]);
    door_ends = {pair[0]};
    LineOptions options;
    options.kind = LineOptions::Kind::Socket;
    options.socket_fd = pair[0];
    line = MakeCallerLine(options);
  } else {
    int to_door[2];
    int from_door[2];
    if (pipe(to_door) != 0 || pipe(from_door) != 0) {
      std::perror("pipe");
      return 1;
    }
    caller = StartCaller(to_door[1], from_door[0], seconds, {to_door[0], from_door[1]});
    close(to_door[1]);
    close(from_door[0]);
    door_ends = {to_door[0], from_door[1]};
    InstallCarrierSignals();
    line = std::make_unique<CallerLine>(MakeStdioBackEnd(to_door[0], from_door[1]), false, false);
  }

  TextScreen screen;
  NoDisplay display;
  NoKeyboard keyboard;
  SystemTickClock clock;
  Door door(*line, screen, display, keyboard, clock);
  Session session = LocalSession();
  session.UserName = "bench caller";
  session.PortText = "1";
  session.BaudText = "38400";
  door.ConfigureDoor(session);

  const double cpu_before = CpuSeconds();
  const auto wall_before = std::chrono::steady_clock::now();
  const std::string key = door.Input().GetKey();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  const double share = 100.0 * cpu / wall;

  std::printf("line: %s\n", std::string(kind).c_str());
  std::printf("waited for a key: %.2f s (key %s)\n", wall, key == "x" ? "received" : "wrong");
  std::printf("CPU seconds while waiting: %.4f\n", cpu);
  std::printf("share of one core: %.3f%% (goal at most 0.02%%: %s; limit below 1%%: %s)\n", share,
              share <= 0.02 ? "met" : "NOT met", share < 1.0 ? "met" : "NOT met");
  std::fflush(stdout);

  try {
    door.Clock().LeaveDoor();
  } catch (const DoorExit&) {
  }
  line.reset();
  for (int fd : door_ends)
    close(fd);
  int status = 0;
  waitpid(caller, &status, 0);
  return key == "x" && share < 1.0 ? 0 : 1;
}
