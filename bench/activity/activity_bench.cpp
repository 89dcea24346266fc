// One activity log line (the time, node and caller put in front, one write(2) with
// O_APPEND) against one plain write(2) of the same line to a file opened the same way; prints
// both and their ratio (target: at most 1).
// Run: build/bench/activity/activity_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "activity/activity_file.h"
#include "support/ratio_reporter.h"

namespace scribble {
namespace {

const std::string kEvent =
    "wall written \"MAIN.WAL\" 1234 \"A line of graffiti of a usual length\"";

void LogLine(benchmark::State& state, const std::string& path) {
  ActivityFile log(path, [](std::string_view) { std::abort(); });
  log.SetCaller("1", "Anna Graff");
  for (auto _ : state)
    log.Note(kEvent);
}

void WriteLine(benchmark::State& state, const std::string& path) {
  const std::string line = "2026-12-25T05:04:10+01:00 1 \"Anna Graff\" " + kEvent + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    std::abort();
  for (auto _ : state) {
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::abort();
  }
  close(fd);
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  char pattern[] = "/tmp/scribble-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const std::string directory = pattern;
  benchmark::RegisterBenchmark("LogLine", LogLine, directory + "/SCRIBBLE.LOG");
  benchmark::RegisterBenchmark("WriteLine", WriteLine, directory + "/PLAIN.LOG");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double logged = reporter.Time("LogLine");
  const double written = reporter.Time("WriteLine");
  if (logged > 0 && written > 0) {
    std::printf("\nlog line %.0f ns, one write(2) of it %.0f ns, ratio %.2f (target: at most 1)\n",
                logged, written, logged / written);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
