// scribset's changes of a full wall (32,767 entries, 4 MiB) against one cp of the file to a
// new file, each run as its program, side by side: `keep --last 100` and `delete` of three
// entries, with the median of several runs and the ratio (target: at most 3), for a wall
// with its dates file (as this door keeps it) and one without (an older door's, whose first
// change makes the file). The change includes what cp leaves out: syncing the new file and
// the directory, keeping the old one as .BAK, and the wall's dates file. Then `show --last
// 100` of the full wall against the same of a wall of 1,000 (target: at most 1.5).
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
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "support/run_figures.h"
#include "walltools/wall_append.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using scribble::Median;

std::vector<scribble::WallEntryRecord> Entries(int count) {
  std::vector<scribble::WallEntryRecord> entries;
  for (int i = 1; i <= count; ++i)
    entries.emplace_back("Writer " + std::to_string(i % 97), "Entry " + std::to_string(i));
  return entries;
}

std::string WallBytes(const std::vector<scribble::WallEntryRecord>& entries) {
  std::string content;
  for (size_t i = 0; i < entries.size(); ++i) {
    content.resize(i * scribble::kRecordSlotSize, '\0');
    content.append(entries[i].bytes.begin(), entries[i].bytes.end());
  }
  return content;
}

// The dates file the door keeps beside a wall of `entries`, made by its appends.
std::string DatesBytes(const std::string& directory,
                       const std::vector<scribble::WallEntryRecord>& entries) {
  const std::string path = directory + "/DATED.WAL";
  std::vector<std::optional<scribble::EntryDate>> dates(entries.size(),
                                                        scribble::EntryDate{1798894800, 60});
  scribble::AppendWallEntries(path, entries, dates);
  std::ifstream file(path + ".DATES", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".DATES");
  return bytes;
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

// Runs of the changes against cp, with or without the dates file.
struct ChangeFigures {
  double copy, keep, del;
};

ChangeFigures Changes(const std::string& directory, const std::string& wall,
                      const std::string& dates, int runs) {
  const std::string path = directory + "/MAIN.WAL";
  const std::string scribset = SCRIBSET_PATH;
  const auto fresh = [&] {
    WriteFile(path, wall);
    std::filesystem::remove(path + ".DATES");
    if (!dates.empty())
      WriteFile(path + ".DATES", dates);
  };
  std::vector<double> copies, keeps, deletes;
  for (int i = 0; i < runs; ++i) {
    fresh();
    // A sysop's copy makes a new file: cp onto one already there costs more, truncating it.
    std::filesystem::remove(directory + "/COPY.WAL");
    copies.push_back(Run(directory, {"cp", "MAIN.WAL", "COPY.WAL"}));
    keeps.push_back(Run(directory, {scribset, "--log", "-", "keep", "MAIN", "--last", "100"}));
    fresh();
    deletes.push_back(Run(directory, {scribset, "--log", "-", "delete", "MAIN", "1", "16384",
                                      std::to_string(scribble::kMaxRecordNumber)}));
  }
  return {Median(copies), Median(keeps), Median(deletes)};
}

void PrintChanges(const char* what, const ChangeFigures& f) {
  std::printf("  %s:\n", what);
  std::printf("    cp to a new file         %8.2f ms\n", f.copy * 1e3);
  std::printf("    scribset keep --last 100 %8.2f ms, ratio %.2f (target: at most 3)\n",
              f.keep * 1e3, f.keep / f.copy);
  std::printf("    scribset delete (3)      %8.2f ms, ratio %.2f (target: at most 3)\n",
              f.del * 1e3, f.del / f.copy);
}

double ShowLast(const std::string& directory, int runs) {
  std::vector<double> shows;
  shows.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i)
    shows.push_back(Run(directory, {SCRIBSET_PATH, "--log", "-", "show", "MAIN", "--last", "100"}));
  return Median(shows);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string directory = scribble::BenchDirectory(argc > 2 ? argv[2] : nullptr);
  if (directory.empty())
    return 1;
  const std::vector<scribble::WallEntryRecord> entries = Entries(scribble::kMaxRecordNumber);
  const std::string wall = WallBytes(entries);
  const std::string dates = DatesBytes(directory, entries);
  std::printf("full wall of %d entries (%zu bytes), median of %d runs, in %s:\n",
              scribble::kMaxRecordNumber, wall.size(), runs, directory.c_str());
  PrintChanges("with its dates file", Changes(directory, wall, dates, runs));
  PrintChanges("without one (an older door's wall)", Changes(directory, wall, "", runs));

  WriteFile(directory + "/MAIN.WAL", wall);
  const std::string small = directory + "/small";
  std::filesystem::create_directory(small);
  WriteFile(small + "/MAIN.WAL", WallBytes(Entries(1000)));
  const double show_full = ShowLast(directory, runs);
  const double show_small = ShowLast(small, runs);
  std::printf(
      "  scribset show --last 100: %.2f ms of %d entries, %.2f ms of 1000, ratio %.2f "
      "(target: at most 1.5)\n",
      show_full * 1e3, scribble::kMaxRecordNumber, show_small * 1e3, show_full / show_small);
  if (argc <= 2)
    std::filesystem::remove_all(directory);
  return 0;
}
