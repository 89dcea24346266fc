// Scanning a wall of 32,000 entries to its end (the append scan and the listing) against one
// plain read() of the whole file, side by side; prints both and their ratio (target: at most
// 3). Run: build/bench/records/records_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "support/ratio_reporter.h"

namespace scribble {
namespace {

// Both the size of the wall written and the figure the scan's end is checked against, so the two
// can't drift apart.
constexpr int kEntries = 32000;

// Record i starts at (i - 1) * kRecordSlotSize, so entry 3 begins two slots in. The resize before
// each append zero-fills the previous slot; the last record gets no such padding, and the file
// ends with its bytes.
std::string MakeWall(const std::string& directory) {
  std::string content;
  for (int i = 1; i <= kEntries; ++i) {
    content.resize(static_cast<size_t>(i - 1) * kRecordSlotSize, '\0');
    const WallEntryRecord entry("Writer " + std::to_string(i % 97), "Entry " + std::to_string(i));
    content.append(entry.bytes.begin(), entry.bytes.end());
  }
  std::string path = directory + "/BIG.WAL";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size())
    std::abort();
  std::fclose(file);
  return path;
}

void ScanToEnd(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // Opened inside the loop, so the open is timed here as it is in ReadWholeFile.
    RecordFile file = OpenRecordFile(path);
    RecordScanner scanner(file);
    WallEntryRecord record;
    while (scanner.ReadNext(record.bytes)) {
    }
    // At the end the scanner's number is one past the last record, 32,001 for 32,000 entries. A
    // scan that stopped early aborts rather than reporting a flattering time.
    if (scanner.RecordNumber() != kEntries + 1)
      std::abort();
    benchmark::DoNotOptimize(record);
  }
}

// The same walk with one ReadRecord (one system call) per record, for comparison.
void ReadRecordByRecord(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    RecordFile file = OpenRecordFile(path);
    WallEntryRecord record;
    int k = 0;
    // The first read comes before any end check, so this walk relies on the wall having at least
    // one record.
    do
      ReadRecord(file, ++k, record.bytes);
    while (!AtEnd(file));
    benchmark::DoNotOptimize(record);
  }
}

void ReadWholeFile(benchmark::State& state, const std::string& path) {
  // Sizing and allocating the buffer stay outside the timed loop.
  const size_t size = std::filesystem::file_size(path);
  std::vector<char> buffer(size);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A short read aborts too, since the baseline must be the whole file in one call.
    if (fd < 0 || read(fd, buffer.data(), size) != static_cast<ssize_t>(size))
      std::abort();
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/scribble-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const std::string directory = pattern;
  const std::string path = MakeWall(directory);

  benchmark::RegisterBenchmark("ScanWallToEnd", ScanToEnd, path)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ReadWholeFile", ReadWholeFile, path)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ReadRecordByRecord", ReadRecordByRecord, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double scan = reporter.Time("ScanWallToEnd");
  const double read_all = reporter.Time("ReadWholeFile");
  // Time gives 0 for a benchmark left out by a command-line filter; no ratio is printed then.
  if (scan > 0 && read_all > 0) {
    std::printf(
        "\nwall of %d entries: scan to end %.1f us, one read() %.1f us, ratio %.2f "
        "(target: at most 3)\n",
        kEntries, scan, read_all, scan / read_all);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
