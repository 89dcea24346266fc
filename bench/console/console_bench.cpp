// The local screen emulator against libvterm on the same streams (20 MB each of mixed door
// output, of ANSI art and of the densest colour changes), and the door's own work for one SendText
// of a 75-character line against one write() of those 75 bytes to a pipe. Prints the figures and
// then the ratios.
//
//   build-dir/bench/console/console_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_output.h"
#include "console/door_session.h"
#include "console/screen_emulator.h"
#include "link/serial_kit.h"
#include "platform/cp437.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

constexpr size_t kStreamBytes = 20 * 1000 * 1000;
// The door shows texts of a line or so; both emulators get the stream in pieces this big.
constexpr size_t kPiece = 1024;

// A stream as the door sends it, and the same stream as a VT terminal receives it (text in
// UTF-8, sequences as they are).
struct Stream {
  std::string door;
  std::string utf8;
  void Text(const std::string& cp437) {
    door += cp437;
    utf8 += Cp437ToUtf8(cp437);
  }
  void Sequence(const std::string& bytes) {
    door += bytes;
    utf8 += bytes;
  }
};

// Colour changes, cursor positioning, lines of text with box characters, erased lines and
// now and then a cleared screen; the lines scroll the window.
Stream MixedDoorOutput() {
  std::mt19937 random(1);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  static const char* const kColours[] = {
      "\x1B[1m\x1B[33m",         "\x1B[37m",        "\x1B[0m\x1B[37m", "\x1B[44m",
      "\x1B[0m\x1B[37m\x1B[44m", "\x1B[1m\x1B[36m", "\x1B[32m"};
  static const char kText[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789 .,:!?-";
  Stream stream;
  while (stream.door.size() < kStreamBytes) {
    const int kind = pick(0, 39);
    if (kind == 0) {
      stream.Sequence("\x1B[0m\x1B[2J\x1B[H");
    } else if (kind < 10) {
      stream.Sequence(kColours[pick(0, std::size(kColours) - 1)]);
    } else if (kind < 14) {
      stream.Sequence("\x1B[" + std::to_string(pick(1, 23)) + ";" + std::to_string(pick(1, 60)) +
                      "H");
    } else if (kind < 16) {
      stream.Sequence("\x1B[K");
    } else if (kind < 18) {
      stream.Text("\xC9" + std::string(pick(10, 70), '\xCD') + "\xBB");
      stream.Sequence("\r\n");
    } else {
      std::string line(pick(10, 75), ' ');
      for (char& c : line)
        c = kText[pick(0, sizeof kText - 2)];
      stream.Text(line);
      stream.Sequence("\r\n");
    }
  }
  return stream;
}

// ANSI art as an editor saves it: rows of shaded and solid blocks and blanks in runs of one to
// eight cells of one colour (any of the 16 foregrounds on any of the 8 backgrounds, now and
// then blinking), each run opened by the one sequence that changes what differs from the run
// before (a reset first when bright or blink go off).
Stream AnsiArt() {
  std::mt19937 random(2);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  static const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF ";
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Stream stream;
  int current = 0x07;
  while (stream.door.size() < kStreamBytes) {
    for (int column = 1; column < 80;) {
      const int wanted = pick(0, 15) | (pick(0, 7) << 4) | (pick(0, 15) == 0 ? 0x80 : 0);
      std::vector<int> codes;
      int now = current;
      if ((now & ~wanted & 0x88) != 0) {
        codes.push_back(0);
        now = 0x07;
      }
      if ((wanted & 0x08) != 0 && (now & 0x08) == 0)
        codes.push_back(1);
      if ((wanted & 0x80) != 0 && (now & 0x80) == 0)
        codes.push_back(5);
      if ((wanted & 0x07) != (now & 0x07))
        codes.push_back(30 + kAnsi[wanted & 0x07]);
      if ((wanted & 0x70) != (now & 0x70))
        codes.push_back(40 + kAnsi[(wanted >> 4) & 0x07]);
      if (!codes.empty()) {
        std::string sgr = "\x1B[";
        for (size_t i = 0; i < codes.size(); ++i)
          sgr += (i > 0 ? ";" : "") + std::to_string(codes[i]);
        stream.Sequence(sgr + "m");
      }
      current = wanted;
      std::string cells(std::min(pick(1, 8), 80 - column), ' ');
      for (char& c : cells)
        c = kBlocks[pick(0, sizeof kBlocks - 2)];
      stream.Text(cells);
      column += static_cast<int>(cells.size());
    }
    stream.Sequence("\r\n");
  }
  return stream;
}

// The densest colour changes: one to three random colour parameters every one to four cells.
Stream DenseColours() {
  std::mt19937 random(3);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  static const int kColours[] = {0,  1,  5,  30, 31, 32, 33, 34, 35, 36,
                                 37, 40, 41, 42, 43, 44, 45, 46, 47};
  static const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF ";
  Stream stream;
  while (stream.door.size() < kStreamBytes) {
    for (int column = 1; column < 80;) {
      std::string sgr = "\x1B[";
      for (int i = pick(1, 3); i > 0; --i) {
        sgr += std::to_string(kColours[pick(0, std::size(kColours) - 1)]);
        sgr += i > 1 ? ";" : "m";
      }
      stream.Sequence(sgr);
      std::string cells(std::min(pick(1, 4), 80 - column), ' ');
      for (char& c : cells)
        c = kBlocks[pick(0, sizeof kBlocks - 2)];
      stream.Text(cells);
      column += static_cast<int>(cells.size());
    }
    stream.Sequence("\r\n");
  }
  return stream;
}

const Stream& Mixed() {
  static const Stream stream = MixedDoorOutput();
  return stream;
}

const Stream& Art() {
  static const Stream stream = AnsiArt();
  return stream;
}

const Stream& Dense() {
  static const Stream stream = DenseColours();
  return stream;
}

void RunEmulator(benchmark::State& state, const Stream* stream) {
  TextScreen screen;
  ScreenEmulator emulator(screen);
  emulator.ResetEmulator(23);
  const std::string_view bytes = stream->door;
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kPiece)
      emulator.Emulate(bytes.substr(at, kPiece));
    benchmark::DoNotOptimize(screen.Cells());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void RunLibvterm(benchmark::State& state, const Stream* stream) {
  VTerm* vt = vterm_new(TextScreen::kRows, TextScreen::kColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, "\x1B[1;23r", 7);
  const std::string_view bytes = stream->utf8;
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      const std::string_view piece = bytes.substr(at, kPiece);
      vterm_input_write(vt, piece.data(), piece.size());
    }
  }
  // Counted in the door's bytes, so that both figures are for the same screens.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream->door.size()));
  vterm_free(vt);
}

// A line that discards what it is given: the send is not part of the door's own work.
class DiscardingKit : public SerialKit {
 public:
  void Open(int, FlowControl) override {}
  void SetCarrierMode(CarrierMode) override {}
  void SendText(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  bool ByteWaiting() override { return false; }
  int ReadByte() override { return 0; }
  bool CarrierLost() override { return false; }
  void SetDtr(bool) override {}
  void PurgeReceiveBuffer() override {}
  void Close() override {}
};

class CountingSession : public DoorSession {
 public:
  void UpdateStatus(StatusRefresh refresh) override { refreshes += static_cast<int>(refresh) + 1; }
  void ShowStatusNotice(std::string_view) override {}
  void MoveStartTicks(int32_t) override {}
  void PauseSessionClock() override {}
  void ResumeSessionClock() override {}
  void HangUp() override {}
  void CarrierLost() override { throw DoorExit{}; }
  void LeaveDoor() override { throw DoorExit{}; }
  int refreshes = 0;
};

const std::string kLine =
    "Scribbled by a caller: seventy-five characters of text on the wall today!!!";

void BM_SendText75(benchmark::State& state) {
  DiscardingKit kit;
  TextScreen screen;
  NoDisplay display;
  CountingSession session;
  Console console(kit, screen, display);
  console.SetSession(&session);
  console.Setup(1, 23, 1);
  for (auto _ : state)
    console.SendText(kLine);
  benchmark::DoNotOptimize(session.refreshes);
}

void BM_PipeWrite75(benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::vector<char> drain(1 << 16);
  int64_t written = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fds[1], kLine.data(), kLine.size()));
    // Emptied now and then, untimed, so that every write finds room.
    if (++written % 4096 == 0) {
      state.PauseTiming();
      while (read(fds[0], drain.data(), drain.size()) > 0) {
      }
      state.ResumeTiming();
    }
  }
  close(fds[0]);
  close(fds[1]);
}

// Keeps the times per iteration to print the ratios after the figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    }
  }

  void PrintRatios() const {
    std::printf("\n");
    // The door's output and ANSI art carry the target; the densest stream is harsher than
    // either and is shown for comparison only.
    for (const char* stream : {"mixed", "art", "dense"}) {
      const double ours = Seconds(std::string("BM_Emulator/") + stream);
      const double theirs = Seconds(std::string("BM_Libvterm/") + stream);
      if (ours > 0 && theirs > 0) {
        const bool targeted = std::string_view(stream) != "dense";
        std::printf("%-6s emulator %7.1f MB/s, libvterm %6.1f MB/s: %.1f x libvterm (%s)\n", stream,
                    kStreamBytes / ours / 1e6, kStreamBytes / theirs / 1e6, theirs / ours,
                    targeted ? "target 10 x" : "no target, for comparison");
      }
    }
    const double send = Seconds("BM_SendText75");
    const double write = Seconds("BM_PipeWrite75");
    if (send > 0 && write > 0) {
      std::printf(
          "SendText of 75 characters %.0f ns, write() of 75 bytes to a pipe %.0f ns: %.2f "
          "of a write (target below 1)\n",
          send * 1e9, write * 1e9, send / write);
    }
  }

 private:
  double Seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using scribble::Art;
  using scribble::Dense;
  using scribble::Mixed;
  benchmark::RegisterBenchmark("BM_Emulator/mixed", scribble::RunEmulator, &Mixed())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Libvterm/mixed", scribble::RunLibvterm, &Mixed())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Emulator/art", scribble::RunEmulator, &Art())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Libvterm/art", scribble::RunLibvterm, &Art())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Emulator/dense", scribble::RunEmulator, &Dense())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Libvterm/dense", scribble::RunLibvterm, &Dense())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SendText75", scribble::BM_SendText75);
  benchmark::RegisterBenchmark("BM_PipeWrite75", scribble::BM_PipeWrite75);
  benchmark::Initialize(&argc, argv);
  scribble::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
