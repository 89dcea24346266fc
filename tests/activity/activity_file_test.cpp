/*
 * Tests the activity log against real files in a temporary directory: line format, reopening after
 * a rename or removal, failure to open or write, and several processes appending at once. The
 * fixture supplies a clock that tests move by hand through now_ and gathers the log's messages in
 * notes_. The last test uses neither: forked children build their own logs, and the parent reads
 * the shared file once they have exited.
 */
#include "activity/activity_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace scribble {
namespace {

using testing::TempDir;

// 2026-12-25T05:04:10+01:00.
constexpr std::time_t kChristmasMorning = 1798175050 - 3600;

class ActivityFileTest : public ::testing::Test {
 protected:
  ActivityFileTest() {
    // POSIX zone signs run backwards: CET-1 is one hour ahead of UTC, printed as +01:00, with no
    // summer time.
    setenv("TZ", "CET-1", 1);
    tzset();
  }

  // A log at `path` whose clock reads `now_`, telling its notes to `notes_`.
  ActivityFile Log(const std::string& path) {
    // Both lambdas hold the fixture's address, so a change to now_ shows in the next line logged.
    return ActivityFile(
        path, [this](std::string_view note) { notes_.emplace_back(note); },
        [this] { return now_; });
  }

  TempDir dir_;
  std::time_t now_ = kChristmasMorning;
  std::vector<std::string> notes_;
};

TEST_F(ActivityFileTest, EachEventIsALineWithTheTimeNodeAndCaller) {
  ActivityFile log = Log(dir_.File("SCRIBBLE.LOG"));
  log.Note("door start");
  // The control byte must come out as the four characters \x01 and the name's quotes escaped,
  // while quotes in a note's own text stay bare.
  log.SetCaller("3", "Anna \x01 \"Graff\"");
  log.Note("wall read \"MAIN.WAL\"");
  now_ += 61;
  log.SetCaller("", "Bob");
  log.Note("exit");
  EXPECT_EQ(dir_.Read("SCRIBBLE.LOG"),
            "2026-12-25T05:04:10+01:00 - \"\" door start\n"
            "2026-12-25T05:04:10+01:00 3 \"Anna \\x01 \\\"Graff\\\"\" wall read \"MAIN.WAL\"\n"
            "2026-12-25T05:05:11+01:00 - \"Bob\" exit\n");
  EXPECT_TRUE(notes_.empty());
}

// logrotate renames the log (or removes it); the next second's lines go to a new file of the
// old name, and nothing is lost on the way.
TEST_F(ActivityFileTest, ALogRenamedAwayIsOpenedAgainByName) {
  ActivityFile log = Log(dir_.File("SCRIBBLE.LOG"));
  log.Note("one");
  ASSERT_EQ(std::rename(dir_.File("SCRIBBLE.LOG").c_str(), dir_.File("SCRIBBLE.LOG.1").c_str()), 0);
  // Still the same second, so this line follows the open descriptor into the renamed file.
  log.Note("two");
  now_ += 1;
  log.Note("three");
  ASSERT_EQ(unlink(dir_.File("SCRIBBLE.LOG").c_str()), 0);
  now_ += 1;
  log.Note("four");
  EXPECT_EQ(dir_.Read("SCRIBBLE.LOG.1"),
            "2026-12-25T05:04:10+01:00 - \"\" one\n2026-12-25T05:04:10+01:00 - \"\" two\n");
  EXPECT_EQ(dir_.Read("SCRIBBLE.LOG"), "2026-12-25T05:04:12+01:00 - \"\" four\n");
  EXPECT_TRUE(notes_.empty());
}

TEST_F(ActivityFileTest, ALogThatCannotBeWrittenIsToldOnceAndStopsNothing) {
  {
    ActivityFile log = Log(dir_.File("missing/SCRIBBLE.LOG"));
    // Each pass falls in a new second, yet only one message may result.
    for (int i = 0; i < 3; ++i) {
      log.Note("lost");
      now_ += 1;
    }
  }
  {
    // This device opens normally but fails writes with ENOSPC, which reaches the write error
    // rather than the open error.
    ActivityFile log = Log("/dev/full");
    log.Note("lost");
    log.Note("lost again");
  }
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "cannot open the activity log " + dir_.File("missing/SCRIBBLE.LOG") +
                            ": No such file or directory; going on without it",
                        "cannot write the activity log /dev/full: No space left on device; going "
                        "on without it"}));
}

// Nodes log at once, each with its own descriptor: every line arrives whole.
TEST_F(ActivityFileTest, LinesOfNodesLoggingAtOnceNeverMix) {
  constexpr int kNodes = 4;
  constexpr int kLines = 2000;
  const std::string path = dir_.File("SCRIBBLE.LOG");
  const std::string filler(150, 'x');
  std::vector<pid_t> children;
  for (int node = 1; node <= kNodes; ++node) {
    const pid_t pid = fork();
    if (pid == 0) {
      ActivityFile log(path, nullptr);
      log.SetCaller(std::to_string(node), "Node " + std::to_string(node));
      for (int i = 0; i < kLines; ++i)
        log.Note("line " + std::to_string(i) + " " + filler);
      // Skips destructors and exit handlers, so the child cannot run the parent's test cleanup;
      // its lines must already be written.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(dir_.Read("SCRIBBLE.LOG"));
  std::map<std::string, int> seen;
  std::string line;
  while (std::getline(lines, line)) {
    // The time is the file's own; the rest must be one of the lines written.
    ASSERT_GT(line.size(), 26u) << line;
    // The 25-character time and a space make 26, so the key starts at the node.
    ++seen[line.substr(26)];
  }
  ASSERT_EQ(seen.size(), size_t{kNodes * kLines});
  for (int node = 1; node <= kNodes; ++node) {
    for (int i = 0; i < kLines; i += 499) {
      const std::string expected = std::to_string(node) + " \"Node " + std::to_string(node) +
                                   "\" line " + std::to_string(i) + " " + filler;
      EXPECT_EQ(seen[expected], 1) << expected;
    }
  }
}

}  // namespace
}  // namespace scribble
