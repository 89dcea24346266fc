#pragma once

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace scribble {

// The middle one of a benchmark's runs, which one slow run (another process, the disk) does
// not move.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The directory a benchmark works in: the one its command line gave, else a new one under /tmp;
// empty where none can be made.
inline std::string BenchDirectory(const char* given) {
  if (given != nullptr)
    return given;
  char pattern[] = "/tmp/scribble-bench-XXXXXX";
  return mkdtemp(pattern) == nullptr ? std::string() : std::string(pattern);
}

}  // namespace scribble
