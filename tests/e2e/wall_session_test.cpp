// The door run for real: a local session on a pseudo-terminal, and remote callers over a
// telnet socket and over pipes, each writing a line and reading it back; several doors writing
// to one wall at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::Caller;
using scribble::testing::CallerDropFile;
using scribble::testing::DoorProcess;
using scribble::testing::ProcessOptions;
using scribble::testing::PtyProcess;
using scribble::testing::TempDir;
using scribble::testing::WatchedDoor;
using scribble::testing::WithoutTelnetCommands;

const std::string kScribbler = SCRIBBLER_PATH;
constexpr std::string_view kMainMenu = scribble::testing::kMainMenuShown;

std::string Entry(std::string_view name, std::string_view text) {
  return scribble::testing::EntryBytes(name, text);
}

// The first local session after a slow build: the door held up right after its menu showed
// (stopped here; a terminal that stops taking output or a machine that does not run the door
// do the same) must not count that time as the sysop's inactivity and hang up on showing it.
TEST(WallSessionEndToEnd, ALocalSessionHeldUpAtItsMenuDoesNotTimeOut) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  // A warning after 10 idle seconds, the hang-up after 40.
  PtyProcess door(kScribbler, {"--idle-timeout", "40"}, options);
  ASSERT_TRUE(door.WaitFor(kMainMenu)) << door.Output();
  ASSERT_TRUE(door.WaitFor("20 min."));
  kill(door.Pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(15));
  door.ClearOutput();
  kill(door.Pid(), SIGCONT);
  door.Drain(std::chrono::seconds(4));
  EXPECT_EQ(door.Output().find("inactivity"), std::string::npos) << door.Output();
  door.Send("q");
  EXPECT_EQ(door.Wait(), 0);
}

TEST(WallSessionEndToEnd, ALocalSessionOnATerminal) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess door(kScribbler, {}, options);
  ASSERT_TRUE(door.WaitFor(kMainMenu)) << door.Output();
  ASSERT_TRUE(door.WaitFor("Local Mode"));
  door.ClearOutput();
  door.Send("w");
  ASSERT_TRUE(door.WaitFor("What'ch you gona say?"));
  door.Send("A local line");
  ASSERT_TRUE(door.WaitFor("local line"));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("IS THIS WHAT YOU WANT?"));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("Done"));
  ASSERT_TRUE(door.WaitFor(kMainMenu));
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Unknown", "A local line"));

  door.ClearOutput();
  door.Send("r");
  ASSERT_TRUE(door.WaitFor("To continue, Press"));
  EXPECT_NE(door.Output().find("A local line"), std::string::npos);
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor(kMainMenu));
  door.Send("q");
  ASSERT_TRUE(door.WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Unknown", "A local line"));
}

// A telnet caller on a socket the BBS passed, with the sysop watching on a terminal: the door
// negotiates, takes CR NUL as Enter and IAC IAC as the byte 255, and escapes it again when the
// line is read back.
TEST(WallSessionEndToEnd, ATelnetCallerOnASocket) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  WatchedDoor door(dir.Path(), {"--telnet", "DORINFO1.DEF"});
  PtyProcess& sysop = door.Sysop();
  Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
  // IAC WILL ECHO and IAC WILL SGA came first.
  EXPECT_NE(caller.Received().find("\xFF\xFB\x01"), std::string::npos);
  EXPECT_NE(caller.Received().find("\xFF\xFB\x03"), std::string::npos);
  ASSERT_TRUE(sysop.WaitFor("Anna Graff"));

  caller.Send("w");
  ASSERT_TRUE(caller.WaitFor("What'ch you gona say?"));
  caller.Send("Over telnet \xFF\xFF!");
  caller.Send(std::string("\r\0", 2));
  ASSERT_TRUE(caller.WaitFor("IS THIS WHAT YOU WANT?"));
  ASSERT_TRUE(caller.WaitFor("Over telnet \xFF\xFF!"));
  caller.Send(std::string("\r\0", 2));
  ASSERT_TRUE(caller.WaitFor("Done"));
  ASSERT_TRUE(caller.WaitFor(kMainMenu));
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Over telnet \xFF!"));

  caller.Send("r");
  ASSERT_TRUE(caller.WaitFor("To continue, Press "));
  const std::string shown = WithoutTelnetCommands(caller.Received());
  EXPECT_NE(shown.find("\r\nAnna Graff" + std::string(30, ' ') + "\r\n"), std::string::npos);
  EXPECT_NE(shown.find("Over telnet \xFF!" + std::string(61, ' ') + "\r\n"), std::string::npos);
  ASSERT_TRUE(sysop.WaitFor("Over telnet"));
  caller.Send("\r\n");
  ASSERT_TRUE(caller.WaitFor(kMainMenu));
  caller.Send("q");
  ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
  caller.ReadToEnd();
  EXPECT_EQ(sysop.Wait(), 0);
}

// The BBS runs the door on the caller's connection (pipes here); a caller who hangs up ends
// the door with exit code 0 and the wall as written.
TEST(WallSessionEndToEnd, ACallerOnStandardInputAndOutput) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  {
    DoorProcess door(dir.Path(), {"--stdio", "DORINFO1.DEF"});
    Caller& caller = *door.caller;
    ASSERT_TRUE(caller.WaitFor(kMainMenu));
    EXPECT_EQ(caller.Received().find('\xFF'), std::string::npos);  // no telnet of its own
    caller.Send("wThrough a pipe\r\r");
    ASSERT_TRUE(caller.WaitFor("Done"));
    ASSERT_TRUE(caller.WaitFor(kMainMenu));
    caller.Send("r");
    ASSERT_TRUE(caller.WaitFor("Through a pipe"));
    ASSERT_TRUE(caller.WaitFor("To continue, Press "));
    caller.Send("\rq");
    ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door.Wait(), 0);
  }
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Through a pipe"));

  DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
  door.caller->Send("wNever finished");
  ASSERT_TRUE(door.caller->WaitFor("finished"));
  door.caller->Hangup();
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Through a pipe"));
}

// Doors on several nodes appending to one wall at the same moment: every entry lands in a
// slot of its own.
TEST(WallSessionEndToEnd, SeveralDoorsWritingAtOnceLoseNoEntry) {
  constexpr int kDoors = 6;
  constexpr int kEntriesEach = 8;
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  std::vector<std::unique_ptr<DoorProcess>> doors;
  doors.reserve(kDoors);
  for (int d = 0; d < kDoors; ++d)
    doors.push_back(
        std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"}));
  for (auto& door : doors)
    ASSERT_TRUE(door->caller->WaitFor(kMainMenu));
  for (int d = 0; d < kDoors; ++d) {
    std::string script;
    for (int e = 0; e < kEntriesEach; ++e)
      script += "wNode " + std::to_string(d) + " line " + std::to_string(e) + "\r\r";
    doors[static_cast<size_t>(d)]->caller->Send(script + "q");
  }
  for (auto& door : doors) {
    EXPECT_TRUE(door->caller->WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door->Wait(), 0);
  }

  const std::string wall = dir.Read("MAIN.WAL");
  constexpr int kTotal = kDoors * kEntriesEach;
  ASSERT_EQ(wall.size(), size_t{kTotal - 1} * kRecordSlotSize + WallEntryRecord::kSize);
  std::set<std::string> seen;
  for (int k = 0; k < kTotal; ++k) {
    const std::string record =
        wall.substr(size_t{static_cast<size_t>(k)} * kRecordSlotSize, WallEntryRecord::kSize);
    EXPECT_EQ(record.substr(0, 40), Entry("Anna Graff", "").substr(0, 40)) << k;
    seen.insert(record.substr(40));
  }
  for (int d = 0; d < kDoors; ++d) {
    for (int e = 0; e < kEntriesEach; ++e) {
      EXPECT_EQ(
          seen.count(
              Entry("", "Node " + std::to_string(d) + " line " + std::to_string(e)).substr(40)),
          1u)
          << d << " " << e;
    }
  }
}

}  // namespace
}  // namespace scribble
