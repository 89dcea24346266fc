/*
 * Checks the record file functions against real files on disk: appends, reads by number, scans,
 * locking, the append journal, and the errors raised when something is refused. RecordFileTest
 * cases move the process into a temporary directory, so a bare name such as MAIN.WAL given to
 * AppendRecord or ListRecords means the same file that dir_.Read and dir_.Write reach. Expected
 * contents are mostly built by FileOf from the records' bytes and compared with the raw file, so
 * the slot layout is checked apart from the code that reads it. Cases needing a file-size limit or
 * competing writers fork a child, and where the child's result matters it comes back as its exit
 * status.
 */
#include "records/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/door_error.h"
#include "support/process.h"

namespace scribble {
namespace {

using scribble::testing::TempDir;

// Copies by range, not as a C string, so zero bytes inside a record survive and string comparisons
// cover its full length.
std::string Bytes(std::span<const uint8_t> record) {
  return std::string(record.begin(), record.end());
}

// A record file as the programs leave it: each record in its 128-byte slot, zero bytes after
// it up to the next slot, nothing after the last.
std::string FileOf(const std::vector<std::string>& records) {
  std::string file;
  for (size_t i = 0; i < records.size(); ++i) {
    // Padding goes in before each later record, never after the last: two 115-byte records give
    // 128 + 115 = 243 bytes. A record must not be longer than a slot, or this resize would cut it.
    if (i > 0)
      file.resize(i * kRecordSlotSize, '\0');
    file += records[i];
  }
  return file;
}

// Whether an entry of exactly this name exists (no case folding).
bool FileOrDirectoryExists(const char* name) {
  // lstat looks at the name itself, so a symbolic link counts as an entry even when its target is
  // gone.
  struct stat info;
  return lstat(name, &info) == 0;
}

// Only DoorError becomes text; any other exception passes through and fails the test. The "no
// error" result makes an action that wrongly succeeds show up as a plain mismatch against the
// expected message.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorError& error) {
    return error.what();
  }
  return "no error";
}

// Runs `action` without root's power over file permissions and gives back the error it
// raised, or "no error".
std::string ErrorAsUnprivileged(const std::function<void()>& action) {
  return scribble::testing::AsUnprivileged([&] { return ErrorOf(action); });
}

// The working directory belongs to the whole process, so it is saved before the move and put back
// afterwards. The destructor's body runs before dir_ is destroyed, which means the process has
// left the directory by then. The checks are EXPECT because a fatal ASSERT cannot return from a
// constructor.
class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
  }
  ~RecordFileTest() override { EXPECT_EQ(chdir(saved_), 0); }

  TempDir dir_;
  char saved_[PATH_MAX];
};

TEST(RecordFieldsTest, TextIsCutOrBlankPaddedAndReadBackWithItsBlanks) {
  const WallDirectoryRecord wall("My Wall", "MAIN.WAL");
  // The title field is 50 bytes (7 + 43 blanks) and the file name field 12 (8 + 4 blanks), 62 in
  // all.
  EXPECT_EQ(Bytes(wall.bytes), "My Wall" + std::string(43, ' ') + "MAIN.WAL    ");
  EXPECT_EQ(wall.WallTitle(), "My Wall" + std::string(43, ' '));
  EXPECT_EQ(wall.WallFileName(), "MAIN.WAL    ");

  WallDirectoryRecord cut;
  // 55 characters go into a 50-byte field, so the 45 a's and the next five letters stay. The
  // 15-character file name below likewise keeps its first 12, dot included.
  cut.SetWallTitle(std::string(45, 'a') + "bcdefghijk");
  cut.SetWallFileName("TOOLONGNAME.WAL");
  EXPECT_EQ(cut.WallTitle(), std::string(45, 'a') + "bcdef");
  EXPECT_EQ(cut.WallFileName(), "TOOLONGNAME.");

  // The two blanks at the end of the text cannot be told from padding: 12 visible characters and
  // 63 blanks fill the 75-byte field. With the 40-byte writer field that makes 115. A default
  // record is all blanks, not zeros.
  const WallEntryRecord entry("Jane Doe", "Hello, wall!  ");
  EXPECT_EQ(Bytes(entry.bytes),
            "Jane Doe" + std::string(32, ' ') + "Hello, wall!" + std::string(63, ' '));
  EXPECT_EQ(entry.EntryText().size(), 75u);
  EXPECT_EQ(Bytes(WallEntryRecord().bytes), std::string(115, ' '));
}

TEST_F(RecordFileTest, AppendsFillSlotsAt128ByteSteps) {
  const WallEntryRecord first("Ann", "one"), second("Bob", "two"), third("Cy", "three");
  // The result is the record's number, counted from 1, so record n starts at byte (n - 1) * 128.
  EXPECT_EQ(AppendRecord("MAIN.WAL", first.bytes), 1);
  EXPECT_EQ(dir_.Read("MAIN.WAL"), Bytes(first.bytes));
  EXPECT_EQ(dir_.Read("MAIN.WAL").size(), 115u);
  EXPECT_EQ(AppendRecord("MAIN.WAL", second.bytes), 2);
  EXPECT_EQ(dir_.Read("MAIN.WAL"), FileOf({Bytes(first.bytes), Bytes(second.bytes)}));
  EXPECT_EQ(dir_.Read("MAIN.WAL").size(), 243u);
  EXPECT_EQ(AppendRecord("MAIN.WAL", third.bytes), 3);
  // The third slot begins at 2 * 128 = 256, so everything from there on must be the third record
  // alone.
  EXPECT_EQ(dir_.Read("MAIN.WAL").substr(256), Bytes(third.bytes));

  // The shorter 62-byte records use the same 128-byte step: the sizes are 62, then 128 + 62 = 190,
  // then 256 + 62 = 318.
  const WallDirectoryRecord a("Alpha", "ALPHA   .WAL"), b("Beta", "BETA    .WAL");
  AppendRecord("WALLS.DAT", a.bytes);
  EXPECT_EQ(dir_.Read("WALLS.DAT").size(), 62u);
  AppendRecord("WALLS.DAT", b.bytes);
  EXPECT_EQ(dir_.Read("WALLS.DAT"), FileOf({Bytes(a.bytes), Bytes(b.bytes)}));
  EXPECT_EQ(dir_.Read("WALLS.DAT").size(), 190u);
  AppendRecord("WALLS.DAT", a.bytes);
  EXPECT_EQ(dir_.Read("WALLS.DAT").size(), 318u);
}

// Files written elsewhere may fill the last slot, or stop inside a record (a writer that
// died): complete slots count, a torn record is the next one written over.
TEST_F(RecordFileTest, FullLastSlotsAndTornRecordsAreReadAsThePartSays) {
  const WallEntryRecord one("Ann", "one"), two("Bob", "two"), three("Cy", "three");
  // 115 + 13 fills the slot to 128. The filler is deliberately not zero, to show that bytes behind
  // a record are neither read as part of it nor changed by an append.
  std::string full_slots = Bytes(one.bytes) + std::string(13, 'x');
  full_slots += Bytes(two.bytes) + std::string(13, 'y');
  dir_.Write("FULL.WAL", full_slots);
  dir_.Write("SHORT.WAL", FileOf({Bytes(one.bytes), Bytes(two.bytes)}));
  // This file ends 50 bytes into its second record, at byte 178.
  dir_.Write("TORN.WAL", FileOf({Bytes(one.bytes), Bytes(two.bytes).substr(0, 50)}));

  EXPECT_EQ(ListRecords<WallEntryRecord>("FULL.WAL"), (std::vector{one, two}));
  EXPECT_EQ(ListRecords<WallEntryRecord>("SHORT.WAL"), (std::vector{one, two}));
  EXPECT_EQ(ListRecords<WallEntryRecord>("TORN.WAL"), (std::vector{one}));

  RecordFile file = OpenRecordFile("TORN.WAL");
  EXPECT_FALSE(AtEnd(file));
  WallEntryRecord record;
  // A direct read still delivers the torn record: its 50 bytes, then 65 zeros in place of what is
  // absent, with the end flag set. ListRecords above leaves the same record out.
  ReadRecord(file, 2, record.bytes);
  EXPECT_TRUE(AtEnd(file));
  EXPECT_EQ(Bytes(record.bytes), Bytes(two.bytes).substr(0, 50) + std::string(65, '\0'));
  // The end flag describes the latest read only, so a complete read of an earlier record clears
  // it.
  ReadRecord(file, 1, record.bytes);
  EXPECT_FALSE(AtEnd(file));
  EXPECT_EQ(record, one);
  CloseRecordFile(file);
  EXPECT_FALSE(file.IsOpen());

  // The file is exactly 256 bytes long, so the new record starts right at its end and becomes
  // number 3.
  EXPECT_EQ(AppendRecord("FULL.WAL", three.bytes), 3);
  EXPECT_EQ(dir_.Read("FULL.WAL"), full_slots + Bytes(three.bytes));
  // Just one slot is complete here, so the append takes number 2 and its 115 bytes cover the 50
  // left behind.
  EXPECT_EQ(AppendRecord("TORN.WAL", three.bytes), 2);
  EXPECT_EQ(dir_.Read("TORN.WAL"), FileOf({Bytes(one.bytes), Bytes(three.bytes)}));
}

// An append the file-size limit stops, inside the record or before its first byte: the wall
// goes back to the records it had, and the next append takes the same slot.
TEST_F(RecordFileTest, AnAppendTheFileSizeLimitStopsLeavesOnlyWholeRecords) {
  const WallEntryRecord one("Ann", "one"), two("Bob", "two"), three("Cy", "three");
  const std::string before = FileOf({Bytes(one.bytes), Bytes(two.bytes)});
  // Slot 3 starts at byte 256. A limit of 306 lets 50 bytes of the record through before the write
  // stops; 250 lies past the file's 243 bytes but short of the slot, so not even the first byte
  // fits.
  for (const rlim_t limit : {rlim_t{2 * kRecordSlotSize + 50}, rlim_t{250}}) {
    SCOPED_TRACE(limit);
    dir_.Write("MAIN.WAL", before);
    // The limit is set in a child because it holds for a whole process, and lowering the hard
    // limit cannot be undone without privilege. The parent has to write freely again below.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, which
      // the append can then report.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &size);
      const std::string error = ErrorOf([&] { AppendRecord("MAIN.WAL", three.bytes); });
      // _exit skips destructors and exit handlers, so the child does not clean up the directory
      // the parent is still using.
      _exit(error.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append did not fail";
    EXPECT_EQ(dir_.Read("MAIN.WAL"), before);
    EXPECT_EQ(AppendRecord("MAIN.WAL", three.bytes), 3);
    EXPECT_EQ(ListRecords<WallEntryRecord>("MAIN.WAL"), (std::vector{one, two, three}));
  }
}

// Takes the real lock, and the first time puts something else in the wall's place, as the
// sysop clearing or restoring a wall while an append waits for the lock would.
class ReplacingLocker : public RecordLocker {
 public:
  explicit ReplacingLocker(std::function<void()> replace) : replace_(std::move(replace)) {}
  void LockWholeFile(int fd, const std::string& name) override {
    // The lock comes first, so the replacement happens after the append has opened the file and
    // before it learns that it holds the lock.
    real_.LockWholeFile(fd, name);
    // Only the first lock triggers the replacement, so the second attempt finds the name still
    // leading to the file it opened. The count also tells the test how many attempts were made.
    if (waits++ == 0)
      replace_();
  }
  int waits = 0;

 private:
  FcntlRecordLocker real_;
  std::function<void()> replace_;
};

// The append opens the name again, so its line lands in the file readers find there; the
// file it first locked is left as it was.
TEST_F(RecordFileTest, AnAppendWhoseWallWasReplacedWhileItWaitedOpensTheNameAgain) {
  const WallEntryRecord one("Ann", "one"), two("Bob", "two"), three("Cy", "three");
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> replace;
    std::vector<WallEntryRecord> after;
  };
  // Each case lists the records expected under the name afterwards. The new entry is the last of
  // them, so the list's length is also the record number the append must return: 1 after a
  // deletion, 2 after a replacement holding one record.
  const std::vector<Case> cases = {
      {"deleted", [](const TempDir& dir) { unlink(dir.File("MAIN.WAL").c_str()); }, {three}},
      {"replaced by a copy",
       [&](const TempDir& dir) {
         dir.Write("COPY.WAL", FileOf({Bytes(two.bytes)}));
         rename(dir.File("COPY.WAL").c_str(), dir.File("MAIN.WAL").c_str());
       },
       {two, three}},
      {"replaced under another case",
       [&](const TempDir& dir) {
         unlink(dir.File("MAIN.WAL").c_str());
         dir.Write("main.wal", FileOf({Bytes(two.bytes)}));
       },
       {two, three}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases may leave the wall under either spelling, and link below fails if OLD.WAL
    // already exists.
    for (const char* name : {"MAIN.WAL", "main.wal", "OLD.WAL"})
      unlink(name);
    dir_.Write("MAIN.WAL", FileOf({Bytes(one.bytes)}));
    // The file first opened, kept under another name to see that it was left alone.
    ASSERT_EQ(link("MAIN.WAL", "OLD.WAL"), 0);
    ReplacingLocker locker([&] { c.replace(dir_); });
    EXPECT_EQ(AppendRecord("MAIN.WAL", three.bytes, locker), static_cast<int>(c.after.size()));
    // One lock was taken on the file that got replaced and one on the file opened afterwards.
    EXPECT_EQ(locker.waits, 2);
    EXPECT_EQ(ListRecords<WallEntryRecord>("MAIN.WAL"), c.after);
    // OLD.WAL is a hard link to the first file, so a record written there by mistake would show up
    // here.
    EXPECT_EQ(dir_.Read("OLD.WAL"), Bytes(one.bytes));
  }
}

TEST_F(RecordFileTest, ReadsPastTheEndGiveZeroBytesAndTheEndFlag) {
  const WallDirectoryRecord a("Alpha", "A.WAL"), b("Beta", "B.WAL");
  AppendRecord("WALLS.DAT", a.bytes);
  AppendRecord("WALLS.DAT", b.bytes);
  RecordFile file = OpenRecordFile("WALLS.DAT");
  WallDirectoryRecord record;
  // Two records exist, so number 3 lies wholly past the end. The caller's buffer is overwritten
  // with zeros instead of keeping its earlier contents.
  ReadRecord(file, 3, record.bytes);
  EXPECT_TRUE(AtEnd(file));
  EXPECT_EQ(Bytes(record.bytes), std::string(62, '\0'));
  ReadRecord(file, 2, record.bytes);
  EXPECT_FALSE(AtEnd(file));
  EXPECT_EQ(record, b);
  ReadRecord(file, 9, record.bytes);
  EXPECT_TRUE(AtEnd(file));
  // Writing record 3 extends the file to 2 * 128 + 62 = 318 bytes and clears the end flag left by
  // the read of record 9.
  WriteRecord(file, 3, a.bytes);
  EXPECT_FALSE(AtEnd(file));
  EXPECT_EQ(dir_.Read("WALLS.DAT").size(), 318u);

  EXPECT_EQ(ErrorOf([&] { ReadRecord(file, 0, record.bytes); }),
            "cannot read WALLS.DAT: record number 0 is out of range (1 to 32767)");
  EXPECT_EQ(ErrorOf([&] { ReadRecord(file, 32768, record.bytes); }),
            "cannot read WALLS.DAT: record number 32768 is out of range (1 to 32767)");
  EXPECT_EQ(ErrorOf([&] { WriteRecord(file, -1, record.bytes); }),
            "cannot write WALLS.DAT: record number -1 is out of range (1 to 32767)");
  // 32767 is the highest number accepted, so this is an ordinary read past the end, not a range
  // error.
  ReadRecord(file, 32767, record.bytes);
  EXPECT_TRUE(AtEnd(file));
}

TEST_F(RecordFileTest, ScanningCrossesReadAheadBlocks) {
  std::string content;
  // The file comes to 1499 * 128 + 115 = 191987 bytes. Each text is its record's own number, so a
  // record skipped or repeated during the scan would be noticed.
  for (int i = 1; i <= 1500; ++i) {
    content.resize((i - 1) * kRecordSlotSize, '\0');
    content += Bytes(WallEntryRecord("Writer", std::to_string(i)).bytes);
  }
  dir_.Write("BIG.WAL", content);
  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>("BIG.WAL");
  ASSERT_EQ(records.size(), 1500u);
  for (int i = 1; i <= 1500; ++i)
    ASSERT_EQ(records[i - 1], WallEntryRecord("Writer", std::to_string(i)));

  RecordFile file = OpenRecordFile("BIG.WAL");
  RecordScanner scanner(file);
  WallEntryRecord record;
  // The call that returns false has already moved on to number 1501 and filled the buffer with
  // zeros, which the checks below rely on.
  while (scanner.ReadNext(record.bytes)) {
  }
  EXPECT_EQ(scanner.RecordNumber(), 1501);
  EXPECT_TRUE(AtEnd(file));
  EXPECT_EQ(Bytes(record.bytes), std::string(115, '\0'));
  // A record of nothing but zeros is appended like any other and takes the slot where the scan
  // stopped.
  EXPECT_EQ(AppendRecord("BIG.WAL", record.bytes), 1501);
}

TEST_F(RecordFileTest, AFileWithEverySlotTakenRefusesTheAppend) {
  {
    // Opening creates the missing file, and writing straight to the last slot makes every slot
    // before it count as taken, which saves 32767 separate appends. The block ends the
    // RecordFile's life before the append opens the same name.
    RecordFile file = OpenRecordFile("FULL.WAL");
    WriteRecord(file, kMaxRecordNumber, WallEntryRecord("Last", "entry").bytes);
  }
  EXPECT_THROW(AppendRecord("FULL.WAL", WallEntryRecord().bytes), RecordFileFull);
  // ErrorOf catches this too, so RecordFileFull is also a DoorError and callers may handle it as
  // either.
  EXPECT_EQ(ErrorOf([] { AppendRecord("FULL.WAL", WallEntryRecord().bytes); }),
            "cannot write FULL.WAL: the file is full (32767 records)");
  EXPECT_EQ(dir_.Read("FULL.WAL").size(), 32766u * 128 + 115);
}

// What an append tells its journal, and when: the file as it was before the write, then the
// outcome.
class RecordingJournal : public AppendJournal {
 public:
  void RecordComing(const std::string& name, int record_number, std::span<const uint8_t> record,
                    uint64_t serial) override {
    serials.push_back(serial);
    // The size is taken while the call is being made, which is what proves that the journal hears
    // of a record before it is written. Zeroed first, it reads 0 if stat fails.
    struct stat info {};
    stat(name.c_str(), &info);
    calls += name + " " + std::to_string(record_number) + " " + Bytes(record).substr(0, 3) +
             " at " + std::to_string(info.st_size) + ";";
  }
  void RecordWritten() override { calls += "written;"; }
  void RecordNotWritten() noexcept override { calls += "not written;"; }
  std::string calls;
  std::vector<uint64_t> serials;
};

TEST_F(RecordFileTest, AJournalIsToldOfEachAppendBeforeItsWriteAndOfTheOutcome) {
  RecordingJournal journal;
  AppendRecord("MAIN.WAL", WallEntryRecord("Ann", "one").bytes, &journal);
  AppendRecord("MAIN.WAL", WallEntryRecord("Bob", "two").bytes, &journal);
  // The sizes are those before each write: 0 for the first record and 115 for the second, although
  // the second goes to byte 128.
  EXPECT_EQ(journal.calls, "MAIN.WAL 1 Ann at 0;written;MAIN.WAL 2 Bob at 115;written;");

  // A write the file-size limit stops: the file is cut back, and the journal told.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // The file already holds 243 bytes, more than this limit, so the write into slot 3 at byte 256
    // is refused at once.
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordingJournal refused;
    try {
      AppendRecord("MAIN.WAL", WallEntryRecord("Cy", "three").bytes, &refused);
    } catch (const DoorError&) {
      // Exit status 0 means the calls were right, 1 that they differed, and 2 below that the
      // append raised nothing. "Cy" is followed by two blanks: one from the padded name, one from
      // the separator.
      _exit(refused.calls == "MAIN.WAL 3 Cy  at 243;not written;" ? 0 : 1);
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir_.Read("MAIN.WAL").size(), 243u);
}

TEST_F(RecordFileTest, ABatchGoesIntoConsecutiveSlotsOrNotAtAll) {
  AppendRecord("MAIN.WAL", WallEntryRecord("Ann", "one").bytes);
  std::string batch = Bytes(WallEntryRecord("Bob", "two").bytes);
  batch += Bytes(WallEntryRecord("Cy", "three").bytes);
  // The batch holds its records back to back, without slot padding, so the record size must be
  // passed along to split it. The span only points into the string, which has to outlive it.
  const std::span<const uint8_t> records(reinterpret_cast<const uint8_t*>(batch.data()),
                                         batch.size());
  // The number returned is that of the batch's first record; the second lands in slot 3.
  EXPECT_EQ(AppendRecords("MAIN.WAL", records, WallEntryRecord::kSize), 2);
  EXPECT_EQ(dir_.Read("MAIN.WAL"), FileOf({Bytes(WallEntryRecord("Ann", "one").bytes),
                                           Bytes(WallEntryRecord("Bob", "two").bytes),
                                           Bytes(WallEntryRecord("Cy", "three").bytes)}));
  {
    RecordFile file = OpenRecordFile("FULL.WAL");
    // With slot 32766 taken only one is left. Two records do not fit, and the size check below
    // shows that the first was not written alone.
    WriteRecord(file, kMaxRecordNumber - 1, WallEntryRecord("Next to", "last").bytes);
  }
  EXPECT_EQ(ErrorOf([&] { AppendRecords("FULL.WAL", records, WallEntryRecord::kSize); }),
            "cannot write FULL.WAL: no room for 2 more records");
  EXPECT_EQ(dir_.Read("FULL.WAL").size(), 32765u * 128 + 115);
}

TEST_F(RecordFileTest, ABatchCutToTheRoomLeftWritesWhatFits) {
  std::string batch;
  for (const char* text : {"one", "two", "three"})
    batch += Bytes(WallEntryRecord("Ann", text).bytes);
  const std::span<const uint8_t> records(reinterpret_cast<const uint8_t*>(batch.data()),
                                         batch.size());
  {
    RecordFile file = OpenRecordFile("FULL.WAL");
    // Slots up to 32765 are taken, leaving 32766 and 32767 for three records. The first two go in
    // and "three" is dropped.
    WriteRecord(file, kMaxRecordNumber - 2, WallEntryRecord("Next to", "last").bytes);
  }
  const AppendedRecords appended =
      AppendRecordsThatFit("FULL.WAL", records, WallEntryRecord::kSize);
  EXPECT_EQ(appended.first, kMaxRecordNumber - 1);
  EXPECT_EQ(appended.count, 2u);
  const std::vector<WallEntryRecord> wall = ListRecords<WallEntryRecord>("FULL.WAL");
  ASSERT_EQ(wall.size(), static_cast<size_t>(kMaxRecordNumber));
  EXPECT_EQ(wall.back(), WallEntryRecord("Ann", "two"));
  // On a full file this call reports a count of 0, where AppendRecord raises RecordFileFull.
  EXPECT_EQ(AppendRecordsThatFit("FULL.WAL", records, WallEntryRecord::kSize).count, 0u);
  EXPECT_EQ(dir_.Read("FULL.WAL").size(), 32766u * 128 + 115);
}

TEST_F(RecordFileTest, NamesAreNotCaseSensitive) {
  const WallEntryRecord first("Ann", "one"), second("Bob", "two");
  dir_.Write("main.wal", Bytes(first.bytes));
  EXPECT_EQ(AppendRecord("MAIN.WAL", second.bytes), 2);
  EXPECT_EQ(dir_.Read("main.wal"), FileOf({Bytes(first.bytes), Bytes(second.bytes)}));
  // The append found main.wal and did not create a second file beside it under the caller's
  // spelling.
  EXPECT_FALSE(FileOrDirectoryExists("MAIN.WAL"));

  // A file that does not exist yet gets the spelling the caller used, and other spellings find it
  // from then on.
  AppendRecord("New.Wal", first.bytes);
  EXPECT_EQ(dir_.Read("New.Wal"), Bytes(first.bytes));
  EXPECT_EQ(ListRecords<WallEntryRecord>("NEW.WAL"), (std::vector{first}));
}

struct NameCase {
  std::string field;
  std::string name;  // empty: refused
};

class WallFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WallFileNameTest, TrimsThePaddingAndRefusesPaths) {
  WallDirectoryRecord record;
  // The copy below trusts this length: a longer field would run past the end of the 62-byte
  // record.
  ASSERT_EQ(GetParam().field.size(), WallDirectoryRecord::kFileNameWidth);
  // The name field starts at byte 50, behind the title. It is filled directly, so the name reaches
  // the check byte for byte, zeros and control characters included.
  std::copy(GetParam().field.begin(), GetParam().field.end(), record.bytes.begin() + 50);
  if (GetParam().name.empty()) {
    EXPECT_THROW(WallFileNameToOpen(record), DoorError);
  } else {
    EXPECT_EQ(WallFileNameToOpen(record), GetParam().name);
  }
}

// Blanks before the dot and at the end go, so "TEST    .WAL" gives TEST.WAL, while the blank
// inside "MY WALL" stays. Byte 0x9A comes back as the two UTF-8 bytes of Ü. Blank names, "." and
// "..", paths, and names holding zero or control bytes are refused. The AB case passes its length
// because a plain literal would end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, WallFileNameTest,
    ::testing::Values(NameCase{"MAIN.WAL    ", "MAIN.WAL"}, NameCase{"TEST    .WAL", "TEST.WAL"},
                      NameCase{"MYWALL  .WAL", "MYWALL.WAL"},
                      NameCase{"MY WALL .WAL", "MY WALL.WAL"},
                      NameCase{"MYWALL.W.WAL", "MYWALL.W.WAL"}, NameCase{"NOEXT       ", "NOEXT"},
                      NameCase{"        .WAL", ".WAL"},
                      NameCase{"M\x9ALL    .WAL", "M\xC3\x9CLL.WAL"}, NameCase{"            ", ""},
                      NameCase{std::string(12, '\0'), ""}, NameCase{"../X    .WAL", ""},
                      NameCase{"A/B     .WAL", ""}, NameCase{"C:\\X    .WAL", ""},
                      NameCase{"..          ", ""}, NameCase{".           ", ""},
                      NameCase{std::string("AB\0     .WAL", 12), ""},
                      NameCase{"\x1B[2J    .WAL", ""}, NameCase{"RNG\x07    .WAL", ""},
                      NameCase{"DEL\x7F    .WAL", ""}, NameCase{"TAB\tX   .WAL", ""}));

TEST_F(RecordFileTest, FailuresNameTheFileAndTheReason) {
  EXPECT_EQ(ErrorOf([] { OpenRecordFile("nowhere/X.WAL"); }),
            "cannot open nowhere/X.WAL: No such file or directory");
  EXPECT_EQ(ErrorOf([] { OpenRecordFile(""); }), "cannot open : No such file or directory");
  WallDirectoryRecord zero;
  zero.bytes.fill(0);
  EXPECT_EQ(ErrorOf([&] { WallFileNameToOpen(zero); }), "cannot open \"\": not a plain file name");
  EXPECT_EQ(ErrorOf([] {
              // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk
              // without filling one.
              RecordFile full = OpenRecordFile("/dev/full");
              WriteRecord(full, 1, WallEntryRecord().bytes);
            }),
            "cannot write /dev/full: No space left on device");
  // A RecordFile that was never opened has no name, hence the gap before the colon in the message.
  RecordFile closed;
  WallEntryRecord record;
  EXPECT_EQ(ErrorOf([&] { ReadRecord(closed, 1, record.bytes); }),
            "cannot read : Bad file descriptor");
}

// A read-only wall can be listed; appending to it fails and changes nothing.
TEST_F(RecordFileTest, AReadOnlyFileIsOpenedForReadingAndRefusesWrites) {
  // The directory is open to everyone, so the refusals that follow come from the mode of RO.WAL
  // alone.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
  const WallEntryRecord entry("Ann", "one");
  dir_.Write("RO.WAL", Bytes(entry.bytes));
  ASSERT_EQ(chmod(dir_.File("RO.WAL").c_str(), 0444), 0);
  const std::string path = dir_.File("RO.WAL");
  // The steps inside report trouble by throwing DoorError, because the error text is what comes
  // back to the test. The expected message belongs to the last step, so the open and the read must
  // both have succeeded.
  EXPECT_EQ(ErrorAsUnprivileged([&] {
              RecordFile file = OpenRecordFile(path);
              if (file.Writable())
                throw DoorError("open", path, "opened for writing");
              WallEntryRecord record;
              ReadRecord(file, 1, record.bytes);
              if (!(record == entry) || AtEnd(file))
                throw DoorError("read", path, "wrong record");
              WriteRecord(file, 2, record.bytes);
            }),
            "cannot write " + path + ": Permission denied");
  EXPECT_EQ(ErrorAsUnprivileged([&] { AppendRecord(path, entry.bytes); }),
            "cannot write " + path + ": Permission denied");
  EXPECT_EQ(dir_.Read("RO.WAL"), Bytes(entry.bytes));

  // Nobody without privilege can create a file here now, so a missing wall fails at the open, not
  // at the write.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
  const std::string missing = dir_.File("NEW.WAL");
  EXPECT_EQ(ErrorAsUnprivileged([&] { AppendRecord(missing, entry.bytes); }),
            "cannot open " + missing + ": Permission denied");
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
}

TEST_F(RecordFileTest, NumberTextGivesTheDigitsAndLeavesThePrintForm) {
  EXPECT_EQ(NumberText(12), "12");
  // The file holds the number with a blank or minus sign in front, then a blank and CR LF, while
  // the returned text has the digits and any minus sign only. Writing 3 after 123456 shows that no
  // longer digits stay behind.
  EXPECT_EQ(dir_.Read("TEMP.HLD"), " 12 \r\n");
  EXPECT_EQ(NumberText(123456), "123456");
  EXPECT_EQ(NumberText(3), "3");
  EXPECT_EQ(dir_.Read("TEMP.HLD"), " 3 \r\n");
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-7), "-7");
  EXPECT_EQ(dir_.Read("TEMP.HLD"), "-7 \r\n");
  // An existing temp.hld is the same file.
  ASSERT_EQ(rename("TEMP.HLD", "temp.hld"), 0);
  EXPECT_EQ(NumberText(4), "4");
  EXPECT_EQ(dir_.Read("temp.hld"), " 4 \r\n");
  EXPECT_FALSE(FileOrDirectoryExists("TEMP.HLD"));
}

// Another node writing TEMP.HLD all the while never changes the answer.
TEST_F(RecordFileTest, NumberTextIsRightWhileAnotherNodeWritesTheScratchFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) {
      // O_TRUNC empties the file before each write, so at a given moment it may be empty or hold
      // 99999. NumberText must return its own number in both cases.
      const int fd = open("TEMP.HLD", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!write(fd, " 99999 \r\n", 9);
        close(fd);
      }
    }
  }
  for (int n = 0; n < 2000; ++n)
    ASSERT_EQ(NumberText(n), std::to_string(n));
  // The child loops forever, so it has to be killed. Waiting for it makes sure that it no longer
  // writes when the directory is removed.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Eight nodes appending at once: every entry lands whole in a slot of its own.
TEST_F(RecordFileTest, ConcurrentAppendersNeverShareASlot) {
  constexpr int kNodes = 8;
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        // The run of signs is 40 to 47 long depending on the node, so bytes mixed from two writers
        // would not match. With at most three digits added the text stays within its 75 bytes.
        const std::string text = std::string(40 + node, '=') + std::to_string(i);
        try {
          AppendRecord("main.wal", WallEntryRecord("Node " + std::to_string(node), text).bytes);
        } catch (const DoorError&) {
          // A failed append is remembered and the loop goes on, so the exit status covers all 200
          // tries.
          failed = 1;
        }
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string file = dir_.Read("main.wal");
  // 1600 records take 1599 * 128 + 115 = 204787 bytes. A shared slot would make the file shorter.
  ASSERT_EQ(file.size(), (kNodes * kEach - 1) * 128u + 115);
  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>("MAIN.WAL");
  ASSERT_EQ(records.size(), static_cast<size_t>(kNodes * kEach));
  std::vector<int> next(kNodes, 0);
  for (size_t k = 0; k < records.size(); ++k) {
    const std::string writer = records[k].WriterName();
    // The digit follows "Node " at index 5, which is enough for eight nodes. It is checked before
    // it is used as an index.
    const int node = writer[5] - '0';
    ASSERT_TRUE(writer.starts_with("Node ") && node >= 0 && node < kNodes) << k;
    // Each node's entries arrive whole and in its own order.
    ASSERT_EQ(records[k], WallEntryRecord("Node " + std::to_string(node),
                                          std::string(40 + node, '=') + std::to_string(next[node])))
        << "record " << k + 1;
    ++next[node];
    // The 13 bytes between records must be zero; the last record has no such gap behind it.
    if (k + 1 < records.size()) {
      ASSERT_EQ(file.substr(k * 128 + 115, 13), std::string(13, '\0'));
    }
  }
  EXPECT_EQ(next, std::vector<int>(kNodes, kEach));
}

}  // namespace
}  // namespace scribble
