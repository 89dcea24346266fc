#include "marks/caller_marks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/wall_dir.h"

namespace scribble {
namespace {

constexpr int64_t kToday = 20820;

class CallerMarksTest : public testing::InWallDirectory {};

TEST_F(CallerMarksTest, EachCallerHasAMarkForEachWallThatOnlyMovesOn) {
  CallerMarks anna("Anna Graff", kCallerMarksFile, kToday);
  EXPECT_EQ(anna.Seen("MAIN.WAL"), std::nullopt);
  anna.MarkSeen("MAIN.WAL", 100);
  anna.MarkSeen("ART.WAL", 7);
  EXPECT_EQ(anna.Seen("main.wal"), 100u);
  EXPECT_EQ(anna.Seen("ART.WAL"), 7u);
  anna.MarkSeen("MAIN.WAL", 90);
  EXPECT_EQ(anna.Seen("MAIN.WAL"), 100u) << "a mark never moves back";
  anna.MarkSeen("MAIN.WAL", 120);
  EXPECT_EQ(anna.Seen("MAIN.WAL"), 120u);

  // The name as the drop file gives it, folded as BANNED.TXT folds names: CP437's own letter
  // pairs too (here Ä and ä).
  EXPECT_EQ(CallerMarks("  ANNA graff ", kCallerMarksFile, kToday).Seen("MAIN.WAL"), 120u);
  CallerMarks(
      "\x8E"
      "rger",
      kCallerMarksFile, kToday)
      .MarkSeen("MAIN.WAL", 5);
  EXPECT_EQ(CallerMarks("\x84"
                        "RGER",
                        kCallerMarksFile, kToday)
                .Seen("MAIN.WAL"),
            5u);
  EXPECT_EQ(CallerMarks("Bob", kCallerMarksFile, kToday).Seen("MAIN.WAL"), std::nullopt);
}

// A caller not seen for a year is forgotten when room is wanted: the file never grows past
// its bound, and its newest callers keep their marks.
TEST_F(CallerMarksTest, TheFileIsBoundedAndCallersNotSeenForAYearGoFirst) {
  CallerMarks("Old Timer", kCallerMarksFile, kToday - 400).MarkSeen("MAIN.WAL", 1);
  CallerMarks("Regular", kCallerMarksFile, kToday - 10).MarkSeen("MAIN.WAL", 2);
  CallerMarks("Newcomer", kCallerMarksFile, kToday).MarkSeen("MAIN.WAL", 3);
  struct stat info {};
  ASSERT_EQ(stat(kCallerMarksFile, &info), 0);
  // The newcomer took the old timer's place.
  EXPECT_EQ(info.st_size, 3 * 64);
  EXPECT_EQ(CallerMarks("Old Timer", kCallerMarksFile, kToday).Seen("MAIN.WAL"), std::nullopt);
  EXPECT_EQ(CallerMarks("Regular", kCallerMarksFile, kToday).Seen("MAIN.WAL"), 2u);
  EXPECT_EQ(CallerMarks("Newcomer", kCallerMarksFile, kToday).Seen("MAIN.WAL"), 3u);

  // At its bound, the caller seen longest ago gives way, whenever that was.
  for (const char* caller : {"Fourth", "Fifth"})
    CallerMarks(caller, kCallerMarksFile, kToday, 3).MarkSeen("MAIN.WAL", 4);
  ASSERT_EQ(stat(kCallerMarksFile, &info), 0);
  EXPECT_EQ(info.st_size, 4 * 64);
  EXPECT_EQ(CallerMarks("Regular", kCallerMarksFile, kToday).Seen("MAIN.WAL"), std::nullopt);
  EXPECT_EQ(CallerMarks("Fifth", kCallerMarksFile, kToday).Seen("MAIN.WAL"), 4u);
}

// Doors on many nodes mark at once: the lock keeps every mark.
TEST_F(CallerMarksTest, ManyNodesMarkAtOnceWithoutLosingAMark) {
  constexpr int kNodes = 6;
  constexpr int kCallersEach = 40;
  std::vector<pid_t> nodes;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int caller = 0; caller < kCallersEach; ++caller) {
        CallerMarks marks("Node " + std::to_string(node) + " caller " + std::to_string(caller),
                          kCallerMarksFile, kToday);
        marks.MarkSeen("MAIN.WAL", static_cast<uint64_t>(caller) + 1);
      }
      _exit(0);
    }
    nodes.push_back(pid);
  }
  for (const pid_t pid : nodes)
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  for (int node = 0; node < kNodes; ++node) {
    for (int caller = 0; caller < kCallersEach; ++caller) {
      CallerMarks marks("Node " + std::to_string(node) + " caller " + std::to_string(caller),
                        kCallerMarksFile, kToday);
      EXPECT_EQ(marks.Seen("MAIN.WAL"), static_cast<uint64_t>(caller) + 1) << node << " " << caller;
    }
  }
}

}  // namespace
}  // namespace scribble
