// The activity log of real calls: the lines of a whole call, the log rotated under a running
// door, and a log that cannot be written, which the call never notices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::DoorProcess;
using testing::DoorStart;
using testing::kDoorTimeout;
using testing::kMainMenuShown;
using testing::ReadWall;
using testing::TempDir;
using testing::WatchedDoor;
using testing::WriteLine;
using testing::WriteOutcome;

// Events() matches this against the whole text before the first space, so a time ending in Z, or
// with fractions of a second, does not pass.
const std::regex kLocalTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

// The log's lines without their times, each time checked for its form.
std::vector<std::string> Events(const TempDir& dir, const std::string& name = "SCRIBBLE.LOG") {
  // A log that does not exist yet counts as empty, so LogEndsWith() can start polling before the
  // door has created it.
  const std::string text = std::filesystem::exists(dir.File(name)) ? dir.Read(name) : "";
  // LogEndsWith() comes through here while the door is running, so a line caught half written
  // fails the test as well.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  std::vector<std::string> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    EXPECT_TRUE(std::regex_match(line.substr(0, space), kLocalTime)) << line;
    // A line without a space is kept whole, so it still shows up when the events are compared.
    events.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return events;
}

// Waits until the log's last line is `event`: the door has got that far.
bool LogEndsWith(const TempDir& dir, const std::string& event) {
  const auto deadline = std::chrono::steady_clock::now() + kDoorTimeout;
  for (;;) {
    const std::vector<std::string> events = Events(dir);
    // Only the last line counts. An event followed by another between two polls would be missed,
    // so a test waits for one event before it causes the next.
    if (!events.empty() && events.back() == event)
      return true;
    // Checked after the log has been read, so the log is looked at least once.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ActivityLogEndToEnd, TheLinesOfAWholeCall) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  // The directory holds the file name padded with blanks, "ART     .WAL"; the log is expected to
  // show it as "ART.WAL".
  dir.Write("WALLS.DAT", testing::WallDirectoryBytes({{"Art Wall", "ART     .WAL"}}));
  WatchedDoor door(dir.Path(), {"DORINFO1.DEF"});
  Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
  ASSERT_EQ(WriteLine(caller, "Hello \"all\""), WriteOutcome::Done);
  ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
  ASSERT_TRUE(ReadWall(caller));
  caller.Send("g");
  ASSERT_TRUE(caller.WaitFor("Art Wall"));
  caller.Send("1");
  ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
  const std::string prefix = "1 \"Anna Graff\" ";
  // Escape and a character is how a terminal sends Alt with that key. Sysop and caller type on
  // separate lines, so waiting for each event in the log keeps the order fixed: given, taken, then
  // the caller's q.
  door.Sysop().Send("\x1B=");
  ASSERT_TRUE(LogEndsWith(dir, prefix + "minute given"));
  door.Sysop().Send("\x1B-");
  ASSERT_TRUE(LogEndsWith(dir, prefix + "minute taken"));
  caller.Send("q");
  ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
  caller.ReadToEnd();
  EXPECT_EQ(door.Sysop().Wait(), 0);

  const std::vector<std::string> events = Events(dir);
  ASSERT_FALSE(events.empty());
  // Compared by its beginning only, because the line goes on with a socket number the test does
  // not know.
  EXPECT_TRUE(events[0].starts_with(prefix + "door start, DORINFOx.DEF, socket ")) << events[0];
  // The rest must match exactly, so an extra, missing or misplaced event fails. The quotes the
  // caller typed stand in the log with a backslash before each.
  EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
            (std::vector<std::string>{
                prefix + "wall written \"MAIN.WAL\" 1 \"Hello \\\"all\\\"\"",
                prefix + "wall read \"MAIN.WAL\"",
                prefix + "wall chosen \"ART.WAL\" \"Art Wall\"",
                prefix + "minute given",
                prefix + "minute taken",
                prefix + "exit",
            }));
}

TEST(ActivityLogEndToEnd, ACallerWhoHangsUpIsCarrierLost) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"}, testing::CallerWire::Socket);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  door.caller->Hangup();
  // Losing the caller is a normal end for the door: exit code 0, and an exit line after the
  // carrier's.
  EXPECT_EQ(door.Wait(), 0);
  const std::vector<std::string> events = Events(dir);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "1 \"Anna Graff\" carrier lost");
  EXPECT_EQ(events[2], "1 \"Anna Graff\" exit");
}

// A call out of time is hung up where the door can drop the line; on standard input and
// output the BBS keeps the caller, who is only sent back, and the log says which.
TEST(ActivityLogEndToEnd, TheLogSaysWhetherTheCallerWasHungUpOrSentBack) {
  std::string no_minutes = CallerDropFile();
  // The line breaks on both sides make sure a whole line "45" is replaced, not digits inside
  // another; the 6 is CR LF, two digits, CR LF. If the fixture had no such line, replace() would
  // throw.
  no_minutes.replace(no_minutes.rfind("\r\n45\r\n"), 6, "\r\n0\r\n");
  const struct {
    testing::CallerWire wire;
    std::string ending;
  } cases[] = {{testing::CallerWire::Socket, "hang-up"}, {testing::CallerWire::Pipes, "sent back"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    TempDir dir;
    dir.Write("DORINFO1.DEF", no_minutes);
    DoorProcess door(dir.Path(), {"DORINFO1.DEF"}, c.wire);
    // Nothing is typed: with 0 minutes the door ends the call by itself.
    EXPECT_EQ(door.Wait(), 0);
    std::vector<std::string> events = Events(dir);
    ASSERT_FALSE(events.empty());
    // The start line is dropped, leaving the three events that tell how the call ended.
    events.erase(events.begin());
    EXPECT_EQ(events,
              (std::vector<std::string>{"1 \"Anna Graff\" time up", "1 \"Anna Graff\" " + c.ending,
                                        "1 \"Anna Graff\" exit"}));
  }
}

// logrotate renames the log while a caller is on: the door's lines go on in a new
// SCRIBBLE.LOG, and every line is in one file or the other, whole.
TEST(ActivityLogEndToEnd, TheLogRotatedUnderARunningDoor) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  ASSERT_TRUE(ReadWall(*door.caller));
  // A rename keeps the same file under its new name, so a door that still has it open goes on
  // writing to SCRIBBLE.LOG.1.
  ASSERT_EQ(std::rename(dir.File("SCRIBBLE.LOG").c_str(), dir.File("SCRIBBLE.LOG.1").c_str()), 0);
  int reads = 1;
  const auto deadline = std::chrono::steady_clock::now() + kDoorTimeout;
  // The new log appears only once the door writes there, so walls are read until it does. Each
  // read is counted for the sums below.
  while (!std::filesystem::exists(dir.File("SCRIBBLE.LOG"))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    ASSERT_TRUE(ReadWall(*door.caller));
    ++reads;
  }
  door.caller->Send("q");
  EXPECT_TRUE(door.caller->WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);

  const std::vector<std::string> before = Events(dir, "SCRIBBLE.LOG.1");
  const std::vector<std::string> after = Events(dir);
  // At least the start and the first read, which came before the rename.
  ASSERT_GE(before.size(), 2u);
  ASSERT_GE(after.size(), 2u);
  EXPECT_NE(before[0].find("door start"), std::string::npos);
  EXPECT_EQ(after.back(), "1 \"Anna Graff\" exit");
  int read_lines = 0;
  for (const auto* events : {&before, &after}) {
    for (const std::string& event : *events)
      read_lines += event == "1 \"Anna Graff\" wall read \"MAIN.WAL\"" ? 1 : 0;
  }
  EXPECT_EQ(read_lines, reads);
  // The 2 are the start and the exit. With two reads, one on each side of the rename, each file
  // has 2 lines: 4 in all, or 2 + 2. A lost or doubled line breaks the sum.
  EXPECT_EQ(before.size() + after.size(), size_t(reads) + 2);
}

TEST(ActivityLogEndToEnd, ALogThatCannotBeWrittenNeverStopsTheDoor) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorStart start;
  start.directory = dir.Path();
  // The directory "missing" is never created, so opening the log fails.
  start.args = {"--log", dir.File("missing/SCRIBBLE.LOG"), "DORINFO1.DEF"};
  start.error_file = dir.File("errors");
  DoorProcess door(start);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  ASSERT_EQ(WriteLine(*door.caller, "Still written"), WriteOutcome::Done);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  door.caller->Send("q");
  EXPECT_TRUE(door.caller->WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
  // The whole error output is compared, so the complaint may come only once, however many events
  // follow.
  EXPECT_EQ(dir.Read("errors"), "scribbler: cannot open the activity log " +
                                    dir.File("missing/SCRIBBLE.LOG") +
                                    ": No such file or directory; going on without it\n");
  // Exactly one record long: the entry was stored although nothing could be logged.
  EXPECT_EQ(dir.Read("MAIN.WAL").size(), size_t{WallEntryRecord::kSize});

  // --log - keeps no log at all.
  DoorProcess quiet(dir.Path(), {"--log", "-", "DORINFO1.DEF"});
  ASSERT_TRUE(quiet.caller->WaitFor(kMainMenuShown));
  quiet.caller->Send("q");
  EXPECT_EQ(quiet.Wait(), 0);
  // Both doors ran in this directory, so this also shows that the first did not fall back to the
  // default log.
  EXPECT_FALSE(std::filesystem::exists(dir.File("SCRIBBLE.LOG")));
}

}  // namespace
}  // namespace scribble
