// The caller hangs up in the middle of a screen, on every kind of line: the door notices the
// lost carrier wherever it is, leaves with exit code 0, writes nothing, and gives the sysop's
// terminal back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::CallerWire;
using testing::DoorProcess;
using testing::kMainMenuShown;
using testing::NewTerminalModes;
using testing::NumberedEntries;
using testing::TempDir;
using testing::WallFileBytes;
using testing::WallFileIsWhole;
using testing::WatchedDoor;

// Enough entries that a listing goes on for many pages.
constexpr int kLongWall = 500;

struct Screen {
  const char* name;
  // Takes the caller from the main menu into the middle of the screen; false when the door
  // did not get there.
  std::function<bool(Caller&)> reach;
};

const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = {
      {"the main menu", [](Caller&) { return true; }},
      {"the first page of a long listing",
       [](Caller& caller) {
         caller.Send("r");
         return caller.WaitFor("Entry 3 ");
       }},
      {"a pause deep in a long listing",
       [](Caller& caller) {
         caller.Send("r");
         for (int page = 0; page < 5; ++page) {
           if (!caller.WaitFor("To continue, Press "))
             return false;
           caller.Send("\r");
         }
         return caller.WaitFor("Entry 33 ");
       }},
      {"the wall list",
       [](Caller& caller) {
         caller.Send("g");
         return caller.WaitFor("Walls:") && caller.WaitFor("Second Wall");
       }},
      {"the line editor",
       [](Caller& caller) {
         caller.Send("w");
         if (!caller.WaitFor("What'ch you gona say?"))
           return false;
         caller.Send("Half a li");
         return caller.WaitFor("Half a li");
       }},
      {"the Yes or Abort question",
       [](Caller& caller) {
         caller.Send("wAlmost written\r");
         return caller.WaitFor("IS THIS WHAT YOU WANT?") && caller.WaitFor("Abort");
       }},
  };
  return screens;
}

class HangupFaultTest : public ::testing::Test {
 protected:
  HangupFaultTest() {
    dir_.Write("DORINFO1.DEF", CallerDropFile());
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(kLongWall, "Writer")));
    dir_.Write("WALLS.DAT",
               testing::WallDirectoryBytes({WallDirectoryRecord("Main Graffiti Wall", "MAIN.WAL"),
                                            WallDirectoryRecord("Second Wall", "SECOND.WAL")}));
  }

  // Nothing was written: the wall is as it was, whole.
  void ExpectWallUntouched() {
    std::vector<WallEntryRecord> entries;
    EXPECT_TRUE(WallFileIsWhole(dir_.File("MAIN.WAL"), &entries));
    EXPECT_EQ(entries.size(), size_t{kLongWall});
    EXPECT_EQ(dir_.Read("MAIN.WAL").size(), WallFileBytes(NumberedEntries(kLongWall, "")).size());
    EXPECT_TRUE(WallFileIsWhole(dir_.File("SECOND.WAL")));
  }

  TempDir dir_;
};

struct Line {
  const char* name;
  CallerWire wire;
  std::vector<std::string> args;
  bool stops_typing_only;  // the caller's input ends, the door's output is still read
};

void PrintTo(const Line& line, std::ostream* out) {
  *out << line.name;
}

const Line kLines[] = {
    {"Pipes", CallerWire::Pipes, {"--stdio", "DORINFO1.DEF"}, false},
    {"PipesInputEnded", CallerWire::Pipes, {"DORINFO1.DEF"}, true},
    {"Socket", CallerWire::Socket, {"DORINFO1.DEF"}, false},
    {"TelnetSocketInputEnded", CallerWire::Socket, {"--telnet", "DORINFO1.DEF"}, true},
};

class HangupOnLineTest : public HangupFaultTest, public ::testing::WithParamInterface<Line> {};

TEST_P(HangupOnLineTest, EveryScreen) {
  const Line& line = GetParam();
  for (const Screen& screen : Screens()) {
    SCOPED_TRACE(screen.name);
    DoorProcess door(dir_.Path(), line.args, line.wire);
    ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
    ASSERT_TRUE(screen.reach(*door.caller)) << door.caller->Received();
    if (line.stops_typing_only) {
      door.caller->StopSending();
    } else {
      door.caller->Hangup();
    }
    EXPECT_EQ(door.Wait(), 0);
    ExpectWallUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(HangupFaultTest, HangupOnLineTest, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line>& info) {
                           return std::string(info.param.name);
                         });

// With the sysop watching, the door also hands the sysop's terminal back as it found it.
TEST_F(HangupFaultTest, ATelnetCallerWithTheSysopWatching) {
  for (const Screen& screen : Screens()) {
    SCOPED_TRACE(screen.name);
    WatchedDoor door(dir_.Path(), {"--telnet", "DORINFO1.DEF"});
    ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
    ASSERT_TRUE(screen.reach(*door.caller)) << door.caller->Received();
    door.caller->Hangup();
    EXPECT_EQ(door.Sysop().Wait(), 0);
    EXPECT_EQ(door.SysopModes(), NewTerminalModes());
    EXPECT_TRUE(door.SysopScreenGivenBack());
    ExpectWallUntouched();
  }
}

}  // namespace
}  // namespace scribble
