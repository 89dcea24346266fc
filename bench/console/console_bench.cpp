// The local screen emulator against libvterm on the same streams (20 MB each of mixed door
// output, of ANSI art and of the densest colour changes), and the door's own work for one SendText
// of a 75-character line against one write() of those 75 bytes to a pipe. Prints the figures and
// then the ratios, of the medians when the runs are repeated:
//
//   taskset -c 2 build-dir/bench/console/console_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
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
#include "support/ratio_reporter.h"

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

// The one sequence that takes the attribute from `now` to `wanted`, as a drawing program writes
// it: a reset first when bright or blink go off, then bright, blink, foreground and background
// as far as they differ. Empty when nothing differs.
std::string ColourChange(int now, int wanted) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<int> codes;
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
  if (codes.empty())
    return "";
  std::string sgr = "\x1B[";
  for (size_t i = 0; i < codes.size(); ++i)
    sgr += (i > 0 ? ";" : "") + std::to_string(codes[i]);
  return sgr + "m";
}

// A shape of an ANSI picture: an ellipse or a box in one colour on one background, solid or
// shaded, with a rim of lighter shading (an ellipse) or half blocks (a box).
struct ArtShape {
  int top, left, bottom, right;
  bool ellipse;
  int attribute;
  char fill;

  // The character the shape puts at (row, column), or 0 where it puts none.
  char At(int row, int column) const {
    if (row < top || row > bottom || column < left || column > right)
      return 0;
    if (!ellipse)
      return row == top ? '\xDC' : row == bottom ? '\xDF' : fill;
    const double dx = (column - (left + right) / 2.0) / ((right - left) / 2.0 + 0.5);
    const double dy = (row - (top + bottom) / 2.0) / ((bottom - top) / 2.0 + 0.5);
    const double d = dx * dx + dy * dy;
    if (d > 1)
      return 0;
    return d > 0.85 ? '\xB0' : d > 0.7 ? '\xB1' : d > 0.55 ? '\xB2' : fill;
  }
};

// ANSI art as a drawing program saves it: pictures of 20 to 60 rows of overlapping shapes in
// solid, shaded and half blocks, each in a colour of its own on a background of its own, with
// blank space around them. A row is written cell by cell: a run of one colour is opened by the
// one sequence that changes what differs from the run before, a blank stretch is a cursor move
// forward, and the row ends with CR LF after its last drawn cell.
Stream AnsiArt() {
  std::mt19937 random(2);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  static const char kFills[] = "\xDB\xDB\xDB\xB2\xB1";
  Stream stream;
  while (stream.door.size() < kStreamBytes) {
    const int rows = pick(20, 60);
    std::vector<ArtShape> shapes(pick(4, 9));
    for (ArtShape& shape : shapes) {
      shape.top = pick(1, rows - 2);
      shape.bottom = std::min(rows, shape.top + pick(2, 14));
      shape.left = pick(1, 70);
      shape.right = std::min(79, shape.left + pick(5, 50));
      shape.ellipse = pick(0, 1) == 0;
      shape.attribute = pick(0, 15) | (pick(0, 7) << 4) | (pick(0, 15) == 0 ? 0x80 : 0);
      shape.fill = kFills[pick(0, sizeof kFills - 2)];
    }
    stream.Sequence("\x1B[0m");
    int current = 0x07;
    for (int row = 1; row <= rows; ++row) {
      int gap = 0;
      for (int column = 1; column <= 79; ++column) {
        char character = 0;
        int attribute = 0;
        for (const ArtShape& shape : shapes) {
          if (const char c = shape.At(row, column); c != 0) {
            character = c;
            attribute = shape.attribute;
          }
        }
        if (character == 0) {
          ++gap;
          continue;
        }
        if (gap > 0)
          stream.Sequence(gap == 1 ? "\x1B[C" : "\x1B[" + std::to_string(gap) + "C");
        gap = 0;
        stream.Sequence(ColourChange(current, attribute));
        current = attribute;
        stream.Text(std::string(1, character));
      }
      stream.Sequence("\r\n");
    }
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

// The ratios, from the medians when the runs are repeated.
void PrintRatios(const RatioReporter& reporter) {
  std::printf("\n");
  for (const char* stream : {"mixed", "art", "dense"}) {
    const double ours = reporter.Time(std::string("BM_Emulator/") + stream);
    const double theirs = reporter.Time(std::string("BM_Libvterm/") + stream);
    if (ours > 0 && theirs > 0) {
      // The times are in milliseconds.
      std::printf("%-6s emulator %7.1f MB/s, libvterm %6.1f MB/s: %.1f x libvterm (target 10 x)\n",
                  stream, kStreamBytes / ours / 1e3, kStreamBytes / theirs / 1e3, theirs / ours);
    }
  }
  const double send = reporter.Time("BM_SendText75");
  const double write = reporter.Time("BM_PipeWrite75");
  if (send > 0 && write > 0) {
    std::printf(
        "SendText of 75 characters %.0f ns, write() of 75 bytes to a pipe %.0f ns: %.2f "
        "of a write (target below 1)\n",
        send, write, send / write);
  }
}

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
  scribble::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
