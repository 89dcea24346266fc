// The door's share of a keystroke's echo: from the moment the line editor's key poll sees a
// caller's byte to the moment its echo is handed to the serial kit (the key wait, the
// sysop-key poll and the editor). The local screen emulator and the sysop's display come
// after the hand-off; they are in each key's whole cost, which is what a fast typist's next
// key waits for. Run with the sysop's display off (headless) and on (ncursesw drawing every
// echo onto a pseudo-terminal with no deferral: the worst case). Prints the echo's median and
// 99th percentile in microseconds, and the whole cost of a key.
// Run: build/bench/widgets/line_editor_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console_input.h"
#include "console/console_output.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "link/sysop_terminal.h"
#include "platform/local_display.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

using Clock = std::chrono::steady_clock;

// A caller who types the next byte only when the door looks for one, and times the echo.
class TypingCaller : public FakeSerialKit {
 public:
  explicit TypingCaller(std::string script) : script_(std::move(script)) {}

  bool ByteWaiting() override {
    if (InputLeft() == 0 && next_ < script_.size()) {
      QueueInput(std::string_view(&script_[next_++], 1));
      arrived_ = Clock::now();
      awaiting_echo_ = true;
    }
    return FakeSerialKit::ByteWaiting();
  }

  void SendText(std::string_view bytes) override {
    if (awaiting_echo_ && !bytes.empty()) {
      latencies_ns.push_back(
          std::chrono::duration<double, std::nano>(Clock::now() - arrived_).count());
      awaiting_echo_ = false;
    }
    bytes_sent += bytes.size();
  }

  void Restart() { next_ = 0; }

  std::vector<double> latencies_ns;
  size_t bytes_sent = 0;

 private:
  std::string script_;
  size_t next_ = 0;
  Clock::time_point arrived_;
  bool awaiting_echo_ = false;
};

// A line of graffiti typed and rubbed out twenty times over, then Enter.
std::string Script() {
  std::string line;
  for (int i = 0; i < 20; ++i) {
    line += std::string(75, static_cast<char>('a' + i % 26));
    line += std::string(75, '\x7F');
  }
  return line + "\r";
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
  return values[at];
}

void TypeIntoEditor(benchmark::State& state, bool display_on) {
  TypingCaller caller(Script());
  caller.Open(1, FlowControl::RtsCts);
  TextScreen screen;
  NoDisplay headless;
  std::unique_ptr<SysopTerminal> terminal;
  int master = -1;
  int slave = -1;
  std::thread drain;
  LocalDisplay* display = &headless;
  if (display_on) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      std::abort();
    // What the sysop's terminal would read, thrown away.
    drain = std::thread([master] {
      char buffer[4096];
      while (read(master, buffer, sizeof buffer) > 0) {
      }
    });
    SysopTerminal::Options options;
    options.input_fd = slave;
    options.output_fd = slave;
    options.term = "xterm-256color";
    options.refresh_interval = std::chrono::milliseconds(0);
    std::string reason;
    terminal = SysopTerminal::Open(screen, options, &reason);
    if (!terminal) {
      state.SkipWithError(("no sysop terminal: " + reason).c_str());
    } else {
      display = terminal.get();
    }
  }
  Console console(caller, screen, *display);
  console.Setup(1, 23, 1);
  ScriptedKeyboard keyboard;
  ManualTickClock clock;
  DoorSettings settings;
  settings[DoorSetting::IdleTimeoutSecs] = 120;
  settings[DoorSetting::WatchCarrier] = 1;
  settings[DoorSetting::MultitaskerIdle] = 1;
  DoorMessages messages;
  ConsoleInput input(console, caller, keyboard, clock, settings, messages);
  Widgets widgets(console, input);

  for (auto _ : state) {
    caller.Restart();
    console.PositionCursor(10, 1);
    int maximum_length = 75;
    benchmark::DoNotOptimize(widgets.EditLine(">", 14, 1, maximum_length));
  }
  state.counters["median_us"] = Percentile(caller.latencies_ns, 0.5) / 1000;
  state.counters["p99_us"] = Percentile(caller.latencies_ns, 0.99) / 1000;
  state.counters["key_cost"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(Script().size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  terminal.reset();
  if (slave >= 0)
    close(slave);
  if (drain.joinable())
    drain.join();
  if (master >= 0)
    close(master);
}
void BM_EchoDisplayOff(benchmark::State& state) {
  TypeIntoEditor(state, false);
}

void BM_EchoDisplayOn(benchmark::State& state) {
  TypeIntoEditor(state, true);
}

BENCHMARK(BM_EchoDisplayOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoDisplayOn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scribble

BENCHMARK_MAIN();
