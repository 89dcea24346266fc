#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace scribble {

// The console report as usual, keeping each benchmark's real time per iteration (in the
// run's own unit) so that a benchmark can print the ratio of two after its figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      real_time_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The median when the runs were repeated, else the one run; 0 for a name not run.
  double Time(const std::string& name) const {
    for (const std::string& key : {name + "_median", name}) {
      if (const auto it = real_time_.find(key); it != real_time_.end())
        return it->second;
    }
    return 0;
  }

 private:
  std::map<std::string, double> real_time_;
};

}  // namespace scribble
