// The web files of a 1,000-entry wall against `scribset show --json` of the same wall (its
// listing read and written out, here to /dev/null); prints their ratio (target: at most 3).
// ExportWall is what a change of the wall writes: its page, feed and JSON and index.html,
// each written whole and renamed into place. IndexAlone is the export of a name no wall has,
// which writes index.html alone (with the lock and the listing of the walls every export
// takes): the wall's three files are the difference. Each is measured on a wall as an older
// door left it (no dates file) and on one as the door leaves it now, each entry with its date
// and serial (Dated). The door's directories are made in DIRECTORY (default /tmp): the
// export's cost is mostly the file system's making and dropping of files, which differs from
// one file system to another (on an ext4 without a journal, a new file's inode is looked for
// past those dropped in the last seconds, and a loop drops thousands).
// Run: build/bench/export/export_bench --benchmark_repetitions=5 [DIRECTORY]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "export/wall_export.h"
#include "platform/activity_log.h"
#include "records/record_file.h"
#include "support/ratio_reporter.h"
#include "tools/scribset/wall_commands.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

constexpr int kEntries = 1000;
constexpr const char* kPlainDirectory = "plain";
constexpr const char* kDatedDirectory = "dated";
constexpr int kHeldHeapBytes = 64 << 20;
constexpr int64_t kFirstDate = 1798175050;  // 2026-12-25 05:04:10 UTC

WallEntryRecord Entry(int i) {
  return {"Writer " + std::to_string(i % 97),
          "Line " + std::to_string(i) + " of graffiti, of a usual length"};
}

// A wall as an older door left it: entries of a usual length in their slots, no dates file.
void WritePlainWall(const std::string& path) {
  std::string bytes;
  for (int i = 1; i <= kEntries; ++i) {
    bytes.resize(static_cast<size_t>(i - 1) * kRecordSlotSize, '\0');
    const WallEntryRecord entry = Entry(i);
    bytes.append(entry.bytes.begin(), entry.bytes.end());
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same entries appended as the door appends them, each with its date and serial.
void WriteDatedWall(const std::string& path) {
  std::vector<WallEntryRecord> entries;
  std::vector<std::optional<EntryDate>> dates;
  for (int i = 1; i <= kEntries; ++i) {
    entries.push_back(Entry(i));
    dates.push_back(EntryDate{kFirstDate + int64_t{i} * 600, 60});
  }
  AppendWallEntries(path, entries, dates);
}

void InDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) != 0)
    std::abort();
}

void ExportWall(benchmark::State& state, const std::string& directory,
                const std::string& wall_file) {
  InDirectory(directory);
  const WallExport exporter({.directory = "web", .board_name = "Board", .page_entries = 200});
  for (auto _ : state)
    exporter.ExportWall(wall_file);
  InDirectory("..");
}

void ShowJson(benchmark::State& state, const std::string& directory) {
  InDirectory(directory);
  std::ofstream null("/dev/null");
  std::ostringstream err;
  NoActivityLog log;
  const ScribsetArguments arguments = ParseScribsetArguments({"show", "main", "--json"});
  for (auto _ : state) {
    if (RunWallCommand(arguments, {.out = null, .err = err, .utf8_terminal = true}, log) != 0)
      std::abort();
  }
  InDirectory("..");
}

void PrintRatios(const RatioReporter& reporter, const std::string& suffix,
                 const std::string& wall) {
  const double exported = reporter.Time("ExportWall" + suffix);
  const double index = reporter.Time("IndexAlone" + suffix);
  const double shown = reporter.Time("ShowJson" + suffix);
  if (exported <= 0 || shown <= 0 || index <= 0)
    return;
  std::printf(
      "\n%s: scribset show --json %.0f us; its web files and index.html %.0f us, ratio %.2f; "
      "index.html alone %.0f us; the three files %.0f us, ratio %.2f (target: at most 3)\n",
      wall.c_str(), shown / 1000, exported / 1000, exported / shown, index / 1000,
      (exported - index) / 1000, (exported - index) / shown);
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  benchmark::Initialize(&argc, argv);
  // The allocator keeps what is freed: otherwise whether a loop hands its memory back to the
  // system at each pass (and faults it in again at the next) depends on what ran before it,
  // and the figure of show --json more than doubles after some.
  mallopt(M_TRIM_THRESHOLD, kHeldHeapBytes);
  std::string pattern = std::string(argc > 1 ? argv[1] : "/tmp") + "/scribble-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
    return 1;
  const std::string directory = pattern;
  for (const char* door : {kPlainDirectory, kDatedDirectory}) {
    std::filesystem::create_directories(std::string(door) + "/web");
    InDirectory(door);
    if (door == std::string(kPlainDirectory))
      WritePlainWall("MAIN.WAL");
    else
      WriteDatedWall("MAIN.WAL");
    InDirectory("..");
  }
  // Each anchor first, before the export's loop has changed the heap.
  for (const auto& [suffix, door] : {std::pair{"", kPlainDirectory}, {"Dated", kDatedDirectory}}) {
    const std::string name(suffix);
    const std::string in(door);
    benchmark::RegisterBenchmark(("ShowJson" + name).c_str(), ShowJson, in);
    benchmark::RegisterBenchmark(("ExportWall" + name).c_str(), ExportWall, in, "MAIN.WAL");
    benchmark::RegisterBenchmark(("IndexAlone" + name).c_str(), ExportWall, in, "NO-WALL.WAL");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatios(reporter, "", "A 1000-entry wall without dates");
  PrintRatios(reporter, "Dated", "A 1000-entry wall with dates");
  std::printf("(in %s)\n", directory.c_str());
  std::filesystem::remove_all(directory);
  return 0;
}
