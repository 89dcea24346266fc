// What a sysop chat costs while nobody types: a chat on the real clock and a real caller's
// socket, idle for the given time until the sysop's ESC, and the processor time it used, from
// getrusage.
//
//   build-dir/bench/console/chat_wait_bench [SECONDS]     (default 10)
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/chat_and_shell.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "link/caller_line.h"
#include "link/line_options.h"
#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/shell_runner.h"
#include "platform/system_tick_clock.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

// User and system time of the whole process, all its threads included, so the difference of two
// calls is what the code between them used. The microseconds become a fraction: 2 s and 500000 us
// give 2.5.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The sysop, who presses ESC once the time is up.
class LateEscape : public LocalKeyboard {
 public:
  explicit LateEscape(Clock::time_point at) : at_(at) {}
  int ReadLocalKey() override {
    // A key is handed out under the same condition that LocalKeyWaiting reports, so a read before
    // the deadline gives 0, meaning no key.
    if (!LocalKeyWaiting())
      return 0;
    // Makes ESC come exactly once: from here on LocalKeyWaiting stays false, whatever the time.
    pressed_ = true;
    return 0x1B;
  }
  bool LocalKeyWaiting() override { return !pressed_ && Clock::now() >= at_; }
  bool AltKeyUp() override { return true; }

 private:
  Clock::time_point at_;
  bool pressed_ = false;
};

// The status rows are not drawn here; their cost is the session clock's.
class QuietSession : public DoorSession {
 public:
  void UpdateStatus(StatusRefresh) override {}
  void ShowStatusNotice(std::string_view) override {}
  void MoveStartTicks(int32_t) override {}
  void PauseSessionClock() override {}
  void ResumeSessionClock() override {}
  void HangUp() override {}
  // A [[noreturn]] override must not come back to its caller, so it leaves by throwing.
  [[noreturn]] void CarrierLost() override { throw DoorExit{0}; }
  [[noreturn]] void LeaveDoor() override { throw DoorExit{0}; }
};

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  // atof gives 0 for text that is not a number, so such an argument ends in the usage message
  // below, as zero and negative times do.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: chat_wait_bench [SECONDS]\n");
    return 2;
  }
  int pair[2];
  // pair[0] is the door's end. pair[1] is the caller's: nothing is ever written to it, and it
  // stays open until the chat is over, because closing it would show the door an end of file
  // instead of a silent caller.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    std::perror("socketpair");
    return 1;
  }
  LineOptions options;
  options.kind = LineOptions::Kind::Socket;
  options.socket_fd = pair[0];
  std::unique_ptr<SerialKit> line = MakeCallerLine(options);
  line->Open(1, FlowControl::None);

  TextScreen screen;
  NoDisplay display;
  SystemTickClock clock;
  // The cast is needed because a duration in fractional seconds does not convert implicitly to the
  // clock's whole ticks. The time starts to run here, before the console is set up, so the chat
  // itself lasts slightly less than SECONDS.
  LateEscape sysop(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds)));
  DoorSettings settings;
  settings[DoorSetting::MultitaskerIdle] = 1;
  settings[DoorSetting::WatchCarrier] = 1;
  DoorMessages messages;
  QuietSession session;
  Console console(*line, screen, display);
  console.Setup(1, 23, 1);
  ConsoleInput input(console, *line, sysop, clock, settings, messages);
  NoShellRunner shell;
  ChatAndShell chat(console, input, *line, sysop, clock, settings, messages, session, shell);

  // Read after all the setup, so that only the chat is counted. The processor time is read first
  // here and last below, so its span encloses the wall time and any error makes the share larger,
  // not smaller.
  const double cpu_before = CpuSeconds();
  const auto wall_before = Clock::now();
  chat.SysopChat();
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  // Divided by the measured time, not by the time asked for: 0.05 s of processor time in a chat of
  // 10 s is 0.5%.
  const double share = 100.0 * cpu / wall;
  std::printf("idle chat: %.2f s\n", wall);
  std::printf("CPU seconds in the chat: %.4f\n", cpu);
  std::printf("share of one core: %.3f%% (target below 1%%: %s)\n", share,
              share < 1.0 ? "met" : "NOT met");
  line->Close();
  close(pair[1]);
  // The exit status carries the verdict for scripts: 0 when the target is met, 1 when it is not or
  // the socket pair failed, 2 for wrong usage.
  return share < 1.0 ? 0 : 1;
}
