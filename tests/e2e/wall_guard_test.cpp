// The sysop's lists through a real session: a caller's line holding a phrase of BLOCKED.TXT
// stays off the wall, and a caller named in BANNED.TXT reads but cannot write.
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
using testing::DoorProcess;
using testing::kMainMenuShown;
using testing::ReadWall;
using testing::TempDir;
using testing::WallFileBytes;
using testing::WriteLine;
using testing::WriteOutcome;

constexpr std::string_view kLineBlocked = "Sorry, that line can't go on this wall.";
constexpr std::string_view kWriteBanned = "Sorry, you may read the walls but not write on them.";

// Call it with the door at its main menu, where q is taken as a key. Waiting for the exit code
// also means the door has ended before a test reads the wall file.
void Quit(DoorProcess& door) {
  door.caller->Send("q");
  EXPECT_TRUE(door.caller->WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
}

TEST(WallGuardEndToEnd, ABlockedPhraseIsRefusedAndTheNextLineWritten) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  // The phrase is in lower case and the caller types "Buy Now" after other words, so the match has
  // to ignore case and work in mid-line.
  dir.Write("BLOCKED.TXT", "# kept off every wall\nbuy now\n");
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  // Sent in one go: w picks writing, the first Enter ends the line and the second answers the
  // question whether to keep it.
  door.caller->Send("wCheap pills: Buy Now\r\r");
  ASSERT_TRUE(door.caller->WaitFor(kLineBlocked));
  const size_t refused_at = door.caller->Mark();
  // Only once the menu is back is the lack of "Done" proof; checked sooner, it could still be on
  // its way.
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  EXPECT_EQ(door.caller->Received().find("Done", refused_at), std::string::npos);
  EXPECT_EQ(WriteLine(*door.caller, "A fine day"), WriteOutcome::Done);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  Quit(door);
  // Comparing the whole file shows that the refused line left no record, not even a blank one.
  EXPECT_EQ(dir.Read("MAIN.WAL"), WallFileBytes({{CallerWriterField(), "A fine day"}}));
}

TEST(WallGuardEndToEnd, ABannedCallerReadsButCannotWrite) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("BANNED.TXT", "ANNA GRAFF\n");
  const std::string wall = WallFileBytes({{"Bob", "Hello, Anna"}});
  dir.Write("MAIN.WAL", wall);
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  // No text follows the key, because the refusal comes before the door asks for a line.
  door.caller->Send("w");
  ASSERT_TRUE(door.caller->WaitFor(kWriteBanned));
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  EXPECT_EQ(ReadWall(*door.caller), (std::vector<std::string>{"Hello, Anna"}));
  Quit(door);
  EXPECT_EQ(dir.Read("MAIN.WAL"), wall);
}

}  // namespace
}  // namespace scribble
