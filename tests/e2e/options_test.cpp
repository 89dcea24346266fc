// The settings a sysop gives on the door's command line, seen from the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::Caller;
using scribble::testing::CallerDropFile;
using scribble::testing::DoorProcess;
using scribble::testing::EntryBytes;
using scribble::testing::ProcessOptions;
using scribble::testing::PtyProcess;
using scribble::testing::TempDir;

const std::string kScribbler = SCRIBBLER_PATH;
constexpr std::string_view kMainMenu = scribble::testing::kMainMenuShown;

TEST(OptionsEndToEnd, LocalMinutesSetTheTimeOfALocalSession) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess door(kScribbler, {"--local-minutes", "45"}, options);
  ASSERT_TRUE(door.WaitFor(kMainMenu)) << door.Output();
  EXPECT_TRUE(door.WaitFor("45 min.")) << door.Output();
  door.Send("q");
  EXPECT_EQ(door.Wait(), 0);
}

// A BBS that writes 2 for ANSI on line 10 of DORINFO1.DEF: AVATAR codes unless the sysop
// names the emulation.
TEST(OptionsEndToEnd, TheEmulationOverTheDropFile) {
  std::string dorinfo = CallerDropFile();
  const size_t line_ten = dorinfo.find("\r\n1\r\n50\r\n");
  ASSERT_NE(line_ten, std::string::npos);
  dorinfo[line_ten + 2] = '2';
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "--emulation ansi" : "the drop file's 2");
    TempDir dir;
    dir.Write("DORINFO1.DEF", dorinfo);
    std::vector<std::string> args = {"DORINFO1.DEF"};
    if (named)
      args.insert(args.begin(), {"--emulation", "ansi"});
    DoorProcess door(dir.Path(), args);
    Caller& caller = *door.caller;
    ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
    EXPECT_EQ(caller.Received().find("\x1B[2J") != std::string::npos, named);
    EXPECT_EQ(caller.Received().find('\x16') == std::string::npos, named);
    caller.Send("q");
    EXPECT_EQ(door.Wait(), 0);
  }
}

// A caller whose BBS passes UTF-8 keys on to the door: the line is stored in CP437, what CP437
// lacks dropped, a CP437 caller's own byte kept; the door sends CP437 as ever.
TEST(OptionsEndToEnd, Utf8InputIsStoredAsCp437) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorProcess door(dir.Path(), {"--utf8-input", "DORINFO1.DEF"});
  Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
  EXPECT_NE(caller.Received().find("\xCD\xCD\xCD"), std::string::npos);
  caller.Send("w");
  ASSERT_TRUE(caller.WaitFor("What'ch you gona say?"));
  caller.Send("Gr\u00fc\u00dfe \u20ac\xE1");
  ASSERT_TRUE(
      caller.WaitFor("Gr\x81\xE1"
                     "e "));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("IS THIS WHAT YOU WANT?"));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("Done"));
  ASSERT_TRUE(caller.WaitFor(kMainMenu));
  caller.Send("q");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), EntryBytes("Anna Graff",
                                             "Gr\x81\xE1"
                                             "e \xE1"));
}

// --check shows the session as the options leave it: the emulation named, and a drop file's
// own minutes.
TEST(OptionsEndToEnd, CheckShowsTheEmulationNamed) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  ProcessOptions options;
  options.directory = dir.Path();
  const scribble::testing::ProcessResult result = scribble::testing::RunProgram(
      kScribbler, {"--emulation", "avatar", "--local-minutes", "5", "--check", "DORINFO1.DEF"},
      options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("EmulationText: 2\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("MinutesLeftText: 45\n"), std::string::npos) << result.out;
}

// The warning comes 30 seconds before the timeout, the hang-up once it has passed: with the
// shortest timeout, the warning at once.
TEST(OptionsEndToEnd, TheIdleTimeoutEndsAQuietCall) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  DoorProcess door(dir.Path(), {"--idle-timeout", "30", "DORINFO1.DEF"});
  Caller& caller = *door.caller;
  ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
  ASSERT_TRUE(caller.WaitFor("User inactivity timeout in 30 seconds.")) << caller.Received();
  const auto warned = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller.WaitFor("User inactivity timeout, Hanging Up...", std::chrono::seconds(90)));
  EXPECT_GE(std::chrono::steady_clock::now() - warned, std::chrono::seconds(28));
  EXPECT_EQ(door.Wait(), 0);
}

}  // namespace
}  // namespace scribble
