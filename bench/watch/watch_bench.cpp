// What watching costs a door, measured on the real door (headless, its caller on a socket as
// a BBS passes it) and real watchers on its published socket:
//
//   build/bench/watch/watch_bench [idle|latency|redraw|all] [SECONDS] [KEYS] [CYCLES]
//                                                          (default: all 20 300 40)
//
// (SCRIBBLER=path runs another build of the door.)
//
// idle:    the processor time of a door waiting SECONDS for its caller, unwatched and then
//          with one watcher attached, as a share of one core (goal below 0.2%, floor 1%).
// latency: the caller types KEYS keys into the line editor; for each, the time until its
//          echo reaches the caller's socket and until it shows on the terminal of a real
//          `scribbler --watch` on a pseudo-terminal (goal: median 2 ms, 99th percentile
//          10 ms). Both are counted from the key, so the watcher's figure includes the
//          door's reading of the key as the caller's does.
// redraw:  the door's processor time for CYCLES rounds of full-screen redraws (the pages of
//          a wall of 20 entries and the title screen), unwatched and with 8 watchers (goal: at
//          most 1.5x).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/record_file.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "watch_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string DropFile() {
  return "SCRIBBLE BENCH BBS\r\nJOHN\r\nSYSOP\r\nCOM1\r\n115200 BAUD,N,8,1\r\n 0\r\nANNA\r\n"
         "GRAFF\r\nSPRINGFIELD, IL\r\n1\r\n50\r\n999\r\n-1\r\n";
}

// A wall whose first page fills the door's window.
std::string Wall(int entries) {
  std::string wall;
  for (int i = 1; i <= entries; ++i) {
    const std::string number = std::to_string(i);
    WallEntryRecord entry(
        "Writer number " + number,
        "Entry " + number + ": " + std::string(60, static_cast<char>('a' + i % 26)));
    wall.resize(static_cast<size_t>(i - 1) * kRecordSlotSize, '\0');
    wall.append(entry.bytes.begin(), entry.bytes.end());
  }
  return wall;
}

// One headless door for a caller on a socketpair, in a directory of its own.
class BenchDoor {
 public:
  explicit BenchDoor(const std::string& scribbler) {
    char pattern[] = "/tmp/scribble-watch-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      Fail("mkdtemp failed");
    directory_ = pattern;
    std::ofstream(directory_ + "/DORINFO1.DEF", std::ios::binary) << DropFile();
    std::ofstream(directory_ + "/MAIN.WAL", std::ios::binary) << Wall(20);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      Fail("socketpair failed");
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(pair[1], 3);
      if (chdir(directory_.c_str()) != 0)
        _exit(126);
      execl(scribbler.c_str(), "scribbler", "--socket", "3", "DORINFO1.DEF",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    caller_ = pair[0];
    if (clock_getcpuclockid(pid_, &cpu_clock_) != 0)
      Fail("no processor clock for the door");
    WaitFor("uit to BBS");
  }

  ~BenchDoor() {
    close(caller_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& Directory() const { return directory_; }
  int CallerFd() const { return caller_; }

  double CpuSeconds() const {
    timespec now{};
    clock_gettime(cpu_clock_, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  }

  void Send(std::string_view bytes) {
    if (write(caller_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      Fail("the door stopped reading");
  }

  // Reads until what came since the last wait holds `text`.
  void WaitFor(std::string_view text) { WaitForEither(text, text); }

  // The same for whichever comes first: true for `first`.
  bool WaitForEither(std::string_view first, std::string_view second) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      const size_t at_first = received_.find(first, mark_);
      const size_t at_second = received_.find(second, mark_);
      if (at_first != std::string::npos || at_second != std::string::npos) {
        const bool is_first = at_first <= at_second;
        mark_ = is_first ? at_first + first.size() : at_second + second.size();
        return is_first;
      }
      if (Clock::now() > deadline)
        Fail("timed out waiting for the door to show " + std::string(first));
      pollfd fd{caller_, POLLIN, 0};
      if (poll(&fd, 1, 1000) <= 0)
        continue;
      char buffer[65536];
      const ssize_t r = read(caller_, buffer, sizeof buffer);
      if (r <= 0)
        Fail("the door hung up");
      received_.append(buffer, static_cast<size_t>(r));
    }
  }

 private:
  std::string directory_;
  pid_t pid_ = -1;
  int caller_ = -1;
  clockid_t cpu_clock_{};
  std::string received_;
  size_t mark_ = 0;
};

// Watchers speaking the protocol themselves, read as fast as the door sends.
class Watchers {
 public:
  Watchers(const std::string& directory, int count) {
    std::unique_ptr<WatchSocketDirectory> watch = WatchSocketDirectory::Open(directory, nullptr);
    if (!watch)
      Fail("the door published no socket");
    for (int i = 0; i < count; ++i) {
      const int fd = watch->Connect("node-1");
      if (fd < 0)
        Fail("cannot connect to the door");
      const std::string hello = EncodeWatcherHello(WatchMode::Watch);
      if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
        Fail("the door closed a watcher");
      fds_.push_back(fd);
    }
    drain_ = std::thread([this] { Drain(); });
  }
  ~Watchers() {
    stop_ = true;
    drain_.join();
    for (int fd : fds_)
      close(fd);
  }

 private:
  void Drain() {
    std::vector<pollfd> polled;
    for (int fd : fds_)
      polled.push_back(pollfd{fd, POLLIN, 0});
    char buffer[65536];
    while (!stop_) {
      if (poll(polled.data(), polled.size(), 50) <= 0)
        continue;
      for (pollfd& p : polled) {
        if ((p.revents & POLLIN) != 0 && read(p.fd, buffer, sizeof buffer) <= 0)
          p.fd = -1;
      }
    }
  }

  std::vector<int> fds_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

void Idle(const std::string& scribbler, int seconds) {
  auto share = [&](int watchers) {
    BenchDoor door(scribbler);
    std::unique_ptr<Watchers> attached;
    if (watchers > 0)
      attached = std::make_unique<Watchers>(door.Directory(), watchers);
    // The watcher's first screen is part of attaching, not of waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double start = door.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return (door.CpuSeconds() - start) / seconds * 100;
  };
  const double unwatched = share(0);
  const double watched = share(1);
  std::printf(
      "idle door, %d s: unwatched %.3f%% of a core; one watcher %.3f%% "
      "(goal below 0.2%%, floor 1%%: %s)\n",
      seconds, unwatched, watched,
      watched < 0.2   ? "goal met"
      : watched < 1.0 ? "floor met"
                      : "MISSED");
}

void Latency(const std::string& scribbler, int keys) {
  BenchDoor door(scribbler);
  // The real watcher on a terminal of its own.
  int terminal = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t watcher = forkpty(&terminal, nullptr, nullptr, &size);
  if (watcher == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(scribbler.c_str(), "scribbler", "--watch", "1", "--dir", door.Directory().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  auto read_terminal = [&](int timeout_ms) {
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0)
      return false;
    char buffer[65536];
    const ssize_t r = read(terminal, buffer, sizeof buffer);
    if (r <= 0)
      Fail("the watcher ended");
    shown.append(buffer, static_cast<size_t>(r));
    return true;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (shown.find("Main menu") == std::string::npos) {
    if (Clock::now() > deadline)
      Fail("the watcher shows nothing");
    read_terminal(100);
  }
  door.Send("w");
  door.WaitFor("say?");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (read_terminal(50)) {
  }

  // Letters that no escape sequence of the terminal's ends with.
  static constexpr std::string_view kLetters = "qwyiopadfgzxcvbn";
  std::vector<double> to_caller;
  std::vector<double> to_watcher;
  char caller_buffer[4096];
  for (int i = 0; i < keys; ++i) {
    const char letter = kLetters[static_cast<size_t>(i) % kLetters.size()];
    const bool erase = i % 2 == 1;
    shown.clear();
    const auto sent = Clock::now();
    door.Send(erase ? "\b" : std::string(1, letter));
    bool caller_seen = false;
    bool watcher_seen = false;
    while (!caller_seen || !watcher_seen) {
      pollfd fds[2] = {{door.CallerFd(), POLLIN, 0}, {terminal, POLLIN, 0}};
      if (poll(fds, 2, 5000) <= 0)
        Fail("no echo within 5 s");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      if ((fds[0].revents & POLLIN) != 0 &&
          read(door.CallerFd(), caller_buffer, sizeof caller_buffer) > 0 && !caller_seen) {
        caller_seen = true;
        if (!erase)
          to_caller.push_back(ms);
      }
      if ((fds[1].revents & POLLIN) != 0) {
        read_terminal(0);
        // An erase shows as whatever the terminal is sent; a letter as itself.
        if (!watcher_seen && (erase || shown.find(letter) != std::string::npos)) {
          watcher_seen = true;
          if (!erase)
            to_watcher.push_back(ms);
        }
      }
    }
  }
  kill(watcher, SIGTERM);
  waitpid(watcher, nullptr, 0);
  close(terminal);
  std::printf(
      "key to echo, %zu keys: caller's socket median %.2f ms, p99 %.2f ms; "
      "watcher's terminal median %.2f ms, p99 %.2f ms "
      "(goal median <= 2 ms, p99 <= 10 ms: %s)\n",
      to_caller.size(), Percentile(to_caller, 0.5), Percentile(to_caller, 0.99),
      Percentile(to_watcher, 0.5), Percentile(to_watcher, 0.99),
      Percentile(to_watcher, 0.5) <= 2 && Percentile(to_watcher, 0.99) <= 10 ? "met" : "MISSED");
}

void Redraw(const std::string& scribbler, int cycles) {
  auto cpu = [&](int watchers) {
    BenchDoor door(scribbler);
    std::unique_ptr<Watchers> attached;
    if (watchers > 0)
      attached = std::make_unique<Watchers>(door.Directory(), watchers);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double start = door.CpuSeconds();
    for (int i = 0; i < cycles; ++i) {
      // Every page of the wall, then the title screen.
      door.Send("r");
      while (door.WaitForEither("To continue", "uit to BBS"))
        door.Send("\r");
    }
    return door.CpuSeconds() - start;
  };
  const double unwatched = cpu(0);
  const double watched = cpu(8);
  const double ratio = watched / unwatched;
  std::printf(
      "%d rounds of full-screen redraws: unwatched %.1f ms of processor time; "
      "8 watchers %.1f ms, %.2fx (goal at most 1.5x: %s)\n",
      cycles, unwatched * 1000, watched * 1000, ratio, ratio <= 1.5 ? "met" : "MISSED");
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  const char* other = std::getenv("SCRIBBLER");
  const std::string scribbler = other != nullptr && *other != '\0' ? other : SCRIBBLER_PATH;
  const std::string what = argc > 1 ? argv[1] : "all";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int keys = argc > 3 ? std::atoi(argv[3]) : 300;
  const int cycles = argc > 4 ? std::atoi(argv[4]) : 40;
  if (what != "idle" && what != "latency" && what != "redraw" && what != "all") {
    std::fprintf(stderr,
                 "usage: watch_bench [idle|latency|redraw|all] [SECONDS] [KEYS] [CYCLES]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (what == "idle" || what == "all")
    scribble::Idle(scribbler, std::max(seconds, 1));
  if (what == "latency" || what == "all")
    scribble::Latency(scribbler, std::max(keys, 2));
  if (what == "redraw" || what == "all")
    scribble::Redraw(scribbler, std::max(cycles, 1));
  return 0;
}
