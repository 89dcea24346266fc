#include "wall/wall_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "wall_rig.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::AsUnprivileged;
using testing::Bytes;
using testing::Count;
using testing::DirectoryFile;
using testing::WallFile;
using testing::WallRig;

const std::string kPause = "To continue, Press ";
const std::string kEsc = "\x1B";

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A line centred for an ANSI caller: a cursor move to column (80 - length) / 2.
std::string Centred(std::string_view text) {
  return kEsc + "[" + std::to_string((80 - static_cast<int>(text.size())) / 2 - 1) + "C" +
         std::string(text) + "\r\n";
}

std::string Padded(std::string_view text, size_t width) {
  std::string padded(text);
  padded.resize(width, ' ');
  return padded;
}

std::vector<WallEntryRecord> Entries(int count) {
  std::vector<WallEntryRecord> entries;
  for (int i = 1; i <= count; ++i)
    entries.emplace_back("Writer " + std::to_string(i), "Entry number " + std::to_string(i));
  return entries;
}

std::vector<WallDirectoryRecord> Walls(int count) {
  std::vector<WallDirectoryRecord> walls;
  for (int i = 1; i <= count; ++i)
    walls.emplace_back("Wall " + std::to_string(i), "WALL" + std::to_string(i) + ".WAL");
  return walls;
}

// The title screen an ANSI caller gets, byte for byte, up to the main menu: from the grey of
// a cleared screen, cyan, green, blue and yellow, each line centred by a cursor move.
TEST(WallSessionTest, TitleScreenBytesAndMenuCells) {
  WallRig rig;
  rig.kit.QueueInput("q");
  EXPECT_EQ(rig.wall->ShowTitleScreen(), 4);
  const std::string expected =
      std::string(AnsiClearScreen) + kEsc + "[1m" + kEsc + "[36m" + kEsc + "[32CScribbleboard\r\n" +
      kEsc + "[32m" + kEsc + "[36Cv 1.00\r\n" + kEsc + "[34m" + kEsc +
      "[23Cby the Scribbleboard developers\r\n" + kEsc + "[33m" +
      "Rowan Ashby, Your wall is:   " + Padded("Main Graffiti Wall", 50) + "\r\n";
  const std::string sent = rig.kit.Sent();
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(sent.substr(0, expected.size()), expected);

  EXPECT_EQ(rig.Cells(1, 33, 45), "Scribbleboard");
  EXPECT_EQ(rig.screen.AttributeAt(1, 33), 0x0B);
  EXPECT_EQ(rig.Cells(2, 37, 42), "v 1.00");
  EXPECT_EQ(rig.screen.AttributeAt(2, 37), 0x0A);
  EXPECT_EQ(rig.Cells(3, 24, 54), "by the Scribbleboard developers");
  EXPECT_EQ(rig.screen.AttributeAt(3, 24), 0x09);
  EXPECT_EQ(rig.Cells(4, 1, 47), "Rowan Ashby, Your wall is:   Main Graffiti Wall");
  EXPECT_EQ(rig.screen.AttributeAt(4, 1), 0x0E);
  // The main menu: frame columns 27 to 54 and rows 5 to 12, the markers on item 1.
  EXPECT_EQ(rig.screen.CharAt(5, 27), 0xD5);
  EXPECT_EQ(rig.screen.CharAt(5, 54), 0xB8);
  EXPECT_EQ(rig.screen.CharAt(12, 27), 0xD4);
  EXPECT_EQ(rig.screen.CharAt(12, 54), 0xBE);
  EXPECT_EQ(rig.Cells(5, 29, 37), "Main menu");
  EXPECT_EQ(rig.Cells(7, 29, 52), "> " + Padded("Read Wall", 21) + "<");
  EXPECT_EQ(rig.Cells(8, 31, 40), "Write Wall");
  EXPECT_EQ(rig.Cells(9, 31, 50), "Go to different Wall");
  EXPECT_EQ(rig.Cells(10, 31, 41), "Quit to BBS");
  EXPECT_EQ(rig.screen.AttributeAt(7, 31), 0x1E);
  EXPECT_EQ(rig.screen.AttributeAt(7, 32), 0x1F);
  EXPECT_EQ(rig.screen.CharAt(13, 56), 0xDB);
  // The status rows are the door's, below the window.
  EXPECT_NE(rig.screen.RowText(25).find("Rowan Ashby"), std::string::npos);
}

// Each main menu item leads to its flow; the choice is also taken with the cursor keys.
TEST(WallSessionTest, QuitReturnsToTheBbs) {
  WallRig rig;
  rig.kit.QueueInput("\x1B[B\x1B[B\x1B[B\r");
  const int32_t before = rig.clock.ReadTickCount();
  EXPECT_TRUE(rig.RunOnce());
  const std::string sent = rig.kit.Sent();
  const size_t quit = sent.rfind(AnsiClearScreen);
  ASSERT_NE(quit, std::string::npos);
  EXPECT_EQ(sent.substr(quit + AnsiClearScreen.size()),
            kEsc + "[1m" + kEsc + "[33m\r\n\r\n\r\n\r\n\r\n" + kEsc + "[31CRETURNING TO BBS\r\n" +
                kEsc + "[s" + kEsc + "[r" + kEsc + "[u" + std::string(AnsiReset));
  EXPECT_GE(rig.clock.ReadTickCount() - before, 18);
  EXPECT_EQ(rig.kit.Closes(), 1);
}

// The loop runs flow after flow until the caller quits, which leaves the door.
TEST(WallSessionTest, ASessionRunsUntilTheCallerQuits) {
  WallRig rig;
  rig.kit.QueueInput("wFirst\r\rwSecond\r\rr\rq");
  try {
    rig.wall->RunWallSession();
  } catch (const DoorExit& exit) {
    EXPECT_EQ(exit.exit_code, 0);
  }
  EXPECT_EQ(rig.kit.InputLeft(), 0u);
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"), WallFile({WallEntryRecord("Rowan Ashby", "First"),
                                                WallEntryRecord("Rowan Ashby", "Second")}));
  const std::string sent = rig.kit.Sent();
  EXPECT_EQ(Count(sent, "Done"), 2u);
  EXPECT_EQ(Count(sent, kPause), 1u);
  EXPECT_LT(sent.find("Second" + std::string(69, ' ') + "\r\n"), sent.rfind("RETURNING TO BBS"));
}

struct ReadCase {
  int entries;
  size_t pauses;
};

// The listing stops after every sixth entry and at its end, once: the pause after a last
// page that is full is the closing one.
TEST(WallSessionTest, ReadingPausesAfterEverySixthEntryAndAtTheEnd) {
  for (const ReadCase& c :
       {ReadCase{0, 1}, ReadCase{6, 1}, ReadCase{7, 2}, ReadCase{12, 2}, ReadCase{13, 3}}) {
    SCOPED_TRACE(c.entries);
    WallRig rig;
    if (c.entries > 0)
      rig.dir.Write("MAIN.WAL", WallFile(Entries(c.entries)));
    rig.kit.QueueInput("\r\r\r\r");
    rig.wall->ReadWall();
    EXPECT_EQ(rig.kit.InputLeft(), 4 - c.pauses);
    const std::string sent = rig.kit.TakeSent();
    EXPECT_EQ(Count(sent, kPause), c.pauses);
    // The title line, every entry in order, a pause after entry 6 and 12 and at the end.
    size_t at = sent.find(kEsc + "[14C" + Padded("Main Graffiti Wall", 50) + "\r\n");
    ASSERT_NE(at, std::string::npos);
    for (int i = 1; i <= c.entries; ++i) {
      const WallEntryRecord entry = Entries(c.entries)[static_cast<size_t>(i - 1)];
      const size_t name = sent.find("\r\n" + entry.WriterName() + "\r\n", at);
      ASSERT_NE(name, std::string::npos) << i;
      EXPECT_EQ(sent.find(kPause, at) < name, i % 6 == 1 && i > 1) << i;
      at = sent.find(entry.EntryText() + "\r\n", name);
      ASSERT_NE(at, std::string::npos) << i;
    }
    EXPECT_EQ(Count(sent.substr(at), kPause), 1u);
    // An absent wall reads as one without entries, and is created empty.
    EXPECT_EQ(rig.dir.Read("MAIN.WAL").size(),
              c.entries == 0 ? 0u : WallFile(Entries(c.entries)).size());
  }
}

// Six entries fill the window down to the pause on row 20, which closes the listing: the
// keys it takes besides Enter are told behind the bar, in the prompt's cyan.
TEST(WallSessionTest, SixEntriesOnTheSysopsScreen) {
  WallRig rig;
  rig.dir.Write("MAIN.WAL", WallFile(Entries(6)));
  rig.kit.QueueInput("\r\r");
  rig.wall->ReadWall();
  EXPECT_EQ(rig.kit.InputLeft(), 1u);
  EXPECT_EQ(rig.Cells(1, 15, 32), "Main Graffiti Wall");
  EXPECT_EQ(rig.Cells(2, 1, 80), std::string(80, ' '));
  EXPECT_EQ(rig.Cells(3, 1, 40), Padded("Writer 1", 40));
  EXPECT_EQ(rig.screen.AttributeAt(3, 1), 0x0A);
  EXPECT_EQ(rig.Cells(4, 1, 75), Padded("Entry number 1", 75));
  EXPECT_EQ(rig.screen.AttributeAt(4, 1), 0x0E);
  EXPECT_EQ(rig.Cells(18, 1, 8), "Writer 6");
  EXPECT_EQ(rig.Cells(20, 1, 54), "To continue, Press [Enter]    (Q)uit  (O)lder  (N)ewer");
  EXPECT_EQ(rig.screen.AttributeAt(20, 1), 0x0B);
  EXPECT_EQ(rig.screen.AttributeAt(20, 31), 0x0B);
  EXPECT_EQ(rig.door.Output().CursorRow(), 22);
}

// Stored bytes 0 to 31 and 127 go out as blanks wherever the wall shows a stored text; the
// file keeps them.
TEST(WallSessionTest, ControlBytesInStoredTextsGoOutAsBlanks) {
  WallRig rig;
  const std::string name = std::string("Ev\x07") + "e\x0C";
  const std::string text =
      std::string("Hi\x16\x01\x1F") + "\x19 \x1B[2J\x1B[Hthere\tend\x7F" + '\0' + "!";
  const std::string file = WallFile({WallEntryRecord(name, text)});
  rig.dir.Write("MAIN.WAL", file);
  rig.dir.Write("WALLS.DAT", DirectoryFile({WallDirectoryRecord("Bad\x0C\x16 Title", "MAIN.WAL")}));
  rig.kit.QueueInput("1");
  rig.wall->ChooseWall();
  EXPECT_EQ(rig.wall->CurrentWall().WallTitle(), Padded("Bad\x0C\x16 Title", 50));
  EXPECT_EQ(rig.Cells(7, 13, 28), "1    Bad   Title");
  rig.kit.QueueInput("\r");
  rig.wall->ReadWall();
  rig.kit.QueueInput("Q");
  rig.wall->ShowTitleScreen();
  const std::string sent = rig.kit.TakeSent();
  EXPECT_NE(sent.find("    Bad   Title"), std::string::npos);
  EXPECT_NE(sent.find("Bad   Title" + std::string(39, ' ') + "\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\nEv e " + std::string(35, ' ') + "\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Hi" + std::string(6, ' ') + "[2J [Hthere end  !"), std::string::npos);
  for (char control : {'\x07', '\x09', '\x0C', '\x16', '\x19', '\x01', '\x1F', '\x7F', '\0'})
    EXPECT_EQ(sent.find(control), std::string::npos) << static_cast<int>(control);
  EXPECT_EQ(Count(sent, "\x1B[2J"), 3u);  // the three clears of the door's own
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"), file);
}

// A caller's name from the drop file with control bytes in it: the title line and the
// preview show blanks where they are, so the name cannot clear or ring the caller's screen;
// the entry is signed with the name as the drop file gave it.
TEST(WallSessionTest, ControlBytesInTheCallersNameGoOutAsBlanks) {
  WallRig rig("1", std::string("EVE\x1B[2J\x07") + "X\x7F" + '\0' + "Y");
  rig.kit.QueueInput("Q");
  rig.wall->ShowTitleScreen();
  rig.kit.QueueInput("Hi\r\r");
  rig.wall->WriteWall();
  const std::string sent = rig.kit.TakeSent();
  EXPECT_NE(sent.find("Eve [2j x  y, Your wall is:"), std::string::npos);
  EXPECT_NE(sent.find("Eve [2j x  y" + std::string(28, ' ') + "\r\n"), std::string::npos);
  for (char control : {'\x07', '\x7F', '\0'})
    EXPECT_EQ(sent.find(control), std::string::npos) << static_cast<int>(control);
  EXPECT_EQ(Count(sent, "\x1B[2J"), 4u);  // the door's own clears
  EXPECT_EQ(
      rig.dir.Read("MAIN.WAL"),
      Bytes(WallEntryRecord(std::string("Eve\x1B[2j\x07") + "x\x7F" + '\0' + "y", "Hi").bytes));
}

TEST(WallSessionTest, WritingAppendsTheLineSignedWithTheCallersName) {
  WallRig rig;
  rig.kit.QueueInput("Hello, wall!\r\r");
  const int32_t before = rig.clock.ReadTickCount();
  rig.wall->WriteWall();
  const WallEntryRecord first("Rowan Ashby", "Hello, wall!");
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"), Bytes(first.bytes));
  const std::string sent = rig.kit.TakeSent();
  for (const char* line : {"So... ya wana write to that there wall do ya?  What'ch you gona say?",
                           "IS THIS WHAT YOU WANT?", "Writing to the Wall", "Done"})
    EXPECT_NE(sent.find(Centred(line)), std::string::npos) << line;
  EXPECT_GE(rig.clock.ReadTickCount() - before, 18);

  // The second entry goes into the next slot.
  rig.kit.QueueInput("\r\r");
  rig.wall->WriteWall();
  const WallEntryRecord blank("Rowan Ashby", "");
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"),
            Bytes(first.bytes) + std::string(13, '\0') + Bytes(blank.bytes));
  EXPECT_EQ(blank.EntryText(), std::string(75, ' '));
}

// The journal (a shared wall's queue) hears of each line as it is appended, with the wall's
// file name, the record's slot and the entry's serial, which rises.
TEST(WallSessionTest, TheJournalIsToldOfEachLineWritten) {
  class Journal : public AppendJournal {
   public:
    void RecordComing(const std::string& name, int number, std::span<const uint8_t> record,
                      uint64_t serial) override {
      const auto text = record.begin() + WallEntryRecord::kWriterNameWidth;
      heard += name + " " + std::to_string(number) + " " + std::string(text, text + 5) + ";";
      serials.push_back(serial);
    }
    std::vector<uint64_t> serials;
    void RecordWritten() override { heard += "written;"; }
    void RecordNotWritten() noexcept override { heard += "not written;"; }
    std::string heard;
  } journal;
  WallRig rig("1", "ROWAN ASHBY", "1", &journal);
  rig.kit.QueueInput("Hello, wall!\r\r");
  rig.wall->WriteWall();
  rig.kit.QueueInput("Again\r\r");
  rig.wall->WriteWall();
  EXPECT_EQ(journal.heard, "MAIN.WAL 1 Hello;written;MAIN.WAL 2 Again;written;");
  ASSERT_EQ(journal.serials.size(), 2u);
  EXPECT_GT(journal.serials[0], 0u);
  EXPECT_GT(journal.serials[1], journal.serials[0]);
}

// What the web export hears: each wall a line went on, once the line is on the disk, and
// nothing of a line aborted, blocked, or that did not fit.
TEST(WallSessionTest, EachWallWrittenIsToldWithItsLineOnIt) {
  class Changes : public WallChanges {
   public:
    void WallChanged(const std::string& wall_file) override {
      heard.push_back(wall_file + " " +
                      std::to_string(ListRecords<WallEntryRecord>(wall_file).size()));
    }
    std::vector<std::string> heard;
  } changes;
  WallRig rig("1", "ROWAN ASHBY", "1", nullptr, &changes);
  rig.dir.Write("WALLS.DAT", DirectoryFile({{"Art Wall", "ART     .WAL"}}));
  rig.kit.QueueInput("Hello, wall!\r\r");
  rig.wall->WriteWall();
  rig.kit.QueueInput("Not this\r\x1B[C\r");
  rig.wall->WriteWall();
  rig.guard = WallGuard({"spam"}, {});
  rig.kit.QueueInput("spam!\r\r");
  rig.wall->WriteWall();
  rig.kit.QueueInput("\r");  // the first wall listed
  rig.wall->ChooseWall();
  rig.kit.QueueInput("Art\r\r");
  rig.wall->WriteWall();
  EXPECT_EQ(changes.heard, (std::vector<std::string>{"MAIN.WAL 1", "ART.WAL 1"}));
}

// The preview: the caller's name and line in green and yellow under the question, the choice
// bar three lines below.
TEST(WallSessionTest, ThePreviewAndAbort) {
  WallRig rig("1", "the writer with a rather long name, forty-plus");
  rig.kit.QueueInput("Not this one\r\x1B[C\r");
  rig.wall->WriteWall();
  EXPECT_FALSE(Exists(rig.dir.File("MAIN.WAL")));
  EXPECT_EQ(rig.Cells(6, 29, 50), "IS THIS WHAT YOU WANT?");
  EXPECT_EQ(rig.Cells(8, 1, 41), "The Writer With A Rather Long Name, Fort ");
  EXPECT_EQ(rig.screen.AttributeAt(8, 1), 0x0A);
  EXPECT_EQ(rig.Cells(9, 1, 13), "Not this one ");
  EXPECT_EQ(rig.screen.AttributeAt(9, 1), 0x0E);
  EXPECT_EQ(rig.Cells(13, 1, 18), "   Yes    [Abort] ");
  EXPECT_EQ(rig.kit.Sent().find("Writing to the Wall"), std::string::npos);
  EXPECT_EQ(rig.wall->WriterRecord().WriterName(), "The Writer With A Rather Long Name, Fort");
}

// A line holding a blocked phrase, in any case, is not appended: the caller is told on the
// write screen, without "Done", and the next line that holds none goes on as ever.
TEST(WallSessionTest, ABlockedPhraseKeepsTheLineOffTheWall) {
  WallRig rig;
  rig.guard = WallGuard({"buy now", "spam"}, {});
  rig.kit.QueueInput("Cheap pills, BUY NOW!\r\r");
  const int32_t before = rig.clock.ReadTickCount();
  rig.wall->WriteWall();
  EXPECT_FALSE(Exists(rig.dir.File("MAIN.WAL")));
  const std::string sent = rig.kit.TakeSent();
  EXPECT_NE(sent.find("IS THIS WHAT YOU WANT?"), std::string::npos);
  EXPECT_NE(sent.find(Centred(WallSession::kLineBlockedText)), std::string::npos);
  EXPECT_EQ(sent.find("Writing to the Wall"), std::string::npos);
  EXPECT_EQ(sent.find("Done"), std::string::npos);
  EXPECT_EQ(rig.Cells(1, 20, 58), std::string(WallSession::kLineBlockedText));
  EXPECT_EQ(rig.screen.AttributeAt(1, 20), 0x0F);
  EXPECT_GE(rig.clock.ReadTickCount() - before, 18);

  rig.kit.QueueInput("A fine day\r\r");
  rig.wall->WriteWall();
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"), Bytes(WallEntryRecord("Rowan Ashby", "A fine day").bytes));
  EXPECT_EQ(rig.log.events,
            (std::vector<std::string>{
                "write blocked \"MAIN.WAL\": it holds \"buy now\": \"Cheap pills, BUY NOW!\"",
                "wall written \"MAIN.WAL\" 1 \"A fine day\""}));
}

// A banned caller reads the walls but is stopped at the write screen, before typing a line.
TEST(WallSessionTest, ABannedCallerMayReadButNotWrite) {
  WallRig rig;
  rig.guard = WallGuard({}, {"  rowan ASHBY "});
  rig.dir.Write("MAIN.WAL", WallFile(Entries(1)));
  rig.wall->WriteWall();
  const std::string sent = rig.kit.TakeSent();
  EXPECT_NE(sent.find(Centred(WallSession::kWriteBannedText)), std::string::npos);
  EXPECT_EQ(sent.find("What'ch you gona say?"), std::string::npos);
  EXPECT_EQ(rig.dir.Read("MAIN.WAL"), WallFile(Entries(1)));
  rig.kit.QueueInput("\r");
  rig.wall->ReadWall();
  EXPECT_NE(rig.kit.TakeSent().find("Entry number 1"), std::string::npos);
  EXPECT_EQ(rig.log.events,
            (std::vector<std::string>{"write blocked \"MAIN.WAL\": the caller is banned",
                                      "wall read \"MAIN.WAL\""}));
}

TEST(WallSessionTest, ChoosingAmongThreeWalls) {
  WallRig rig;
  const std::vector<WallDirectoryRecord> walls = {
      WallDirectoryRecord("First Wall", "FIRST.WAL"),
      WallDirectoryRecord("Second Wall", "SECOND  .WAL"),
      WallDirectoryRecord("Third Wall", "THIRD   .WAL"),
  };
  rig.dir.Write("WALLS.DAT", DirectoryFile(walls));
  rig.kit.QueueInput("2");
  rig.wall->ChooseWall();
  EXPECT_EQ(rig.wall->CurrentWall(), walls[1]);
  EXPECT_EQ(rig.dir.Read("TEMP.HLD"), " 4 \r\n");
  EXPECT_EQ(rig.Cells(1, 17, 62), "YOU MAY CHOOSE FROM ANY OF THE FOLLOWING WALLS");
  // Items of 55 characters: the frame runs from column 9 to 71 and from row 5 to 11.
  EXPECT_EQ(rig.screen.CharAt(5, 9), 0xD5);
  EXPECT_EQ(rig.screen.CharAt(11, 71), 0xBE);
  EXPECT_EQ(rig.Cells(5, 11, 16), "Walls:");
  EXPECT_EQ(rig.Cells(7, 13, 67), "1    " + Padded("First Wall", 50));
  EXPECT_EQ(rig.Cells(8, 13, 67), "2    " + Padded("Second Wall", 50));
  EXPECT_EQ(rig.Cells(9, 13, 67), "3    " + Padded("Third Wall", 50));
  EXPECT_EQ(rig.Cells(10, 11, 69), std::string(59, ' '));

  // The chosen wall is the one read and written from now on.
  rig.kit.QueueInput("Q");
  rig.wall->ShowTitleScreen();
  EXPECT_EQ(rig.Cells(4, 1, 40), "Rowan Ashby, Your wall is:   Second Wall");
  rig.kit.QueueInput("On the second\r\r");
  rig.wall->WriteWall();
  EXPECT_EQ(rig.dir.Read("SECOND.WAL"),
            Bytes(WallEntryRecord("Rowan Ashby", "On the second").bytes));
  EXPECT_FALSE(Exists(rig.dir.File("MAIN.WAL")));
}

// A new install has no walls listed: whatever the empty menu answers, the caller stays on the
// wall they were on, and can still read and write it.
TEST(WallSessionTest, AnEmptyOrAbsentDirectoryLeavesTheCurrentWall) {
  for (const bool absent : {true, false}) {
    for (const char* keys : {"\r", "\x1B[A\r", "\x1B[F\r"}) {
      SCOPED_TRACE(::testing::Message() << (absent ? "absent, keys " : "empty, keys ")
                                        << ::testing::PrintToString(std::string(keys)));
      WallRig rig;
      if (!absent)
        rig.dir.Write("WALLS.DAT", "");
      rig.kit.QueueInput(std::string("G") + keys);
      EXPECT_FALSE(rig.RunOnce());
      EXPECT_EQ(rig.wall->CurrentWall(), WallDirectoryRecord("Main Graffiti Wall", "MAIN.WAL"));
      EXPECT_EQ(rig.dir.Read("WALLS.DAT"), "");
      EXPECT_EQ(rig.dir.Read("TEMP.HLD"), " 1 \r\n");
      rig.kit.QueueInput("WStill here\r\r");
      EXPECT_FALSE(rig.RunOnce());
      EXPECT_EQ(rig.dir.Read("MAIN.WAL"),
                Bytes(WallEntryRecord("Rowan Ashby", "Still here").bytes));
    }
  }
}

// A directory of more than 10 walls lists the first 10; the scan stops at the 11th.
TEST(WallSessionTest, TheListShowsTheFirstTenWalls) {
  WallRig rig;
  rig.dir.Write("WALLS.DAT", DirectoryFile(Walls(12)));
  rig.kit.QueueInput("\x1B[F\r");
  rig.wall->ChooseWall();
  EXPECT_EQ(rig.wall->CurrentWall(), Walls(10)[9]);
  EXPECT_EQ(rig.dir.Read("TEMP.HLD"), " 11 \r\n");
  EXPECT_EQ(rig.Cells(7, 13, 23), "1    Wall 1");
  EXPECT_EQ(rig.Cells(16, 13, 25), "10    Wall 10");
  EXPECT_EQ(rig.screen.CharAt(18, 9), 0xD4);
  EXPECT_EQ(rig.kit.Sent().find("Wall 11"), std::string::npos);
  // "1" takes the first of the items that start with it.
  rig.kit.QueueInput("1");
  rig.wall->ChooseWall();
  EXPECT_EQ(rig.wall->CurrentWall(), Walls(1)[0]);
}

// TEMP.HLD that cannot be written leaves the list numbered without it, with the sysop told
// why; the caller chooses as ever.
TEST(WallSessionTest, AScratchFileThatCannotBeWrittenStillListsTheWalls) {
  WallRig rig;
  rig.dir.Write("WALLS.DAT", DirectoryFile(Walls(3)));
  ASSERT_EQ(mkdir(rig.dir.File("TEMP.HLD").c_str(), 0755), 0);
  rig.kit.QueueInput("G3");
  EXPECT_FALSE(rig.RunOnce());
  EXPECT_EQ(rig.wall->CurrentWall(), Walls(3)[2]);
  EXPECT_EQ(rig.Cells(7, 13, 23), "1    Wall 1");
  EXPECT_EQ(rig.Cells(9, 13, 23), "3    Wall 3");
  EXPECT_NE(rig.screen.RowText(25).find("cannot write TEMP.HLD: Is a directory"),
            std::string::npos);
  const std::string sent = rig.kit.TakeSent();
  EXPECT_EQ(sent.find(WallSession::kWallsNotListedText), std::string::npos);
  rig.kit.QueueInput("Q");
  rig.wall->ShowTitleScreen();
  EXPECT_EQ(rig.Cells(4, 1, 35), "Rowan Ashby, Your wall is:   Wall 3");
}

// A wall that cannot be read, and a wall directory that cannot be, return to the title screen
// with the caller told in one line and the sysop told why; the current wall stays.
TEST(WallSessionTest, AWallOrListThatCannotBeReadSaysSo) {
  WallRig rig;
  rig.dir.Write("WALLS.DAT", DirectoryFile({WallDirectoryRecord("Elsewhere", "../EVIL.WAL"),
                                            WallDirectoryRecord("Second", "TWO.WAL")}));
  rig.kit.QueueInput("1");
  rig.wall->ChooseWall();
  EXPECT_EQ(rig.wall->CurrentWall().WallTitle(), Padded("Elsewhere", 50));
  rig.kit.TakeSent();
  rig.kit.QueueInput("R");
  const int32_t before = rig.clock.ReadTickCount();
  EXPECT_FALSE(rig.RunOnce());
  EXPECT_NE(rig.screen.RowText(25).find("cannot open \"../EVIL.WAL\": not a plain file name"),
            std::string::npos);
  std::string sent = rig.kit.TakeSent();
  EXPECT_TRUE(sent.ends_with(kEsc + "[31m" + Centred(WallSession::kWallNotReadText))) << sent;
  EXPECT_EQ(sent.find(kPause), std::string::npos);
  EXPECT_GE(rig.clock.ReadTickCount() - before, 18);
  EXPECT_FALSE(Exists(rig.dir.File("../EVIL.WAL")));

  ASSERT_EQ(unlink(rig.dir.File("WALLS.DAT").c_str()), 0);
  ASSERT_EQ(mkdir(rig.dir.File("WALLS.DAT").c_str(), 0755), 0);
  rig.kit.QueueInput("G");
  EXPECT_FALSE(rig.RunOnce());
  EXPECT_NE(rig.screen.RowText(25).find("cannot open WALLS.DAT: Is a directory"),
            std::string::npos);
  sent = rig.kit.TakeSent();
  EXPECT_TRUE(sent.ends_with(Centred(WallSession::kWallsNotListedText))) << sent;
  EXPECT_EQ(sent.find("Walls:"), std::string::npos);
  EXPECT_EQ(rig.wall->CurrentWall().WallTitle(), Padded("Elsewhere", 50));

  // The notice stays over the next title screen's status rows; nothing more is said there.
  rig.kit.QueueInput("Q");
  EXPECT_EQ(rig.wall->ShowTitleScreen(), 4);
  EXPECT_NE(rig.screen.RowText(25).find("cannot open WALLS.DAT: Is a directory"),
            std::string::npos);
  EXPECT_EQ(rig.kit.TakeSent().find("Sorry"), std::string::npos);
}

// A wall of 32,767 entries has no slot left: the caller is told the wall is full, the sysop
// why, and the wall is left as it was.
TEST(WallSessionTest, AFullWallTellsTheCallerItIsFull) {
  WallRig rig;
  const off_t full = off_t{kMaxRecordNumber - 1} * kRecordSlotSize + 115;
  {
    const int fd = open(rig.dir.File("MAIN.WAL").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, full), 0);
    close(fd);
  }
  rig.kit.QueueInput("WOne too many\r\r");
  const int32_t before = rig.clock.ReadTickCount();
  EXPECT_FALSE(rig.RunOnce());
  const std::string sent = rig.kit.TakeSent();
  const size_t writing = sent.find("Writing to the Wall\r\n");
  ASSERT_NE(writing, std::string::npos);
  EXPECT_EQ(sent.substr(writing + 21), kEsc + "[31m" + Centred(WallSession::kWallFullText));
  EXPECT_EQ(sent.find("Done"), std::string::npos);
  EXPECT_GE(rig.clock.ReadTickCount() - before, 18);
  const std::string notice = "cannot write MAIN.WAL: the file is full (32767 records)";
  EXPECT_EQ(rig.Cells(25, 12, 11 + static_cast<int>(notice.size())), notice);
  struct stat info;
  ASSERT_EQ(stat(rig.dir.File("MAIN.WAL").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, full);

  // Back at the title screen on the same wall, the notice still there.
  rig.kit.QueueInput("Q");
  EXPECT_EQ(rig.wall->ShowTitleScreen(), 4);
  EXPECT_EQ(rig.Cells(4, 1, 47), "Rowan Ashby, Your wall is:   Main Graffiti Wall");
  EXPECT_EQ(rig.Cells(25, 12, 11 + static_cast<int>(notice.size())), notice);
}

// A caller who hangs up in the middle of a listing leaves the door through the exits, never
// through the error return.
TEST(WallSessionTest, ALostCallerLeavesTheDoorFromInsideAFlow) {
  WallRig rig;
  rig.dir.Write("MAIN.WAL", WallFile(Entries(7)));
  rig.kit.QueueInput("r");
  rig.clock.OnAdvance([&](int32_t) { rig.kit.DropCarrier(); });
  EXPECT_TRUE(rig.RunOnce());
  EXPECT_EQ(Count(rig.kit.Sent(), kPause), 1u);
  EXPECT_NE(rig.screen.RowText(25).find("Returning to BBS"), std::string::npos);
}

// A wall that may only be read is listed, and writing to it fails with the caller told.
TEST(WallSessionTest, AReadOnlyWallCanBeReadButNotWritten) {
  const std::string wall = WallFile(Entries(2));
  const std::string result = AsUnprivileged([&] {
    WallRig rig;
    rig.dir.Write("MAIN.WAL", wall);
    if (chmod(rig.dir.File("MAIN.WAL").c_str(), 0444) != 0)
      return std::string("chmod failed");
    rig.kit.QueueInput("R\r");
    rig.RunOnce();
    const std::string read = rig.kit.TakeSent();
    rig.kit.QueueInput("WMine\r\r");
    rig.RunOnce();
    return std::to_string(Count(read, "Entry number ")) + "|" + rig.kit.TakeSent() + "|" +
           rig.screen.RowText(25) + "|" + (rig.dir.Read("MAIN.WAL") == wall ? "kept" : "changed");
  });
  EXPECT_TRUE(result.starts_with("2|")) << result;
  EXPECT_NE(result.find("Writing to the Wall\r\n"), std::string::npos);
  EXPECT_NE(result.find(Centred(WallSession::kWallNotWrittenText)), std::string::npos);
  EXPECT_EQ(result.find("Done"), std::string::npos);
  EXPECT_NE(result.find("cannot write MAIN.WAL: Permission denied"), std::string::npos);
  EXPECT_TRUE(result.ends_with("|kept")) << result;
}

// The same flows in each emulation: a line written is read back on both screens.
TEST(WallSessionTest, WriteAndReadBackInEachEmulation) {
  for (const char* emulation : {"0", "1", "2"}) {
    SCOPED_TRACE(emulation);
    WallRig rig(emulation);
    rig.kit.QueueInput("WScribbled \xB0\xB1\xB2 here\r\r");
    EXPECT_FALSE(rig.RunOnce());
    rig.kit.QueueInput("R\r");
    rig.kit.TakeSent();
    rig.wall->ShowTitleScreen();
    rig.wall->ReadWall();
    EXPECT_EQ(rig.Cells(3, 1, 11), "Rowan Ashby");
    EXPECT_EQ(rig.Cells(4, 1, 20), "Scribbled \xB0\xB1\xB2 here  ");
    EXPECT_EQ(rig.Cells(5, 1, 19), kPause);
    testing::CallerTerminal caller;
    caller.Feed(rig.kit.Sent());
    for (int row = 1; row <= 5; ++row)
      EXPECT_EQ(caller.Screen().RowText(row), rig.screen.RowText(row)) << row;
  }
}

}  // namespace
}  // namespace scribble
