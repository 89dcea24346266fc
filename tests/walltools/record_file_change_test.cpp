#include "walltools/record_file_change.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/door_error.h"
#include "support/process.h"
#include "support/wall_dir.h"
#include "support/wall_files.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using testing::NumberedEntries;
using testing::TempDir;
using testing::WallFileBytes;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorError& error) {
    return error.what();
  }
  return "no error";
}

// Whether a process waits for a lock on the file at `path`: /proc/locks lists each waiter
// with "->", and the file by its device and inode number.
bool SomeoneWaitsForALock(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

// The names in the directory, dot files included.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that runs `action` once Go() is called, and exits 0 when it returned true.
// It is forked before the parent locks anything, so it holds none of the parent's locks.
class LaterChild {
 public:
  explicit LaterChild(const std::function<bool()>& action) {
    EXPECT_EQ(pipe(go_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      char byte = 0;
      const bool went = read(go_[0], &byte, 1) == 1;
      bool ok = false;
      try {
        ok = went && action();
      } catch (...) {
      }
      _exit(ok ? 0 : 1);
    }
    close(go_[0]);
  }
  void Go() { EXPECT_EQ(write(go_[1], "g", 1), 1); }
  // Whether the child exited 0.
  bool Succeeded() {
    close(go_[1]);
    int status = 0;
    return waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Waits until some process waits for a lock on the file at `path`.
void AwaitLockWaiter(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!SomeoneWaitsForALock(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(SomeoneWaitsForALock(path));
}

class RecordFileChangeTest : public ::testing::Test {
 protected:
  RecordFileChangeTest() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(5, "Writer")));
  }
  ~RecordFileChangeTest() override { EXPECT_EQ(chdir(saved_), 0); }

  TempDir dir_;
  char saved_[4096] = {};
};

TEST_F(RecordFileChangeTest, TheNewFileTakesTheNameAndTheOldOneIsKeptAsBak) {
  ASSERT_EQ(chmod("MAIN.WAL", 0640), 0);
  const std::string before = dir_.Read("MAIN.WAL");
  // A reader that opened the wall before the change goes on reading the wall as it was.
  const int reader = open("MAIN.WAL", O_RDONLY);
  ASSERT_GE(reader, 0);
  {
    RecordFileChange change("main.wal");
    const std::vector<WallEntryRecord> entries = change.Records<WallEntryRecord>();
    ASSERT_EQ(entries, NumberedEntries(5, "Writer"));
    change.Replace(
        RecordFileBytes(std::vector<WallEntryRecord>(entries.begin() + 3, entries.end())));
  }
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes({WallEntryRecord("Writer", "Entry 4"),
                                                  WallEntryRecord("Writer", "Entry 5")}));
  EXPECT_EQ(dir_.Read("MAIN.WAL.BAK"), before);
  struct stat info {};
  ASSERT_EQ(stat("MAIN.WAL", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::string old(before.size(), '\0');
  EXPECT_EQ(pread(reader, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
  EXPECT_EQ(old, before);
  close(reader);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"MAIN.WAL", "MAIN.WAL.BAK"}));

  // An empty result is an empty wall; the backup is the version just replaced.
  RecordFileChange("MAIN.WAL").Replace("");
  EXPECT_EQ(dir_.Read("MAIN.WAL"), "");
  EXPECT_EQ(dir_.Read("MAIN.WAL.BAK").size(), 128u + 115u);
}

// The append opens the wall and waits for the lock while the change holds it; once it has
// the lock it sees the name now gives the new file, and appends there.
TEST_F(RecordFileChangeTest, AnAppendWaitingForTheLockGoesIntoTheNewFile) {
  LaterChild append([] {
    return AppendWallEntry("MAIN.WAL", WallEntryRecord("Caller", "Waited"), std::nullopt)
               .record_number == 2;
  });
  std::optional<RecordFileChange> change;
  change.emplace("MAIN.WAL");
  append.Go();
  AwaitLockWaiter("MAIN.WAL");
  change->Replace(WallFileBytes({WallEntryRecord("Writer", "Kept")}));
  change.reset();
  EXPECT_TRUE(append.Succeeded());
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes({WallEntryRecord("Writer", "Kept"),
                                                  WallEntryRecord("Caller", "Waited")}));
  EXPECT_EQ(dir_.Read("MAIN.WAL.BAK"), WallFileBytes(NumberedEntries(5, "Writer")));
}

// Two changes of one wall at once: the second waits, then works on what the first left.
TEST_F(RecordFileChangeTest, AChangeWaitingForAnotherWorksOnItsResult) {
  LaterChild second_change([] {
    RecordFileChange second("MAIN.WAL");
    std::vector<WallEntryRecord> entries = second.Records<WallEntryRecord>();
    entries.emplace_back("Second", "Change");
    second.Replace(RecordFileBytes(entries));
    return true;
  });
  std::optional<RecordFileChange> first;
  first.emplace("MAIN.WAL");
  second_change.Go();
  AwaitLockWaiter("MAIN.WAL");
  first->Replace(WallFileBytes({WallEntryRecord("First", "Change")}));
  first.reset();
  EXPECT_TRUE(second_change.Succeeded());
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes({WallEntryRecord("First", "Change"),
                                                  WallEntryRecord("Second", "Change")}));
}

// A wall with every slot taken, which no append can grow, can still be cleaned up.
TEST_F(RecordFileChangeTest, AFullWallIsReadWholeAndCanBeCut) {
  dir_.Write("FULL.WAL", WallFileBytes(NumberedEntries(kMaxRecordNumber, "Writer")));
  RecordFileChange change("FULL.WAL");
  const std::vector<WallEntryRecord> entries = change.Records<WallEntryRecord>();
  ASSERT_EQ(entries.size(), size_t{kMaxRecordNumber});
  EXPECT_EQ(entries.back(), WallEntryRecord("Writer", "Entry 32767"));
  change.Replace(RecordFileBytes(std::vector<WallEntryRecord>(entries.end() - 2, entries.end())));
  EXPECT_EQ(dir_.Read("FULL.WAL"), WallFileBytes({WallEntryRecord("Writer", "Entry 32766"),
                                                  WallEntryRecord("Writer", "Entry 32767")}));
}

TEST_F(RecordFileChangeTest, AFailedWriteLeavesTheWallAsItWas) {
  const std::string before = dir_.Read("MAIN.WAL");
  const std::string bigger = WallFileBytes(NumberedEntries(50, "Writer"));

  // A directory that may not be written: no new file can be made beside the wall.
  ASSERT_EQ(chmod("MAIN.WAL", 0666), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
  EXPECT_EQ(testing::AsUnprivileged(
                [&] { return ErrorOf([&] { RecordFileChange("MAIN.WAL").Replace(bigger); }); }),
            "cannot write MAIN.WAL: Permission denied");
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);

  // A file-size limit stops the new file part way, as a full disk does.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = ErrorOf([&] { RecordFileChange("MAIN.WAL").Replace(bigger); });
    _exit(error == "cannot write MAIN.WAL: File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(dir_.Read("MAIN.WAL"), before);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"MAIN.WAL"});
  EXPECT_EQ(ErrorOf([] { RecordFileChange("GONE.WAL"); }),
            "cannot open GONE.WAL: No such file or directory");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"MAIN.WAL"});
}

}  // namespace
}  // namespace scribble

namespace scribble {
namespace {

using testing::StampedEntries;
using testing::TestDate;

// Appends a line with its date, as the door does.
void Post(const std::string& wall, const std::string& text, int minute) {
  AppendWallEntry(wall, WallEntryRecord("Writer", text), TestDate(minute));
}

RecordSlots SlotsOf(RecordFileChange& change) {
  return change.Slots(WallEntryRecord::kSize);
}

// Each entry's serial and date go with it through a change; a slot torn inside the dates
// file is mended by the change, the entry getting a serial between its neighbours'.
TEST_F(RecordFileChangeTest, SerialsAndDatesGoWithTheirEntriesAndATornSlotIsMended) {
  unlink("MAIN.WAL");
  for (int i = 1; i <= 5; ++i)
    Post("MAIN.WAL", "entry " + std::to_string(i), i);
  const auto before = StampedEntries("MAIN.WAL");
  {
    FILE* file = std::fopen("MAIN.WAL.DATES", "r+b");
    ASSERT_NE(file, nullptr);
    // Inside entry 2's slot.
    std::fseek(file, static_cast<long>(kEntryStampsHeaderBytes + kEntryStampSlotBytes + 3),
               SEEK_SET);
    std::fputc('!', file);
    std::fclose(file);
  }
  EXPECT_FALSE(StampedEntries("MAIN.WAL")[1].stamp);
  {
    RecordFileChange change("MAIN.WAL");
    change.ReplaceKeeping(SlotsOf(change), {0, 1, 3, 4}, EntryRemoval::Withdrawn);
  }
  const auto after = StampedEntries("MAIN.WAL");
  ASSERT_EQ(after.size(), 4u);
  for (const testing::StampedEntry& entry : after)
    ASSERT_TRUE(entry.stamp) << entry.record.EntryText();
  EXPECT_EQ(after[0].stamp, before[0].stamp);
  EXPECT_EQ(after[2].stamp, before[3].stamp);
  EXPECT_EQ(after[3].stamp, before[4].stamp);
  EXPECT_GT(after[1].stamp->serial, before[0].stamp->serial);
  EXPECT_LT(after[1].stamp->serial, before[3].stamp->serial);
  EXPECT_FALSE(after[1].stamp->written);
}

// A wall shared between door directories by a symbolic link is changed where it is: the link
// stays a link to it, and the backup and the dates file are beside the file itself.
TEST_F(RecordFileChangeTest, AWallThatIsALinkIsChangedWhereItPoints) {
  testing::TempDir shared;
  shared.Write("SHARED.WAL", "");
  ASSERT_EQ(symlink(shared.File("SHARED.WAL").c_str(), "LINKED.WAL"), 0);
  for (int i = 1; i <= 4; ++i)
    Post("linked.wal", "entry " + std::to_string(i), i);
  EXPECT_EQ(StampedEntries(shared.File("SHARED.WAL")).size(), 4u);
  {
    RecordFileChange change("LINKED.WAL");
    change.ReplaceKeeping(SlotsOf(change), {2, 3}, EntryRemoval::Withdrawn);
  }
  struct stat link_info {};
  ASSERT_EQ(lstat("LINKED.WAL", &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  EXPECT_EQ(shared.Read("SHARED.WAL"), WallFileBytes({WallEntryRecord("Writer", "entry 3"),
                                                      WallEntryRecord("Writer", "entry 4")}));
  EXPECT_EQ(shared.Read("SHARED.WAL.BAK").size(), 3u * 128 + 115);
  const auto stamped = StampedEntries("LINKED.WAL");
  ASSERT_EQ(stamped.size(), 2u);
  EXPECT_TRUE(stamped[0].stamp && stamped[1].stamp);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"LINKED.WAL", "MAIN.WAL"}));
}

// What changes killed part way left (the new file, the backup on its way) goes with the next
// change, when the process that made it is gone; a file being made now stays.
TEST_F(RecordFileChangeTest, LeftOversOfChangesKilledPartWayAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getppid());
  dir_.Write(".scribble-new-" + dead + "-aB3dE9", "a whole wall");
  dir_.Write(".scribble-bak-" + dead, "a backup on its way");
  dir_.Write(".scribble-new-" + alive + "-xY7zQ2", "being written");
  dir_.Write(".scribble-new-Q1w2E3", "an older version's, long ago");
  dir_.Write(".scribble-new-R4t5Y6", "an older version's, just now");
  const timeval long_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimes(dir_.File(".scribble-new-Q1w2E3").c_str(), long_ago), 0);
  { RecordFileChange change("MAIN.WAL"); }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{".scribble-new-" + alive + "-xY7zQ2",
                                                   ".scribble-new-R4t5Y6", "MAIN.WAL"}));
}

}  // namespace
}  // namespace scribble
