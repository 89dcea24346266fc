// The whole door, run for real as a BBS runs it for a telnet caller (--telnet --socket FD), with
// the sysop's display on a pseudo-terminal or with no display at all:
//
//   build/bench/wall/wall_bench [echo|read|all] [KEYS] [ENTRIES]     (default: all 4000 30000)
//
// (SCRIBBLER=path runs another build of the door.)
//
// echo: the caller types KEYS keys into the line editor, a letter and a Backspace in turn, and
//       waits for each echo; prints the median and 99th percentile of key to echo.
// read: the caller reads a wall of ENTRIES entries from start to end, answering each pause as
//       it comes; prints the door's processor time (getrusage of the door process, start to
//       exit), the bytes the caller received, the time those bytes take at 115,200 bit/s (ten
//       bits a byte) and how many times the processor time that is.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/record_file.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "wall_bench: %s\n", what);
  std::exit(1);
}

std::string DropFile() {
  return "SCRIBBLE BENCH BBS\r\nJOHN\r\nSYSOP\r\nCOM1\r\n115200 BAUD,N,8,1\r\n 0\r\nANNA\r\n"
         "GRAFF\r\nSPRINGFIELD, IL\r\n1\r\n50\r\n999\r\n-1\r\n";
}

// A door for one telnet caller on a socketpair, in a directory of its own.
class BenchDoor {
 public:
  BenchDoor(const std::string& scribbler, bool sysop_display, const std::string& wall) {
    char pattern[] = "/tmp/scribble-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      Fail("mkdtemp failed");
    directory_ = pattern;
    std::ofstream(directory_ + "/DORINFO1.DEF", std::ios::binary) << DropFile();
    if (!wall.empty())
      std::ofstream(directory_ + "/MAIN.WAL", std::ios::binary) << wall;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
      Fail("socketpair failed");
    int terminal = -1;
    if (sysop_display) {
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      if (openpty(&sysop_, &terminal, nullptr, nullptr, &size) != 0)
        Fail("openpty failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      int own_terminal = terminal;
      if (own_terminal < 0)
        own_terminal = open("/dev/null", O_RDWR);
      else
        setsid();
      dup2(own_terminal, 0);
      dup2(own_terminal, 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (sysop_display)
        ioctl(0, TIOCSCTTY, 0);
      if (chdir(directory_.c_str()) != 0)
        _exit(126);
      setenv("TERM", "xterm-256color", 1);
      const std::string fd = std::to_string(pair[1]);
      execl(scribbler.c_str(), "scribbler", "--telnet", "--socket", fd.c_str(), "DORINFO1.DEF",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    if (terminal >= 0)
      close(terminal);
    caller_ = pair[0];
    if (sysop_ >= 0)
      drain_ = std::thread([this] { DrainSysopDisplay(); });
  }

  ~BenchDoor() {
    if (caller_ >= 0)
      close(caller_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (drain_.joinable())
      drain_.join();
    if (sysop_ >= 0)
      close(sysop_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = write(caller_, bytes.data(), bytes.size());
      if (w <= 0)
        Fail("the door stopped reading");
      bytes.remove_prefix(static_cast<size_t>(w));
    }
  }

  // Reads until `received` holds `text` at or after `from`; returns the position after it.
  size_t WaitFor(std::string_view text, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      const size_t at = received.find(text, from);
      if (at != std::string::npos)
        return at + text.size();
      if (Clock::now() > deadline)
        Fail("timed out waiting for the door");
      ReadSome(1000);
    }
  }

  // Reads at least `count` more bytes.
  void ReadAtLeast(size_t count) {
    const size_t want = received.size() + count;
    while (received.size() < want)
      ReadSome(5000);
  }

  // Hangs up and waits for the door to end; its processor seconds, start to exit.
  double HangUpAndWait() {
    close(caller_);
    caller_ = -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) != pid_)
      Fail("wait4 failed");
    exited_ = true;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }

  std::string received;

 private:
  void ReadSome(int timeout_ms) {
    pollfd fd{caller_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0)
      return;
    char buffer[65536];
    const ssize_t r = read(caller_, buffer, sizeof buffer);
    if (r <= 0)
      Fail("the door hung up");
    received.append(buffer, static_cast<size_t>(r));
  }

  // The sysop's terminal reads what the door draws, as a terminal emulator would.
  void DrainSysopDisplay() {
    char buffer[65536];
    while (!stop_) {
      pollfd fd{sysop_, POLLIN, 0};
      if (poll(&fd, 1, 50) > 0 && read(sysop_, buffer, sizeof buffer) <= 0)
        return;
    }
  }

  std::string directory_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int caller_ = -1;
  int sysop_ = -1;
  std::thread drain_;
  std::atomic<bool> stop_{false};
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

void Echo(const std::string& scribbler, bool sysop_display, int keys) {
  BenchDoor door(scribbler, sysop_display, "");
  door.WaitFor("uit to BBS");
  door.Send("w");
  door.WaitFor("\x1B[75D");
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(keys));
  constexpr int kWarmUp = 50;
  for (int i = 0; i < keys + kWarmUp; ++i) {
    const bool letter = i % 2 == 0;
    const auto start = Clock::now();
    door.Send(letter ? "x" : "\x08");
    door.ReadAtLeast(letter ? 1 : 3);
    const auto end = Clock::now();
    if (i >= kWarmUp)
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    door.received.clear();
  }
  door.HangUpAndWait();
  std::printf(
      "echo, sysop display %-3s: %d keys, median %.1f us, 99th percentile %.1f us, "
      "worst %.1f us\n",
      sysop_display ? "on" : "off", keys, Percentile(micros, 0.5), Percentile(micros, 0.99),
      Percentile(micros, 1.0));
}

std::string Wall(int entries) {
  std::string wall;
  wall.reserve(static_cast<size_t>(entries) * kRecordSlotSize);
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

void Read(const std::string& scribbler, bool sysop_display, int entries) {
  BenchDoor door(scribbler, sysop_display, Wall(entries));
  // From the end of the main menu (its markers, the cursor left on the "<") to the end of the
  // next one: the listing, its pauses and the title screen after it.
  constexpr std::string_view kMenuDrawn = "<\x1B[D";
  size_t at = door.WaitFor(kMenuDrawn, door.WaitFor("uit to BBS"));
  const size_t before = at;
  door.Send("r");
  // A pause a page, the last page's closing the listing (an empty wall has one).
  const int pauses = std::max(1, (entries + 5) / 6);
  for (int p = 0; p < pauses; ++p) {
    at = door.WaitFor("To continue, Press ", at);
    // The bar is drawn once its highlight's "]" is there.
    at = door.WaitFor("]", at);
    door.Send(std::string("\r\0", 2));
  }
  at = door.WaitFor(kMenuDrawn, door.WaitFor("uit to BBS", at));
  const size_t bytes = at - before;
  door.Send("q");
  door.WaitFor("RETURNING TO BBS", at);
  const double cpu = door.HangUpAndWait();
  const double send_seconds = static_cast<double>(bytes) * 10 / 115200;
  std::printf(
      "read, sysop display %-3s: %d entries, %d pauses, %zu bytes; door CPU %.3f s, "
      "send time at 115200 bit/s %.1f s, factor %.0f\n",
      sysop_display ? "on" : "off", entries, pauses, bytes, cpu, send_seconds, send_seconds / cpu);
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  signal(SIGPIPE, SIG_IGN);
  const std::string_view what = argc > 1 ? argv[1] : "all";
  const int keys = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int entries = argc > 3 ? std::atoi(argv[3]) : 30000;
  // SCRIBBLER names another build of the door.
  const char* path = std::getenv("SCRIBBLER");
  const std::string scribbler = path != nullptr ? path : SCRIBBLER_PATH;
  if ((what != "echo" && what != "read" && what != "all") || keys < 2 || entries < 0 ||
      entries > kMaxRecordNumber - 1) {
    std::fprintf(stderr, "usage: wall_bench [echo|read|all] [KEYS] [ENTRIES]\n");
    return 2;
  }
  for (const bool display : {false, true}) {
    if (what != "read")
      Echo(scribbler, display, keys);
    if (what != "echo")
      Read(scribbler, display, entries);
  }
  return 0;
}
