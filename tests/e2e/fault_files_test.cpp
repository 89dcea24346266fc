// The door's files as a sysop's disk may leave them: a wall file that may only be read, one
// deleted or replaced while a caller is on it, and WALLS.DAT or a wall file that is a
// directory. The door lists what it can, refuses what it must with the error return, never
// writes an entry where no reader will find it, and ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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
using testing::CallerWriterField;
using testing::kLineNotSaved;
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

std::vector<std::string> EntryTexts(int count) {
  std::vector<std::string> texts;
  for (int i = 1; i <= count; ++i)
    texts.push_back("Entry " + std::to_string(i));
  return texts;
}

std::vector<WallEntryRecord> WallOf(const TempDir& dir, std::string_view name) {
  std::vector<WallEntryRecord> entries;
  EXPECT_TRUE(WallFileIsWhole(dir.File(name), &entries));
  return entries;
}

class FileFaultTest : public ::testing::Test {
 protected:
  FileFaultTest() {
    dir_.Write("DORINFO1.DEF", CallerDropFile());
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(3, "Writer")));
  }

  void StartDoor(const ProcessOptions& options = {}) {
    door_ = std::make_unique<WatchedDoor>(dir_.Path(), std::vector<std::string>{"DORINFO1.DEF"},
                                          options);
    ASSERT_TRUE(caller().WaitFor(kMainMenuShown)) << caller().Received();
  }

  Caller& caller() { return *door_->caller; }

  // The sysop's status row once the door has drawn what it has to draw.
  std::string StatusRow() {
    door_->Sysop().Drain();
    return door_->SysopRow(25);
  }

  // The caller quits; the door ends with 0 and gives the sysop's terminal back.
  void Quit() {
    caller().Send("q");
    ASSERT_TRUE(caller().WaitFor("RETURNING TO BBS"));
    caller().ReadToEnd();
    EXPECT_EQ(door_->Sysop().Wait(), 0);
    EXPECT_EQ(door_->SysopModes(), NewTerminalModes());
    EXPECT_TRUE(door_->SysopScreenGivenBack());
  }

  TempDir dir_;
  std::unique_ptr<WatchedDoor> door_;
};

// Root may write any file: the door is started without that power, as a sysop's door runs.
bool DropFileOverride() {
  return geteuid() != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) == 0;
}

bool CanDropFileOverride() {
  const pid_t child = fork();
  if (child == 0)
    _exit(DropFileOverride() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileFaultTest, AReadOnlyWallIsListedAndItsWriteRefused) {
  if (!CanDropFileOverride())
    GTEST_SKIP() << "running as root without CAP_SETPCAP: every file may be written";
  ASSERT_EQ(chmod(dir_.File("MAIN.WAL").c_str(), 0444), 0);
  ProcessOptions options;
  options.in_child = [] {
    if (!DropFileOverride())
      _exit(125);
  };
  ASSERT_NO_FATAL_FAILURE(StartDoor(options));
  const auto shown = ReadWall(caller());
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, EntryTexts(3));

  ASSERT_EQ(WriteLine(caller(), "Not on this wall"), WriteOutcome::NotSaved);
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_NE(StatusRow().find("cannot write MAIN.WAL: Permission denied"), std::string::npos)
      << StatusRow();
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes(NumberedEntries(3, "Writer")));
  // Still on the same wall, and still able to read it.
  EXPECT_NE(caller().Received().rfind("Your wall is:   Main Graffiti Wall"), std::string::npos);
  EXPECT_EQ(ReadWall(caller()), EntryTexts(3));
  Quit();
}

// The sysop clears the wall, or puts back an older copy, while a caller is reading it: the
// caller's line goes into the file the wall's name gives now.
TEST_F(FileFaultTest, AWallDeletedOrReplacedAfterTheListingTakesTheLineInItsNewFile) {
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  ASSERT_EQ(ReadWall(caller()), EntryTexts(3));
  ASSERT_EQ(unlink(dir_.File("MAIN.WAL").c_str()), 0);
  ASSERT_EQ(WriteLine(caller(), "After the clean-up"), WriteOutcome::Done);
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_EQ(WallOf(dir_, "MAIN.WAL"),
            std::vector{WallEntryRecord(CallerWriterField(), "After the clean-up")});

  ASSERT_EQ(ReadWall(caller()), std::vector<std::string>{"After the clean-up"});
  dir_.Write("BACKUP.WAL", WallFileBytes(NumberedEntries(2, "Writer")));
  ASSERT_EQ(rename(dir_.File("BACKUP.WAL").c_str(), dir_.File("MAIN.WAL").c_str()), 0);
  ASSERT_EQ(WriteLine(caller(), "Onto the old copy"), WriteOutcome::Done);
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  std::vector<WallEntryRecord> expected = NumberedEntries(2, "Writer");
  expected.emplace_back(CallerWriterField(), "Onto the old copy");
  EXPECT_EQ(WallOf(dir_, "MAIN.WAL"), expected);
  Quit();
}

// The same while the door waits for another node's lock on the wall: the file it opened is
// gone from the directory by the time it may write.
TEST_F(FileFaultTest, AWallReplacedOrDeletedWhileTheAppendWaitsForTheLock) {
  struct Case {
    const char* name;
    bool replaced;
  };
  for (const Case c : {Case{"replaced", true}, Case{"deleted", false}}) {
    SCOPED_TRACE(c.name);
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(3, "Writer")));
    const std::string wall = dir_.File("MAIN.WAL");
    // Another node holds the wall's lock.
    const int other_node = open(wall.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other_node, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other_node, F_OFD_SETLK, &lock), 0);

    ASSERT_NO_FATAL_FAILURE(StartDoor());
    caller().Send("wWaited for the lock\r");
    ASSERT_TRUE(caller().WaitFor("Abort"));
    caller().Send("\r");
    ASSERT_TRUE(caller().WaitFor("Writing to the Wall"));
    // The door has the wall open once /proc shows it among its descriptors.
    const std::string fds = "/proc/" + std::to_string(door_->Sysop().Pid()) + "/fd";
    bool opened = false;
    for (int tries = 0; tries < 3000 && !opened; ++tries) {
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(fd.path(), error).string() == wall)
          opened = true;
      }
      if (!opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(opened);

    std::vector<WallEntryRecord> expected;
    if (c.replaced) {
      dir_.Write("BACKUP.WAL", WallFileBytes(NumberedEntries(2, "Writer")));
      ASSERT_EQ(rename(dir_.File("BACKUP.WAL").c_str(), wall.c_str()), 0);
      expected = NumberedEntries(2, "Writer");
    } else {
      ASSERT_EQ(unlink(wall.c_str()), 0);
    }
    expected.emplace_back(CallerWriterField(), "Waited for the lock");
    close(other_node);
    ASSERT_TRUE(caller().WaitFor("Done"));
    ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
    EXPECT_EQ(WallOf(dir_, "MAIN.WAL"), expected);
    Quit();
  }
}

// A directory where the door expects a record file: the flow that needs it takes the error
// return with the caller told, and the rest of the door goes on. A directory where TEMP.HLD
// should be leaves the wall list numbered without it.
TEST_F(FileFaultTest, ADirectoryWhereARecordFileShouldBe) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("WALLS.DAT")));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("TEMP.HLD")));
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  caller().Send("g");
  ASSERT_TRUE(caller().WaitFor("YOU MAY CHOOSE FROM ANY OF THE FOLLOWING WALLS"));
  ASSERT_TRUE(caller().WaitFor("Sorry, the list of walls could not be shown."));
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_NE(StatusRow().find("cannot open WALLS.DAT: Is a directory"), std::string::npos)
      << StatusRow();
  EXPECT_EQ(WriteLine(caller(), "Still on the main wall"), WriteOutcome::Done);
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));

  // A wall whose file is a directory is listed and chosen, and refuses both its flows.
  ASSERT_TRUE(std::filesystem::remove(dir_.File("WALLS.DAT")));
  dir_.Write("WALLS.DAT", [] {
    const WallDirectoryRecord record("Folder Wall", "FOLDER  .WAL");
    return std::string(record.bytes.begin(), record.bytes.end());
  }());
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("FOLDER.WAL")));
  caller().Send("g");
  ASSERT_TRUE(caller().WaitFor("Folder Wall"));
  caller().Send("1");
  ASSERT_TRUE(caller().WaitFor("Your wall is:   Folder Wall"));
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("TEMP.HLD")));
  caller().Send("r");
  ASSERT_TRUE(caller().WaitFor("Sorry, the wall could not be read."));
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_NE(StatusRow().find("cannot open FOLDER.WAL: Is a directory"), std::string::npos)
      << StatusRow();
  EXPECT_EQ(WriteLine(caller(), "Into a folder"), WriteOutcome::NotSaved);
  ASSERT_TRUE(caller().WaitFor(kMainMenuShown));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("FOLDER.WAL")));
  EXPECT_EQ(WallOf(dir_, "MAIN.WAL").size(), 4u);
  Quit();
}

}  // namespace
}  // namespace scribble
