// An append to a wall that keeps its newest 1,000 and is at its limit, against a plain append
// to a wall of 1,000 without Keep, each the door's one way of appending (dates file, syncs),
// amortised over 1,000 appends: the trims come in batches, so the Keep costs a fraction of
// the append (target: at most 3 times). Prints the median of the runs.
// Run: build/bench/walltools/wall_append_bench [RUNS] [DIRECTORY]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_figures.h"
#include "walltools/wall_append.h"

namespace {

using Clock = std::chrono::steady_clock;
using scribble::AppendWallEntries;
using scribble::AppendWallEntry;
using scribble::EntryDate;
using scribble::Median;
using scribble::WallAppendOptions;
using scribble::WallEntryRecord;

constexpr int kKeep = 1000;
constexpr int kAppends = 1000;

// A wall of `entries`, written the door's way in one batch, with its dates file.
void MakeWall(const std::string& path, int entries) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".DATES");
  std::vector<WallEntryRecord> records;
  std::vector<std::optional<EntryDate>> dates;
  for (int i = 1; i <= entries; ++i) {
    records.emplace_back("Writer " + std::to_string(i % 97), "Entry " + std::to_string(i));
    dates.push_back(EntryDate{1798894800 + int64_t{i} * 60, 60});
  }
  AppendWallEntries(path, records, dates);
}

// The seconds 1,000 appends take, one at a time.
double Appends(const std::string& path, const WallAppendOptions& options) {
  const auto start = Clock::now();
  for (int i = 0; i < kAppends; ++i) {
    AppendWallEntry(path, WallEntryRecord("Caller", "Line " + std::to_string(i)),
                    EntryDate{1798894800 + int64_t{i} * 60, 60}, options);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string directory = scribble::BenchDirectory(argc > 2 ? argv[2] : nullptr);
  if (directory.empty())
    return 1;
  const std::string path = directory + "/MAIN.WAL";
  WallAppendOptions plain;
  WallAppendOptions keep;
  keep.keep = kKeep;
  std::vector<double> plains, keeps;
  for (int run = 0; run < runs; ++run) {
    MakeWall(path, kKeep);
    plains.push_back(Appends(path, plain));
    MakeWall(path, scribble::KeepLimit(kKeep));
    keeps.push_back(Appends(path, keep));
  }
  const double plain_each = Median(plains) / kAppends;
  const double keep_each = Median(keeps) / kAppends;
  std::printf("%d appends, median of %d runs, in %s:\n", kAppends, runs, directory.c_str());
  std::printf("  plain append (wall of %d)                 %8.1f us\n", kKeep, plain_each * 1e6);
  std::printf("  append with Keep %d, wall at its limit %8.1f us, ratio %.2f (target: at most 3)\n",
              kKeep, keep_each * 1e6, keep_each / plain_each);
  if (argc <= 2)
    std::filesystem::remove_all(directory);
  return 0;
}
