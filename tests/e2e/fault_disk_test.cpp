// An append that the disk refuses: a full file system, and a file-size limit the BBS set on
// the door. The caller is told the line was not saved, the sysop why, the wall keeps its
// whole records, and the door goes on to the title screen and ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/small_disk.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::CallerWriterField;
using testing::kMainMenuShown;
using testing::NewTerminalModes;
using testing::NumberedEntries;
using testing::ProcessOptions;
using testing::ReadWall;
using testing::SmallDisk;
using testing::TempDir;
using testing::WallFileBytes;
using testing::WallFileIsWhole;
using testing::WatchedDoor;
using testing::WriteLine;
using testing::WriteOutcome;

// A wall whose last record ends inside its first 4 KiB page: the next record starts a new
// page, so it needs disk space that the earlier ones did not.
constexpr int kFullPageOfEntries = 32;
constexpr off_t kWallBytes = (kFullPageOfEntries - 1) * kRecordSlotSize + WallEntryRecord::kSize;
constexpr off_t kNextSlot = kFullPageOfEntries * kRecordSlotSize;

// The sysop's terminal after the door: its modes back as they were, its normal screen shown.
void ExpectSysopTerminalGivenBack(const WatchedDoor& door) {
  EXPECT_EQ(door.SysopModes(), NewTerminalModes());
  EXPECT_TRUE(door.SysopScreenGivenBack());
}

// The caller's write fails; the door tells both sides, keeps the wall as it was and goes on.
void ExpectRefusedAppend(WatchedDoor& door, const TempDir& dir, const std::string& reason) {
  Caller& caller = *door.caller;
  ASSERT_EQ(WriteLine(caller, "One line too many"), WriteOutcome::NotSaved) << caller.Received();
  ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
  door.Sysop().Drain();
  EXPECT_NE(door.SysopRow(25).find("cannot write MAIN.WAL: " + reason), std::string::npos)
      << door.SysopRow(25);
  std::vector<WallEntryRecord> entries;
  EXPECT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
  EXPECT_EQ(entries, NumberedEntries(kFullPageOfEntries, "Writer"));
  EXPECT_EQ(dir.Read("MAIN.WAL").size(), size_t(kWallBytes));

  // The caller can still read the wall.
  const std::optional<std::vector<std::string>> shown = ReadWall(caller);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), size_t{kFullPageOfEntries});
  EXPECT_EQ(shown->back(), "Entry 32");
}

void Quit(WatchedDoor& door) {
  door.caller->Send("q");
  ASSERT_TRUE(door.caller->WaitFor("RETURNING TO BBS"));
  door.caller->ReadToEnd();
  EXPECT_EQ(door.Sysop().Wait(), 0);
  ExpectSysopTerminalGivenBack(door);
}

TEST(DiskFaultTest, AFullDiskRefusesTheAppendAndTheNextOneLandsInTheSameSlot) {
  TempDir dir;
  SmallDisk disk(dir.Path(), 64 * 1024);
  if (!disk.Mounted()) {
    GTEST_SKIP() << "no file system of its own for the full disk (" << disk.Reason()
                 << "); the file-size limit covers the same path";
  }
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(kFullPageOfEntries, "Writer")));
  SmallDisk::Fill(dir.File("FILLER"));

  WatchedDoor door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown)) << door.caller->Received();
  ExpectRefusedAppend(door, dir, "No space left on device");
  if (::testing::Test::HasFatalFailure())
    return;

  ASSERT_EQ(unlink(dir.File("FILLER").c_str()), 0);
  ASSERT_EQ(WriteLine(*door.caller, "Room again"), WriteOutcome::Done);
  ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
  std::vector<WallEntryRecord> entries;
  EXPECT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
  ASSERT_EQ(entries.size(), size_t{kFullPageOfEntries + 1});
  EXPECT_EQ(entries.back(), WallEntryRecord(CallerWriterField(), "Room again"));
  EXPECT_EQ(dir.Read("MAIN.WAL").size(), size_t(kNextSlot) + WallEntryRecord::kSize);
  Quit(door);
}

// The BBS (or the sysop's ulimit -f) limits the size of the files the door may write. The
// limit falls before the next record, or inside it, or just after it.
TEST(DiskFaultTest, AFileSizeLimitRefusesTheAppendWithoutEndingTheDoor) {
  struct Case {
    off_t limit;
    bool fits;
  };
  const Case cases[] = {
      {kWallBytes, false},
      {kNextSlot + 50, false},
      {kNextSlot + off_t{WallEntryRecord::kSize}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    TempDir dir;
    dir.Write("DORINFO1.DEF", CallerDropFile());
    dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(kFullPageOfEntries, "Writer")));
    ProcessOptions options;
    options.in_child = [limit = c.limit] {
      const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &size);
    };
    WatchedDoor door(dir.Path(), {"DORINFO1.DEF"}, options);
    ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown)) << door.caller->Received();
    if (c.fits) {
      ASSERT_EQ(WriteLine(*door.caller, "Just fits"), WriteOutcome::Done);
      ASSERT_TRUE(door.caller->WaitFor(kMainMenuShown));
      std::vector<WallEntryRecord> entries;
      EXPECT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
      ASSERT_EQ(entries.size(), size_t{kFullPageOfEntries + 1});
      EXPECT_EQ(entries.back(), WallEntryRecord(CallerWriterField(), "Just fits"));
    } else {
      ExpectRefusedAppend(door, dir, "File too large");
      if (::testing::Test::HasFatalFailure())
        return;
    }
    Quit(door);
  }
}

}  // namespace
}  // namespace scribble
