// scribset's changes of a full wall (32,767 entries, 4 MiB) against one cp of the file to a
// new file, each run as its program, side by side: `keep --last 100` and `delete` of three
// entries, with the median of several runs and the ratio (target: at most 3). The change
// includes what cp leaves out: syncing the new file and the directory, keeping the old one as
// .BAK, and the wall's dates file.
// Run: build/bench/walltools/walltools_bench [RUNS] [DIRECTORY]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/record_file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string FullWall() {
  std::string content;
  for (int i = 1; i <= scribble::kMaxRecordNumber; ++i) {
    content.resize(static_cast<size_t>(i - 1) * scribble::kRecordSlotSize, '\0');
    const scribble::WallEntryRecord entry("Writer " + std::to_string(i % 97),
                                          "Entry " + std::to_string(i));
    content.append(entry.bytes.begin(), entry.bytes.end());
  }
  return content;
}

// The wall as the door leaves it: every append synced, so the file is on the disk.
void WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fdatasync(fd) != 0) {
    std::abort();
  }
  close(fd);
}

// Runs the program in `directory` with its output thrown away; the seconds it took.
double Run(const std::string& directory, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string directory;
  if (argc > 2) {
    directory = argv[2];
  } else {
    char pattern[] = "/tmp/scribble-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return 1;
    directory = pattern;
  }
  const std::string wall = FullWall();
  const std::string path = directory + "/MAIN.WAL";
  const std::string scribset = SCRIBSET_PATH;

  std::vector<double> copies, keeps, deletes;
  for (int i = 0; i < runs; ++i) {
    WriteFile(path, wall);
    // A sysop's copy makes a new file: cp onto one already there costs more, truncating it.
    std::filesystem::remove(directory + "/COPY.WAL");
    copies.push_back(Run(directory, {"cp", "MAIN.WAL", "COPY.WAL"}));
    keeps.push_back(Run(directory, {scribset, "--log", "-", "keep", "MAIN", "--last", "100"}));
    WriteFile(path, wall);
    deletes.push_back(Run(directory, {scribset, "--log", "-", "delete", "MAIN", "1", "16384",
                                      std::to_string(scribble::kMaxRecordNumber)}));
  }
  const double copy = Median(copies);
  std::printf("full wall of %d entries (%zu bytes), median of %d runs, in %s:\n",
              scribble::kMaxRecordNumber, wall.size(), runs, directory.c_str());
  std::printf("  cp                     %8.2f ms\n", copy * 1e3);
  std::printf("  scribset keep --last 100 %6.2f ms, ratio %.2f (target: at most 3)\n",
              Median(keeps) * 1e3, Median(keeps) / copy);
  std::printf("  scribset delete (3)    %8.2f ms, ratio %.2f (target: at most 3)\n",
              Median(deletes) * 1e3, Median(deletes) / copy);
  if (argc <= 2)
    std::filesystem::remove_all(directory);
  return 0;
}
