// Reading a wall that lives for years: the keys at the listing's pauses, newest first, dates
// on the writers' lines, the lines new since the caller's last call, and a wall that keeps
// its newest entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "marks/caller_marks.h"
#include "records/wall_append.h"
#include "support/wall_dir.h"
#include "wall/wall_session.h"
#include "wall_rig.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using testing::Count;
using testing::TestDate;
using testing::WallFile;
using testing::WallRig;

const std::string kPause = "To continue, Press ";

std::vector<WallEntryRecord> Entries(int count) {
  std::vector<WallEntryRecord> entries;
  for (int i = 1; i <= count; ++i)
    entries.emplace_back("Writer " + std::to_string(i), "Entry number " + std::to_string(i));
  return entries;
}

// The numbers of the entries a listing showed, in the order it showed them.
std::vector<int> Shown(const std::string& sent) {
  std::vector<int> numbers;
  const std::string mark = "Entry number ";
  for (size_t at = sent.find(mark); at != std::string::npos; at = sent.find(mark, at + 1))
    numbers.push_back(std::stoi(sent.substr(at + mark.size(), 5)));
  return numbers;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n)
    numbers.push_back(n);
  return numbers;
}

void Post(const std::string& writer, const std::string& text, int minute = 0) {
  AppendWallEntry("MAIN.WAL", WallEntryRecord(writer, text), TestDate(minute));
}

struct QuitCase {
  const char* key;
  int at_pause;
};

// Q, q or ESC at any pause ends the listing at once: nothing more is shown, and the caller is
// back at the title screen.
TEST(WallReadingTest, QuitKeysEndTheListingAtAnyPause) {
  for (const QuitCase& c : {QuitCase{"q", 1}, QuitCase{"Q", 1}, QuitCase{"\x1B", 1},
                            QuitCase{"q", 3}, QuitCase{"\x1B", 2}}) {
    SCOPED_TRACE(std::string(c.key == std::string("\x1B") ? "ESC" : c.key) + " at pause " +
                 std::to_string(c.at_pause));
    WallRig rig;
    rig.dir.Write("MAIN.WAL", WallFile(Entries(60)));
    rig.kit.QueueInput(std::string(static_cast<size_t>(c.at_pause - 1), '\r') + c.key);
    rig.wall->ReadWall();
    EXPECT_EQ(rig.kit.InputLeft(), 0u);
    const std::string sent = rig.kit.TakeSent();
    EXPECT_EQ(Count(sent, kPause), static_cast<size_t>(c.at_pause));
    EXPECT_EQ(Shown(sent), Range(1, 6 * c.at_pause));
    // The prompt says what the keys do.
    EXPECT_NE(sent.find(std::string(WallSession::kPauseKeysText)), std::string::npos);
  }
}

// Reading newest first, the first page holds the newest entries, the newest at the bottom
// just above the prompt; O goes back a page, N and Enter forward, and Enter on the newest page
// ends the listing.
TEST(WallReadingTest, NewestFirstStartsOnTheNewestPageAndPagesBack) {
  WallRig rig;
  rig.dir.Write("MAIN.WAL", WallFile(Entries(60)));
  WallSettings settings;
  settings.reading = ReadingOrder::Newest;
  rig.Rebuild(settings);
  rig.kit.QueueInput("oOn\r\r");
  rig.wall->ReadWall();
  EXPECT_EQ(rig.kit.InputLeft(), 0u);
  const std::string sent = rig.kit.TakeSent();
  std::vector<int> expected = Range(55, 60);
  for (const int n : Range(49, 54))
    expected.push_back(n);
  for (const int n : Range(43, 48))
    expected.push_back(n);
  for (const int n : Range(49, 54))
    expected.push_back(n);
  for (const int n : Range(55, 60))
    expected.push_back(n);
  EXPECT_EQ(Shown(sent), expected);
  EXPECT_EQ(Count(sent, kPause), 5u);
  // The first page: entry 60 last before the first prompt.
  EXPECT_LT(sent.find("Entry number 60"), sent.find(kPause));
  EXPECT_GT(sent.find("Entry number 59"), sent.find("Entry number 55"));
}

// Going back a page from the first does nothing; a wall shorter than a page is one page.
TEST(WallReadingTest, OlderFromTheFirstPageWaitsForAnotherKey) {
  WallRig rig;
  rig.dir.Write("MAIN.WAL", WallFile(Entries(4)));
  rig.kit.QueueInput("ox\r");
  rig.wall->ReadWall();
  EXPECT_EQ(rig.kit.InputLeft(), 0u);
  const std::string sent = rig.kit.TakeSent();
  EXPECT_EQ(Shown(sent), Range(1, 4));
  EXPECT_EQ(Count(sent, kPause), 1u);
}

// With Dates yes the writer's line carries the entry's date at its right end, level with the
// end of the text below, in the writer's green; the name keeps its place, and an entry whose
// date is not known has none.
TEST(WallReadingTest, DatesShowAtTheRightEndOfTheWritersLine) {
  WallRig rig;
  Post("Anna Graff", "dated", 0);
  AppendRecord("MAIN.WAL", WallEntryRecord("Old Door", "undated").bytes);
  WallSettings settings;
  settings.dates = true;
  rig.Rebuild(settings);
  rig.kit.QueueInput("\r");
  rig.wall->ReadWall();
  EXPECT_EQ(rig.Cells(3, 1, 40), "Anna Graff" + std::string(30, ' '));
  EXPECT_EQ(rig.Cells(3, 41, 59), std::string(19, ' '));
  EXPECT_EQ(rig.Cells(3, 60, 75), "2027-01-02 14:00");
  EXPECT_EQ(rig.screen.AttributeAt(3, 60), 0x0A);
  EXPECT_EQ(rig.Cells(6, 1, 75), "Old Door" + std::string(67, ' '));
}

class NewLinesTest : public ::testing::Test {
 protected:
  // The title screen of a call by `caller`; the line below the wall's name, or "".
  std::string TitleLine(WallRig& rig, CallerMarks* marks, WallSettings settings = {}) {
    rig.Rebuild(std::move(settings), marks);
    rig.kit.QueueInput("q");
    rig.kit.TakeSent();
    EXPECT_EQ(rig.wall->ShowTitleScreen(), 4);
    const std::string row = rig.screen.RowText(5);
    return row.find("new lines") == std::string::npos ? "" : std::string(TrimBlanks(row));
  }
};

// A caller's first call shows nothing; after others wrote three lines the next call's title
// screen says so below the wall's name, the menu one row lower; reading starts at the first
// new line, and once read, nothing is new. The caller's own line is not new to them.
TEST_F(NewLinesTest, TheTitleScreenTellsOfLinesWrittenSinceTheLastCall) {
  WallRig rig;
  for (int i = 1; i <= 10; ++i)
    Post("Writer " + std::to_string(i), "Entry number " + std::to_string(i), i);
  CallerMarks marks("ROWAN ASHBY");
  EXPECT_EQ(TitleLine(rig, &marks), "");
  for (int i = 11; i <= 13; ++i)
    Post("Writer " + std::to_string(i), "Entry number " + std::to_string(i), i);

  EXPECT_EQ(TitleLine(rig, &marks), "3 new lines since your last call.");
  EXPECT_EQ(rig.screen.AttributeAt(5, 24), 0x0E);
  EXPECT_EQ(rig.screen.CharAt(6, 27), 0xD5) << "the menu's frame starts below the line";
  rig.kit.QueueInput("\r");
  rig.wall->ReadWall();
  EXPECT_EQ(Shown(rig.kit.TakeSent()), Range(11, 13));
  EXPECT_EQ(TitleLine(rig, &marks), "");

  rig.kit.QueueInput("My own line\r\r");
  rig.wall->WriteWall();
  EXPECT_EQ(TitleLine(rig, &marks), "");
  Post("Writer 15", "Entry number 15");
  EXPECT_EQ(TitleLine(rig, &marks), "1 new lines since your last call.");
}

// Reading newest first also starts at the first new line, and goes on from there.
TEST_F(NewLinesTest, ReadingNewestFirstAlsoStartsAtTheFirstNewLine) {
  WallRig rig;
  for (int i = 1; i <= 20; ++i)
    Post("Writer", "Entry number " + std::to_string(i), i);
  CallerMarks marks("Rowan Ashby");
  WallSettings newest;
  newest.reading = ReadingOrder::Newest;
  TitleLine(rig, &marks, newest);
  for (int i = 21; i <= 28; ++i)
    Post("Writer", "Entry number " + std::to_string(i), i);
  EXPECT_EQ(TitleLine(rig, &marks, newest), "8 new lines since your last call.");
  rig.kit.QueueInput("\r\r");
  rig.wall->ReadWall();
  EXPECT_EQ(Shown(rig.kit.TakeSent()), Range(21, 28));
}

// The marks follow the entries through the wall's trims: a wall that keeps ten still knows
// what is new.
TEST_F(NewLinesTest, MarksSurviveTrims) {
  WallRig rig;
  WallSettings keep;
  keep.keep = 10;
  WallAppendOptions trimmed;
  trimmed.keep = 10;
  for (int i = 1; i <= 10; ++i)
    AppendWallEntry("MAIN.WAL", WallEntryRecord("Writer", "Entry number " + std::to_string(i)),
                    TestDate(i), trimmed);
  CallerMarks marks("Rowan Ashby");
  TitleLine(rig, &marks, keep);
  for (int i = 11; i <= 15; ++i)
    AppendWallEntry("MAIN.WAL", WallEntryRecord("Writer", "Entry number " + std::to_string(i)),
                    TestDate(i), trimmed);
  EXPECT_EQ(TitleLine(rig, &marks, keep), "5 new lines since your last call.");
}

// Every call refreshes the caller's mark, read or not: a caller who calls is not forgotten.
TEST_F(NewLinesTest, ACallRefreshesTheCallersMark) {
  WallRig rig;
  Post("Writer", "Entry number 1");
  const int64_t today = static_cast<int64_t>(std::time(nullptr) / 86400);
  const uint64_t serial =
      ReadEntryStamps("MAIN.WAL", 1, ListRecords<WallEntryRecord>("MAIN.WAL")).front()->serial;
  CallerMarks("Rowan Ashby", kCallerMarksFile, today - 400).MarkSeen("MAIN.WAL", serial);
  CallerMarks("Stale", kCallerMarksFile, today - 400).MarkSeen("MAIN.WAL", serial);
  CallerMarks marks("Rowan Ashby");
  EXPECT_EQ(TitleLine(rig, &marks), "");
  // Room wanted in a full file: the caller not seen for a year goes, not the one who called.
  CallerMarks("Newcomer", kCallerMarksFile, today, 2).MarkSeen("MAIN.WAL", serial);
  EXPECT_EQ(CallerMarks("Rowan Ashby").Seen("MAIN.WAL"), serial);
  EXPECT_EQ(CallerMarks("Stale").Seen("MAIN.WAL"), std::nullopt);
}

// The door's own appends keep the wall's Keep: it never holds more than Keep and a tenth.
TEST(WallReadingTest, TheDoorsAppendsTrimAWallThatKeepsItsNewest) {
  WallRig rig;
  WallSettings settings;
  settings.wall_keeps.push_back({"main.wal", 3});
  rig.Rebuild(settings);
  for (int i = 1; i <= 6; ++i) {
    rig.kit.QueueInput("line " + std::to_string(i) + "\r\r");
    rig.wall->WriteWall();
    ASSERT_LE(ListRecords<WallEntryRecord>("MAIN.WAL").size(), 4u);
  }
  const std::vector<WallEntryRecord> entries = ListRecords<WallEntryRecord>("MAIN.WAL");
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries.back(), WallEntryRecord("Rowan Ashby", "line 6"));
}

}  // namespace
}  // namespace scribble
