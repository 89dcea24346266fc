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

#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"
#include "wall/records/record_file.h"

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

// A tmpfs of its own for the door's directory, mounted in a mount namespace of the test's
// own so nothing outside sees it. Only root (CAP_SYS_ADMIN) may do it.
class SmallDisk {
 public:
  SmallDisk(const std::string& directory, size_t bytes) : directory_(directory) {
    if (unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("making / private: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("scribble-test", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_)
      umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }

  // Writes `name` until the file system has no room left.
  static void Fill(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }

 private:
  std::string directory_;
  std::string reason_;
  bool mounted_ = false;
};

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
