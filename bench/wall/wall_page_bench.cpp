// The first page of the read-wall listing, newest first with dates and a caller's marks, on
// the whole door set up on fakes: a wall of 32,767 entries against one of 60 (target: at most
// 1.5 times). The listing reads only the slots it shows, so the fullest wall's page costs
// what a short one's does.
// Run: build/bench/wall/wall_page_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/door_open.h"
#include "door/session.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "marks/caller_marks.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"
#include "support/ratio_reporter.h"
#include "wall/wall_guard.h"
#include "wall/wall_session.h"
#include "walltools/wall_append.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// A door directory whose MAIN.WAL holds `entries` dated entries, and the caller's mark on it.
std::string MakeWallDirectory(int entries) {
  char pattern[] = "/tmp/scribble-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    std::abort();
  std::string directory = pattern;
  std::vector<WallEntryRecord> records;
  std::vector<std::optional<EntryDate>> dates;
  for (int i = 1; i <= entries; ++i) {
    records.emplace_back("Writer " + std::to_string(i % 97), "Entry " + std::to_string(i));
    dates.push_back(EntryDate{1798894800 + int64_t{i} * 60, 60});
  }
  AppendWallEntries(directory + "/MAIN.WAL", records, dates);
  return directory;
}

// The door on fakes, its wall session reading newest first with dates, for one caller with
// marks.
class PageRig {
 public:
  explicit PageRig(const std::string& directory) {
    if (chdir(directory.c_str()) != 0)
      std::abort();
    session_.UserName = "ANNA GRAFF";
    session_.UserLocation = "Nowhere";
    session_.BaudText = "38400";
    session_.PortText = "1";
    session_.EmulationText = "1";
    session_.MinutesLeftText = "999";
    door_.ConfigureDoor(session_);
    widgets_ = std::make_unique<Widgets>(door_.Output(), door_.Input());
    WallSettings settings;
    settings.reading = ReadingOrder::Newest;
    settings.dates = true;
    wall_ = std::make_unique<WallSession>(door_.Output(), *widgets_, door_.Clock(), clock_,
                                          session_.UserName, guard_, log_, nullptr, nullptr,
                                          settings, &marks_);
    // The caller has been here before: the mark is made, and nothing is new.
    kit_.QueueInput("q");
    wall_->ShowTitleScreen();
    kit_.TakeSent();
  }

  // The listing's first page, left at its pause with Q.
  void FirstPage() {
    kit_.QueueInput("q");
    wall_->ReadWall();
    benchmark::DoNotOptimize(kit_.TakeSent());
  }

 private:
  FakeSerialKit kit_;
  TextScreen screen_;
  NoDisplay display_;
  ScriptedKeyboard keyboard_;
  ManualTickClock clock_{1000};
  Door door_{kit_, screen_, display_, keyboard_, clock_};
  Session session_;
  WallGuard guard_;
  NoActivityLog log_;
  CallerMarks marks_{"ANNA GRAFF"};
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<WallSession> wall_;
};

void FirstPage(benchmark::State& state, const std::string& directory) {
  PageRig rig(directory);
  for (auto _ : state)
    rig.FirstPage();
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  const std::string full = MakeWallDirectory(kMaxRecordNumber);
  const std::string short_wall = MakeWallDirectory(60);
  benchmark::RegisterBenchmark("FirstPageOf32767", FirstPage, full)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FirstPageOf60", FirstPage, short_wall)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double large = reporter.Time("FirstPageOf32767");
  const double small = reporter.Time("FirstPageOf60");
  if (large > 0 && small > 0) {
    std::printf(
        "\nfirst page, newest first with dates and marks: %.1f us of 32,767 entries, %.1f us "
        "of 60, ratio %.2f (target: at most 1.5)\n",
        large, small, large / small);
  }
  std::filesystem::remove_all(full);
  std::filesystem::remove_all(short_wall);
  return 0;
}
