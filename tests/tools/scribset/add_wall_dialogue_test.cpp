/*
 * Plays the wall adding dialogue from scripted input and checks both the text it prints and the
 * records it hands over. A DialogueRun goes through the whole dialogue in its constructor, so a
 * test only inspects the finished object. A script gives one line per question: title, answer,
 * file name, answer; an empty answer means yes. Two tests build the dialogue themselves, one with
 * a write that fails and one with the real WALLS.DAT in a temporary directory. The last suite
 * calls ParseInputItem directly, for the rules on blanks, quotes and commas.
 */
#include "tools/scribset/add_wall_dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "platform/cp437.h"
#include "platform/door_error.h"
#include "support/process.h"

namespace scribble {
namespace {

// Ends before the ">" prompt. A title asked for again after a refusal prints only a new ">", so
// counting banners tells how often the dialogue started over.
const std::string kBanner =
    "Scribbleboard  v 1.00        by the Scribbleboard developers\n"
    "\n"
    "Wall Adding Utility\n"
    "\n"
    "                                                 max\n"
    "Enter Name Of Wall(Max 50 Chrs.)                  ^\n";

const WallDirectoryRecord kMainWall(kMainWallTitle, "MAIN    .WAL");

// One run of the dialogue on string streams, adding to a directory held in a list (by default
// one that lists the main wall), with the directory's own rules.
struct DialogueRun {
  // `walls` is taken by value, so a run can start from another run's `directory` without changing
  // it.
  explicit DialogueRun(const std::string& input, DialogueOptions options = {},
                       std::vector<WallDirectoryRecord> walls = {kMainWall})
      : in(input), directory(std::move(walls)) {
    // Both callbacks work on this object's own members, and the dialogue does not outlive the
    // constructor, so the captured `this` cannot dangle.
    AddWallDialogue dialogue(
        in, out, options,
        [this](const WallDirectoryRecord& record) { return WallAddRefusal(directory, record); },
        [this](const WallDirectoryRecord& record) {
          // The record goes into the directory before the result is built, so the size is the new
          // wall's number counted from 1 (10 walls before, 11 returned) and the main wall check
          // sees the new record too.
          added.push_back(record);
          directory.push_back(record);
          return AddedWall{static_cast<int>(directory.size()), ListsMainWall(directory)};
        });
    // Only the end of input is caught here; a DoorError would leave the constructor. The dialogue
    // is declared outside the try block so that AtLineStart can still be asked after input ran
    // out.
    try {
      dialogue.Run();
    } catch (const EndOfInput&) {
      ended_early = true;
    }
    at_line_start = dialogue.AtLineStart();
  }

  std::istringstream in;
  std::ostringstream out;
  // The walls given at the start plus those this run added; `added` holds only the latter.
  std::vector<WallDirectoryRecord> directory;
  std::vector<WallDirectoryRecord> added;
  bool ended_early = false;
  bool at_line_start = false;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character, not by the length of `part`, so overlapping matches would be
  // counted as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(AddWallDialogueTest, ScriptedRunPrintsTheDialogueAndAddsTheWall) {
  const DialogueRun run("My Wall\n\nMYWALL\n\n");
  // Input is not echoed here, so the dialogue writes the newline after each prompt itself. That is
  // why a lone ">" line and a blank line come before the title.
  EXPECT_EQ(run.out.str(), kBanner +
                               ">\n"
                               "\n"
                               "My Wall                                           \n"
                               "Is this ok [Y/n]? \n"
                               "\n"
                               "Enter Name of Wall's Graffiti File(NO EXTENTION)\n"
                               ">\n"
                               "\n"
                               "MYWALL  .WAL\n"
                               "Is this ok [Y/n]? \n"
                               "Writing to WALLS.DAT.....\n"
                               "DONE\n");
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0], WallDirectoryRecord("My Wall", "MYWALL  .WAL"));
}

// On a terminal the typed line's Enter is already on the screen, and the screen is cleared.
TEST(AddWallDialogueTest, OnATerminalTheScreenIsClearedAndEnterIsNotRepeated) {
  // The "n" rejects "My Wall" and starts over, which gives the second cleared screen and banner;
  // "Other" and "X" then go through.
  const DialogueRun run("My Wall\nn\nOther\n\nX\n\n", {.clear_screen = true, .input_echoed = true});
  const std::string clear = "\x1b[H\x1b[2J";
  EXPECT_EQ(run.out.str().substr(0, clear.size() + kBanner.size() + 1), clear + kBanner + ">");
  EXPECT_EQ(Count(run.out.str(), clear + kBanner), 2u);
  // One newline where the run without echo has two: the other is the Enter that the terminal
  // already shows. The same goes for the text right after the question below.
  EXPECT_NE(run.out.str().find(">\nMy Wall"), std::string::npos);
  EXPECT_NE(run.out.str().find("Is this ok [Y/n]? Writing to WALLS.DAT.....\nDONE\n"),
            std::string::npos);
  EXPECT_EQ(DialogueRun("W\n\nX\n\n").out.str().find(clear), std::string::npos);
}

TEST(AddWallDialogueTest, NoToTheWallNameStartsOverAndNoToTheFileNameAsksItAgain) {
  const DialogueRun run("First\nn\nSecond\n\nAB\nN\nCD\ny\n");
  EXPECT_EQ(Count(run.out.str(), kBanner), 2u);
  EXPECT_EQ(Count(run.out.str(), "Enter Name of Wall's Graffiti File"), 2u);
  // After a no to the file name its question follows directly, with no banner between, so the
  // accepted title is kept.
  EXPECT_NE(run.out.str().find("AB      .WAL\nIs this ok [Y/n]? \n\nEnter Name of Wall's"),
            std::string::npos);
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0], WallDirectoryRecord("Second", "CD      .WAL"));
}

struct AnswerCase {
  std::string answer;
  bool accepted;
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, OnlyNGoesBack) {
  // The script works both ways. When the answer is taken as yes, "Other" becomes the file name,
  // the empty line confirms it and the rest stays unread. When it is a no, "Other" is the new
  // title and "X" its file.
  const DialogueRun run("Wall\n" + GetParam().answer + "\nOther\n\nX\n\n");
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0].WallTitle().substr(0, 5), GetParam().accepted ? "Wall " : "Other");
}

// Blanks around a bare answer are dropped but those inside quotes stay, so "  n  " is a no while a
// quoted "N " is not N and counts as yes. So does "NO", since only the single letter goes back.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest,
                         ::testing::Values(AnswerCase{"n", false}, AnswerCase{"N", false},
                                           AnswerCase{"  n  ", false}, AnswerCase{"\"N\"", false},
                                           AnswerCase{"N\r", false}, AnswerCase{"Y", true},
                                           AnswerCase{"y", true}, AnswerCase{"", true},
                                           AnswerCase{"NO", true}, AnswerCase{"no", true},
                                           AnswerCase{"\"N \"", true}, AnswerCase{"x", true}));

TEST(AddWallDialogueTest, TwoItemsMakeTheConsoleAskAgain) {
  // "N,O" is two items, so the question is put again and the "n" after it is the real answer. The
  // file name A,B is refused likewise until quotes make it one item.
  const DialogueRun run("Wall\nN,O\nn\nOther\n\nA,B\n\"A,B\"\n\n");
  EXPECT_NE(
      run.out.str().find("Is this ok [Y/n]? \nRedo from start\nIs this ok [Y/n]? \n" + kBanner),
      std::string::npos);
  EXPECT_NE(run.out.str().find(">\nRedo from start\n>\n\nA,B     .WAL\n"), std::string::npos);
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0], WallDirectoryRecord("Other", "A,B     .WAL"));
}

struct FieldCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold no blanks or
  // punctuation.
  const char* name;
  std::string title_typed;
  std::string base_typed;
  std::string title;      // the 50-character field, CP437
  std::string file_name;  // the 12-character field
};

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, StoresTheTypedTextCutOrPadded) {
  const FieldCase& c = GetParam();
  const DialogueRun run(c.title_typed + "\n\n" + c.base_typed + "\n\n");
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0].WallTitle(), c.title);
  EXPECT_EQ(run.added[0].WallFileName(), c.file_name);
  // The fields are shown back as the terminal's text.
  EXPECT_NE(run.out.str().find("\n" + Cp437ToUtf8(c.title) + "\n"), std::string::npos);
}

// File names are cut or padded to 8 characters before ".WAL" is added: "MYWALL.WAL" is cut to
// "MYWALL.W" and stored as "MYWALL.W.WAL". Titles keep their outer blanks, file names lose them.
// In the expected bytes a hex escape takes in every hex digit after it, so a letter from a to f
// cannot follow one directly.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    ::testing::Values(
        FieldCase{"Short", "Ten chars!", "TEST", "Ten chars!" + std::string(40, ' '),
                  "TEST    .WAL"},
        FieldCase{"Long", std::string(50, 'a') + "0123456789", "ABCDEFGHIJKL", std::string(50, 'a'),
                  "ABCDEFGH.WAL"},
        FieldCase{"LineInputKeepsBlanksAndCommas", "  Left, right ", "  spaced  ",
                  "  Left, right " + std::string(36, ' '), "spaced  .WAL"},
        FieldCase{"ExtensionTypedIsCut", "W", "MYWALL.WAL", "W" + std::string(49, ' '),
                  "MYWALL.W.WAL"},
        FieldCase{"Utf8BecomesCp437", "Müll für Café ☺ €", "Bäume",
                  "M\x81ll f\x81r Caf\x82 \x01 " + std::string(34, ' '), "B\x84ume   .WAL"},
        // Characters, not bytes: 60 two-byte characters keep 50.
        FieldCase{"CutByCharacters",
                  [] {
                    std::string s;
                    // Appended as a string because the letter is two bytes in UTF-8 and does not
                    // fit a char. The 60 letters make 120 bytes; a cut at 50 bytes would leave
                    // only 25 of them.
                    for (int i = 0; i < 60; ++i)
                      s += "é";
                    return s;
                  }(),
                  "ÄÄÄÄÄÄÄÄÄÄ", std::string(50, '\x82'), "\x8E\x8E\x8E\x8E\x8E\x8E\x8E\x8E.WAL"},
        FieldCase{"CarriageReturnDropped", "Dos\r", "DOS\r", "Dos" + std::string(47, ' '),
                  "DOS     .WAL"},
        // Stored as typed, as ever: the door says it cannot open it.
        FieldCase{"EmptyBaseName", "W", "", "W" + std::string(49, ' '), "        .WAL"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

TEST(AddWallDialogueTest, EndOfInputBeforeTheEndWritesNothing) {
  // Input stops at a different point each time: before the title, at either confirmation, before
  // the file name, and after a refused answer that was to be given again.
  for (const std::string input :
       {"", "My Wall", "My Wall\n", "My Wall\n\n", "My Wall\n\nMYWALL\n", "My Wall\nN,O\n"}) {
    const DialogueRun run(input);
    EXPECT_TRUE(run.ended_early) << '"' << input << '"';
    EXPECT_TRUE(run.added.empty()) << '"' << input << '"';
  }
  // The last answer may end without its newline.
  const DialogueRun unterminated("My Wall\n\nMYWALL\ny");
  EXPECT_FALSE(unterminated.ended_early);
  EXPECT_EQ(unterminated.added.size(), 1u);
  // On a terminal the prompt is left open when input ends.
  EXPECT_FALSE(DialogueRun("My Wall\n", {.input_echoed = true}).at_line_start);
}

// A directory of the main wall and n - 1 others.
std::vector<WallDirectoryRecord> Walls(int n) {
  // The main wall is always listed, so the note about a missing MAIN.WAL stays out of the expected
  // output.
  std::vector<WallDirectoryRecord> walls = {kMainWall};
  for (int i = 2; i <= n; ++i)
    walls.emplace_back("Wall " + std::to_string(i), "WALL" + std::to_string(i) + ".WAL");
  return walls;
}

TEST(AddWallDialogueTest, TheEleventhWallIsAddedWithANote) {
  const std::string note =
      "Note: this is wall 11 in WALLS.DAT; callers are offered only the first 10.\nDONE\n";
  const DialogueRun eleventh("Eleven\n\nELEVEN\n\n", {}, Walls(10));
  EXPECT_EQ(eleventh.added.size(), 1u);
  EXPECT_NE(eleventh.out.str().find("Writing to WALLS.DAT.....\n" + note), std::string::npos);
  const DialogueRun tenth("Ten\n\nTEN\n\n", {}, Walls(9));
  // The tenth wall is still offered to callers, so DONE follows with no note between.
  EXPECT_NE(tenth.out.str().find("Writing to WALLS.DAT.....\nDONE\n"), std::string::npos);
}

TEST(AddWallDialogueTest, ABlankTitleIsAskedForAgain) {
  // The empty line and the one of blanks are each refused at once, without a confirmation, so the
  // script has no answer lines for them.
  const DialogueRun run("\n   \nMy Wall\n\nMYWALL\n\n");
  EXPECT_NE(run.out.str().find(kBanner + ">\nThe wall needs a title.\n"
                                         ">\nThe wall needs a title.\n"
                                         ">\n\nMy Wall "),
            std::string::npos)
      << run.out.str();
  EXPECT_EQ(Count(run.out.str(), kBanner), 1u);
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0], WallDirectoryRecord("My Wall", "MYWALL  .WAL"));
}

TEST(AddWallDialogueTest, AFileTheDirectoryListsAlreadyIsAskedForAgain) {
  std::vector<WallDirectoryRecord> walls = {kMainWall, {"Art Wall", "ART     .WAL"}};
  // "art" and "main" match the listed files despite their case. They are refused before the
  // confirmation, so neither has an answer line, and the title "Pictures" is kept.
  const DialogueRun run("Pictures\n\nart\nmain\nPICS\n\n", {}, walls);
  const std::string question = "\nEnter Name of Wall's Graffiti File(NO EXTENTION)\n>\n";
  EXPECT_NE(run.out.str().find(question +
                               "WALLS.DAT lists ART.WAL already, as wall 2 \"Art Wall\"; give the "
                               "new wall a file of its own.\n" +
                               question +
                               "WALLS.DAT lists MAIN.WAL already, as wall 1 \"Main Graffiti "
                               "Wall\"; give the new wall a file of its own.\n" +
                               question + "\nPICS    .WAL\n"),
            std::string::npos)
      << run.out.str();
  ASSERT_EQ(run.added.size(), 1u);
  EXPECT_EQ(run.added[0], WallDirectoryRecord("Pictures", "PICS    .WAL"));
}

// Callers start on MAIN.WAL; a directory that does not list it keeps them from coming back.
TEST(AddWallDialogueTest, ADirectoryWithoutTheMainWallIsNoted) {
  const std::string note =
      "Writing to WALLS.DAT.....\n"
      "Note: WALLS.DAT does not list MAIN.WAL, the wall every caller starts on, so a\n"
      "caller who leaves it for another wall cannot come back to it. To list it first:\n"
      "    scribset add 'Main Graffiti Wall' MAIN && scribset move-wall MAIN 1\n"
      "DONE\n";
  const DialogueRun art("Art Wall\n\nART\n\n", {}, {});
  EXPECT_NE(art.out.str().find(note), std::string::npos) << art.out.str();
  // Starts from the directory the first run left, which holds only Art Wall, so the note is due
  // again.
  const DialogueRun second("Chat\n\nCHAT\n\n", {}, art.directory);
  EXPECT_NE(second.out.str().find(note), std::string::npos);
  // Also starts from the first run's directory. MAIN becomes wall 2 there, and being listed at all
  // is enough to drop the note.
  const DialogueRun main("Main Graffiti Wall\n\nMAIN\n\n", {}, art.directory);
  EXPECT_NE(main.out.str().find("Writing to WALLS.DAT.....\nDONE\n"), std::string::npos);
  EXPECT_EQ(main.added.size(), 1u);
}

TEST(AddWallDialogueTest, AFailedWriteReachesTheCaller) {
  std::istringstream in("W\n\nX\n\n");
  std::ostringstream out;
  // An empty refusal lets the record through to the write. The second callback names its return
  // type because a body that only throws would be deduced as void.
  AddWallDialogue dialogue(
      in, out, {}, [](const WallDirectoryRecord&) { return std::string(); },
      [](const WallDirectoryRecord&) -> AddedWall {
        throw DoorError("write", "WALLS.DAT", "Read-only file system");
      });
  EXPECT_THROW(dialogue.Run(), DoorError);
  EXPECT_EQ(out.str().find("DONE"), std::string::npos);
}

// The dialogue with the real directory: the records land where the door will read them.
TEST(AddWallDialogueTest, AppendsToWallsDatByteForByte) {
  scribble::testing::TempDir dir;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The callbacks below are given no path, so the current directory decides which WALLS.DAT is
  // used. The checks from here to the change back are EXPECTs, which do not leave the test early.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  // A record is 50 + 12 = 62 bytes and each starts on a multiple of 128, so the file ends at 62,
  // 128 + 62 = 190 and 256 + 62 = 318. The "NO" in the second run counts as yes.
  const std::vector<std::pair<std::string, size_t>> runs = {{"Main Graffiti Wall\n\nMAIN\n\n", 62},
                                                            {"Second\nY\nTWO\nNO\n", 190},
                                                            {"Third\ny\nT\n\n", 318}};
  for (const auto& [input, size] : runs) {
    std::istringstream in(input);
    std::ostringstream out;
    AddWallDialogue(
        in, out, {},
        [](const WallDirectoryRecord& record) {
          return WallAddRefusal(ReadWallDirectory(), record);
        },
        AddWall)
        .Run();
    EXPECT_EQ(dir.Read("WALLS.DAT").size(), size);
  }
  const std::string walls = dir.Read("WALLS.DAT");
  EXPECT_EQ(walls.substr(0, 62), "Main Graffiti Wall" + std::string(32, ' ') + "MAIN    .WAL");
  // The rest of the first slot, 128 - 62 = 66 bytes, is zeros.
  EXPECT_EQ(walls.substr(62, 66), std::string(66, '\0'));
  EXPECT_EQ(walls.substr(128, 62), "Second" + std::string(44, ' ') + "TWO     .WAL");
  // Taken to the end of the file, so this also shows that nothing follows the last record.
  EXPECT_EQ(walls.substr(256), "Third" + std::string(45, ' ') + "T       .WAL");
  ASSERT_EQ(chdir(saved), 0);
}

struct ItemCase {
  std::string line;
  // Nothing when the line is not exactly one item; an empty line is still one item, the empty
  // string.
  std::optional<std::string> item;
};

class ParseInputItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ParseInputItemTest, TakesOneItem) {
  EXPECT_EQ(ParseInputItem(GetParam().line), GetParam().item) << GetParam().line;
}

// A quote counts only at the start of an item: ab"c keeps it as text. A missing closing quote is
// accepted, but text after a closing quote is not.
INSTANTIATE_TEST_SUITE_P(
    Items, ParseInputItemTest,
    ::testing::Values(ItemCase{"", ""}, ItemCase{"   ", ""}, ItemCase{"  abc  ", "abc"},
                      ItemCase{"a b", "a b"}, ItemCase{"N,O", std::nullopt},
                      ItemCase{",", std::nullopt}, ItemCase{"abc,", std::nullopt},
                      ItemCase{"\"a,b\"", "a,b"}, ItemCase{"  \" x \"  ", " x "},
                      ItemCase{"\"open", "open"}, ItemCase{"\"\"", ""},
                      ItemCase{"\"a\",b", std::nullopt}, ItemCase{"\"a\"b", std::nullopt},
                      ItemCase{"ab\"c", "ab\"c"}));

}  // namespace
}  // namespace scribble
