// The sysop's shell (Alt-J) cannot start: no such program, a directory, a file that may not be
// run. The caller is told the sysop went and came back, the sysop is told why, the door goes on
// with its screen and its sysop keys, and ends normally with the terminal given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::CallerDropFile;
using testing::CallerWriterField;
using testing::kMainMenuShown;
using testing::NewTerminalModes;
using testing::ProcessOptions;
using testing::TempDir;
using testing::WallFileIsWhole;
using testing::WatchedDoor;
using testing::WriteLine;
using testing::WriteOutcome;

TEST(ShellFaultTest, AShellThatCannotStart) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("NOT-A-PROGRAM", "just text\n");
  const std::string shells[] = {"/nonexistent", dir.Path(), dir.File("NOT-A-PROGRAM")};
  for (const std::string& shell : shells) {
    SCOPED_TRACE("SHELL=" + shell);
    ProcessOptions options;
    options.environment = {"SHELL=" + shell};
    WatchedDoor door(dir.Path(), {"DORINFO1.DEF"}, options);
    ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown)) << door.caller->Received();
    // Alt-J: ESC and the key at once, as a terminal sends Meta-j.
    door.Sysop().Send("\x1Bj");
    ASSERT_TRUE(door.caller->WaitFor("The Sysop has shelled to DOS..."));
    ASSERT_TRUE(door.caller->WaitFor("The Sysop has Returned from DOS, Thanks for Waiting!"));
    door.Sysop().Drain();
    EXPECT_NE(door.SysopRow(25).find(shell), std::string::npos) << door.SysopRow(25);

    // The wait the shell interrupted goes on, and the door's screen is the sysop's again.
    ASSERT_EQ(WriteLine(*door.caller, "After no shell"), WriteOutcome::Done);
    ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
    door.Sysop().Drain();
    EXPECT_NE(door.SysopRow(25).find("Anna Graff"), std::string::npos) << door.SysopRow(25);
    EXPECT_FALSE(door.SysopScreenGivenBack());

    // Alt-X still takes the caller back to the BBS.
    door.Sysop().Send("\x1Bx");
    door.caller->ReadToEnd();
    EXPECT_EQ(door.Sysop().Wait(), 0);
    EXPECT_EQ(door.SysopModes(), NewTerminalModes());
    EXPECT_TRUE(door.SysopScreenGivenBack());
  }
  std::vector<WallEntryRecord> entries;
  EXPECT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
  EXPECT_EQ(entries, std::vector<WallEntryRecord>(
                         3, WallEntryRecord(CallerWriterField(), "After no shell")));
}

}  // namespace
}  // namespace scribble
