// The web files of a 1,000-entry wall, its page, feed and JSON and the index of the walls,
// each written and renamed into place as a change of the wall writes them, against
// `scribset show --json` of the same wall (its listing read and written out, here to
// /dev/null); prints both and their ratio (target: at most 3). The door's directory is made
// in DIRECTORY (default /tmp): the export's cost is the file system's making and dropping of
// files, which differs from one file system to another.
// Run: build/bench/export/export_bench --benchmark_repetitions=5 [DIRECTORY]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/wall_export.h"
#include "platform/activity_log.h"
#include "records/record_file.h"
#include "support/ratio_reporter.h"
#include "tools/scribset/wall_commands.h"

namespace scribble {
namespace {

constexpr int kEntries = 1000;

// A wall as the door leaves it: entries of a usual length in their slots.
void WriteWall(const std::string& path) {
  std::string bytes;
  for (int i = 1; i <= kEntries; ++i) {
    bytes.resize(static_cast<size_t>(i - 1) * kRecordSlotSize, '\0');
    const WallEntryRecord entry("Writer " + std::to_string(i % 97),
                                "Line " + std::to_string(i) + " of graffiti, of a usual length");
    bytes.append(entry.bytes.begin(), entry.bytes.end());
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

void ExportWall(benchmark::State& state) {
  const WallExport exporter({.directory = "web", .board_name = "Board", .page_entries = 200});
  for (auto _ : state)
    exporter.ExportWall("MAIN.WAL");
}

void ShowJson(benchmark::State& state) {
  std::ofstream null("/dev/null");
  std::ostringstream err;
  NoActivityLog log;
  const ScribsetArguments arguments = ParseScribsetArguments({"show", "main", "--json"});
  for (auto _ : state) {
    if (RunWallCommand(arguments, {.out = null, .err = err, .utf8_terminal = true}, log) != 0)
      std::abort();
  }
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  benchmark::Initialize(&argc, argv);
  std::string pattern = std::string(argc > 1 ? argv[1] : "/tmp") + "/scribble-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
    return 1;
  const std::string directory = pattern;
  WriteWall("MAIN.WAL");
  std::filesystem::create_directory("web");
  // The anchor first: what a loop leaves of the allocator's heap changes when it gives memory
  // back to the system, so each is measured in the state it would find in a process of its own.
  benchmark::RegisterBenchmark("ShowJson", ShowJson);
  benchmark::RegisterBenchmark("ExportWall", ExportWall);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double exported = reporter.Time("ExportWall");
  const double shown = reporter.Time("ShowJson");
  if (exported > 0 && shown > 0) {
    std::printf(
        "\nweb files of a %d-entry wall %.0f us, scribset show --json of it %.0f us, ratio %.2f "
        "(target: at most 3)\n",
        kEntries, exported / 1000, shown / 1000, exported / shown);
    std::printf("(in %s)\n", directory.c_str());
  }
  std::filesystem::remove_all(directory);
  return 0;
}
