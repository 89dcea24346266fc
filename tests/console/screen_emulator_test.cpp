/*
 * Feeds byte streams to the screen emulator and checks the text, colours, cursor and parser state
 * they leave. Most streams stand in tables of Fixture entries, which one parameterised test
 * delivers whole, a byte at a time and cut in two at each offset; the whole delivery is checked
 * against the entry and the others against the whole one. Separate tests cover repeat patterns
 * that would expand without end, windows of other sizes, the colour map, reset and dirty rows, and
 * random streams. A harness keeps its state from one Feed to the next, so comparisons start from a
 * new one.
 */
#include "console/screen_emulator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "console/emulator_harness.h"

namespace scribble {
namespace {

using testing::Bytes;
using testing::Delivery;
using testing::EmulatorHarness;
using testing::ScreenResult;

// One cell whose attribute matters. The character is an int, so that codes above 0x7F can be given
// by number, as 0xC4 is in AvatarHeavyScreen; as a char such a code may be negative.
struct CellCheck {
  int row, column;
  int character;
  int attribute;
};

// A stream fed into the door's window (rows 1..23, Attribute 7, cursor (1, 1)) and the screen
// it must leave: the listed rows hold their text from column 1 and blanks after it, every
// other row of the window is blank, and the status rows are untouched.
struct Fixture {
  const char* name;
  // A literal turned into a std::string stops at its first zero byte, so streams that hold a zero
  // build that part with Bytes, as RepeatCharacterZeroTimes does.
  std::string bytes;
  // Row number and text. Rows left out are still checked, for being blank.
  std::vector<std::pair<int, std::string>> rows;
  int cursor_row, cursor_column;
  int attribute;
  // Colours are checked against the entry just for the cells listed here.
  // AvatarLocalOffDropsTheLeadIns writes an empty list to reach the field after it.
  std::vector<CellCheck> cells = {};
  int avatar_local = 1;
};

// Fills up with blanks to the full 80 columns, because RowText returns the whole row. A longer
// text would be cut to 80.
std::string Padded(std::string text) {
  text.resize(TextScreen::kColumns, ' ');
  return text;
}

void ExpectScreen(const Fixture& f, EmulatorHarness& harness) {
  const TextScreen& screen = harness.Screen();
  // Walks the whole window and not just the listed rows, so a stray character anywhere in rows 1
  // to 23 fails the test.
  for (int row = 1; row <= 23; ++row) {
    std::string expected(TextScreen::kColumns, ' ');
    for (const auto& [number, text] : f.rows) {
      if (number == row)
        expected = Padded(text);
    }
    EXPECT_EQ(screen.RowText(row), expected) << "row " << row;
  }
  EXPECT_TRUE(testing::StatusRowsUntouched(screen));
  const ConsoleState& s = harness.Emulator().State();
  EXPECT_EQ(s.CursorRow, f.cursor_row);
  EXPECT_EQ(s.CursorColumn, f.cursor_column);
  EXPECT_EQ(s.Attribute, f.attribute);
  // The emulator keeps the cell's offset beside the row and column. The two must agree after any
  // move, wrap or scroll, or the next character would land in the wrong cell.
  EXPECT_EQ(s.CellOffset, TextScreen::Offset(s.CursorRow, s.CursorColumn));
  for (const CellCheck& c : f.cells) {
    EXPECT_EQ(screen.CharAt(c.row, c.column), c.character) << c.row << "," << c.column;
    EXPECT_EQ(screen.AttributeAt(c.row, c.column), c.attribute) << c.row << "," << c.column;
  }
}

// Adds nothing to the base class; it gives the four tables below one test body to share.
class EmulatorFixtureTest : public ::testing::TestWithParam<Fixture> {};

// Each fixture whole, byte by byte and split at every offset: a sequence may arrive over
// several texts, and the screen must be the same each time.
TEST_P(EmulatorFixtureTest, GivesTheScreenHoweverTheBytesArrive) {
  const Fixture& f = GetParam();
  EmulatorHarness whole(f.avatar_local);
  whole.Feed(f.bytes);
  ExpectScreen(f, whole);
  // Holds every cell with its attribute, and the insert mode and parser state, so the comparisons
  // below also cover colours that the entry does not list.
  const ScreenResult expected = whole.Result();

  EmulatorHarness byte_by_byte(f.avatar_local);
  byte_by_byte.Feed(f.bytes, {Delivery::kByteByByte});
  EXPECT_TRUE(byte_by_byte.Result() == expected) << "byte by byte";

  // Both ends are included: 0 makes the first text empty and size() the second, so an empty text
  // must change nothing. Each cut gets a new harness, since the screen and parser state would
  // carry over.
  for (size_t split = 0; split <= f.bytes.size(); ++split) {
    EmulatorHarness harness(f.avatar_local);
    harness.Feed(f.bytes, {Delivery::kSplit, split});
    EXPECT_TRUE(harness.Result() == expected) << "split at " << split;
  }
}

// The text starts one column after the blanks: Row(7, "A") puts the A in column 8, where the first
// tab stops.
std::string Row(int blanks, std::string_view text) {
  std::string row(blanks, ' ');
  row += text;
  return row;
}

// The wrap comes as soon as column 80 is filled, so 80 characters leave the cursor in row 2,
// column 1. In ESC [12345m the fourth digit is still taken; the fifth finds a number past 199,
// breaks the sequence off and is shown, with the m after it. Colour numbers pass through a map: 31
// gives foreground 4 and 42 background 2, and with bright (0x08) and blink (0x80) that makes 0xAC.
// Code 7 swaps the two colours but leaves bright and blink in place: 0x1E becomes 0x69.
const Fixture kTextFixtures[] = {
    {"LineEnds", "Hello\r\nWorld", {{1, "Hello"}, {2, "World"}}, 2, 6, 7},
    {"WrapRightAfterColumn80", std::string(80, 'a'), {{1, std::string(80, 'a')}}, 2, 1, 7},
    {"WrapThenText", std::string(80, 'a') + "b", {{1, std::string(80, 'a')}, {2, "b"}}, 2, 2, 7},
    {"LineFeedOnLastRowScrollsTheWindowOnly",
     "top\x1B[23;5HZ\x1B[44m\n",
     {{22, "    Z"}},
     23,
     6,
     0x17,
     {{22, 5, 'Z', 0x07}, {23, 1, ' ', 0x17}, {23, 80, ' ', 0x17}}},
    {"FullLastRowScrolls",
     "\x1B[23;1H" + std::string(80, 'b'),
     {{22, std::string(80, 'b')}},
     23,
     1,
     7},
    {"Tabs",
     "\tA\tB\x1B[2;79H\tC\x1B[3;80H\tD",
     {{1, Row(7, "A") + Row(7, "B")}, {2, Row(79, "C")}, {3, Row(79, "D")}},
     4,
     1,
     7},
    {"BackspaceBlanksAndStopsAtTheEdge", "\babcde\b\b", {{1, "abc"}}, 1, 4, 7},
    {"FormFeedBlanksInCyan",
     "\x1B[44mxyz\x1B[2;2H\x0C",
     {},
     1,
     1,
     3,
     {{1, 1, ' ', 3}, {2, 2, ' ', 3}, {23, 80, ' ', 3}}},
    {"EraseDisplayBlanksInAttribute",
     "abc\x1B[44m\x1B[2J",
     {},
     1,
     1,
     0x17,
     {{1, 1, ' ', 0x17}, {23, 80, ' ', 0x17}}},
    {"EraseLineFromCursor", "abcdef\x1B[1;3H\x1B[K", {{1, "ab"}}, 1, 3, 7},
    {"EraseLineAtColumn80", "\x1B[1;79Hxy\x1B[1;80H\x1B[K", {{1, Row(78, "x")}}, 1, 80, 7},
    {"ControlBytesShowAsGlyphs",
     Bytes({0x07, 0x00, 0x01, 0x7F, 0xDB}),
     {{1, Bytes({0x07, 0x00, 0x01, 0x7F, 0xDB})}},
     1,
     6,
     7},
    {"NumberPast199AbandonsTheSequence", "\x1B[12345m", {{1, "5m"}}, 1, 3, 7},
    {"EscapeWithoutBracketShowsTheByte", "\x1BX\x1B[?", {{1, "X?"}}, 1, 3, 7},
    {"EscapeInsideParametersStartsAgain", "\x1B[5\x1B[2;3Hz", {{2, "  z"}}, 2, 4, 7},
    {"MusicIsSwallowed",
     "a\x1B[MFxy z;\x0E"
     "b",
     {{1, "ab"}},
     1,
     3,
     7},
    {"MusicEndsAtEscape", "\x1B[2MFabc\x1B[1md", {{1, "d"}}, 1, 2, 0x0F, {{1, 1, 'd', 0x0F}}},
    {"MusicStartWithoutFShowsTheByte", "\x1B[Mq", {{1, "q"}}, 1, 2, 7},
    {"ColoursReachTheCells",
     "\x1B[1;33;44mX\x1B[7mY\x1B[mZ\x1B[5m\x1B[38mW",
     {{1, "XYZW"}},
     1,
     5,
     0x87,
     {{1, 1, 'X', 0x1E}, {1, 2, 'Y', 0x69}, {1, 3, 'Z', 0x07}, {1, 4, 'W', 0x87}}},
    {"ColourMapAndBlink", "\x1B[31;42;1;5m", {}, 1, 1, 0xAC},
    // Three-digit parameters, and an eleventh parameter that is never stored.
    {"LongColourSequences",
     "\x1B[001;033mA\x1B[1;31;41;0;32;42;1;5;36;46;35mB",
     {{1, "AB"}},
     1,
     3,
     0xBB,
     {{1, 1, 'A', 0x0E}, {1, 2, 'B', 0xBB}}},
};

// Cursor moves: rows and columns count from the window's corner and stop at its edges.
const Fixture kCursorFixtures[] = {
    {"GoTo", "\x1B[2;5H", {}, 2, 5, 7},
    {"HomeWithoutParameters", "\x1B[5;5H\x1B[H", {}, 1, 1, 7},
    {"ZeroMeansOne", "\x1B[5;5H\x1B[0;0H", {}, 1, 1, 7},
    {"EmptyParametersAreSkipped", "\x1B[5;5H\x1B[;H", {}, 1, 1, 7},
    {"EmptyFirstParameterShiftsTheSecond", "\x1B[;5H", {}, 5, 1, 7},
    {"GoToClipsToTheWindow", "\x1B[99;99H", {}, 23, 80, 7},
    {"RelativeMoves", "\x1B[10;10f\x1B[3A\x1B[2D\x1B[C\x1B[B", {}, 8, 9, 7},
    {"RelativeMovesStopAtTheEdges", "\x1B[5;5H\x1B[99A\x1B[99D", {}, 1, 1, 7},
    {"DownAndRightNeverScroll", "x\x1B[99B\x1B[99C", {{1, "x"}}, 23, 80, 7},
    {"SaveAndRestore", "\x1B[5;5H\x1B[s\x1B[20;70H\x1B[u", {}, 5, 5, 7},
    {"PositionReportIsIgnored", "\x1B[5;5H\x1B[6n", {}, 5, 5, 7},
    {"ElevenParametersKeepTheFirstTen", "\x1B[1;2;3;4;5;6;7;8;9;10;11;12H", {}, 1, 2, 7},
};

// Lines of two characters written on the window's last row, each after a background colour of
// its own (1..7 in turn), each ended by CR LF: the window scrolls once a line.
std::string ColouredLinesAtTheBottom(int lines) {
  // Starts on row 23, so the line feed after each line has to scroll.
  std::string bytes = "\x1B[23;1H";
  for (int i = 0; i < lines; ++i) {
    bytes += "\x1B[4" + std::to_string(i % 7 + 1) + "m";
    // The cast is needed because 'a' + i is an int, which a braced list of chars does not accept.
    // The second letter tells the lines apart: La, Lb and so on.
    bytes += {'L', static_cast<char>('a' + i), '\r', '\n'};
  }
  return bytes;
}

// Where the emulator takes several bytes at a step: runs of text eight at a time, short ESC [
// sequences read whole, and scrolls of the whole window put off until the run ends.
const Fixture kRunFixtures[] = {
    {"TextRunsGoOnPastControlCharacters",
     "abcdefg\x01hijklmnopq\x07rs" + Bytes({0x00}) + "t\xB0\xDB",
     {{1, "abcdefg\x01hijklmnopq\x07rs" + Bytes({0x00}) + "t\xB0\xDB"}},
     1,
     26,
     7},
    {"TextRunsTakeTheColourOfTheirRun",
     "\x1B[1;33mABCDEFGH\x1B[44mIJKLMNOPQ\x1B[0mR",
     {{1, "ABCDEFGHIJKLMNOPQR"}},
     1,
     19,
     7,
     {{1, 1, 'A', 0x0E},
      {1, 8, 'H', 0x0E},
      {1, 9, 'I', 0x1E},
      {1, 17, 'Q', 0x1E},
      {1, 18, 'R', 7}}},
    {"TextRunsStopAtTheRightEdgeAndWrap",
     "\x1B[1;75H0123456789\x1B[3;70Habcdefghijklmn",
     {{1, Row(74, "012345")}, {2, "6789"}, {3, Row(69, "abcdefghijk")}, {4, "lmn"}},
     4,
     4,
     7},
    {"ColourChangesOfEveryShape",
     "\x1B[31mA\x1B[;42mB\x1B[31;;1mC\x1B[0;1;5;7mD\x1B[mE\x1B[031mF\x1B[12;34;56mG\x1B[7mH"
     "\x1B[99;100;1989mI\x1B[5;47mJ\x1B[38;49mK\x1B[107;130mL",
     {{1, "ABCDEFGHIJKL"}},
     1,
     13,
     0xF0,
     {{1, 1, 'A', 0x04},
      {1, 2, 'B', 0x24},
      {1, 3, 'C', 0x2C},
      {1, 4, 'D', 0xF8},
      {1, 5, 'E', 0x07},
      {1, 6, 'F', 0x04},
      {1, 7, 'G', 0x01},
      {1, 8, 'H', 0x10},
      {1, 9, 'I', 0x10},
      {1, 10, 'J', 0xF0}}},
    {"SequencesBrokenOffShowTheByteThatEndsThem", "\x1B[3:1mA\x1B[31xB", {{1, ":1mAxB"}}, 1, 7, 7},
    {"ShortCursorSequences",
     "\x1B[5;10Hx\x1B[;3Hy\x1B[2;78H\x1B[5Cz\x1B[H\x1B[0Cw",
     {{1, " w"}, {2, Row(79, "z")}, {3, "y"}, {5, Row(9, "x")}},
     1,
     3,
     7},
    {"ScrollsOfManyLinesKeepEachRowsColours",
     ColouredLinesAtTheBottom(12),
     {{11, "La"},
      {12, "Lb"},
      {13, "Lc"},
      {14, "Ld"},
      {15, "Le"},
      {16, "Lf"},
      {17, "Lg"},
      {18, "Lh"},
      {19, "Li"},
      {20, "Lj"},
      {21, "Lk"},
      {22, "Ll"}},
     23,
     1,
     0x57,
     {{10, 1, ' ', 0x07},
      {11, 1, 'L', 0x47},
      {11, 3, ' ', 0x07},
      {12, 1, 'L', 0x27},
      {12, 3, ' ', 0x47},
      {22, 1, 'L', 0x57},
      {22, 80, ' ', 0x17},
      {23, 1, ' ', 0x57},
      {23, 80, ' ', 0x57}}},
    {"WrapsOnTheLastRowScroll",
     "\x1B[23;1H" + std::string(200, 'w'),
     {{21, std::string(80, 'w')}, {22, std::string(80, 'w')}, {23, std::string(40, 'w')}},
     23,
     41,
     7},
    {"MovesAndBlanksAlongARowWrittenAside",
     "\x1B[23;1Habc\r\n\x1B[5Cx\x1B[3Dy\x1B[44m\x1B[Kz\r\nw",
     {{21, "abc"}, {22, "   yz"}, {23, "w"}},
     23,
     2,
     0x17,
     {{21, 4, ' ', 0x07},
      {22, 4, 'y', 0x07},
      {22, 5, 'z', 0x17},
      {22, 6, ' ', 0x17},
      {22, 80, ' ', 0x17},
      {23, 2, ' ', 0x17}}},
    {"CursorMovesAfterScrolls",
     "\x1B[23;1Habc\r\ndef\r\n\x1B[2Ax\x1B[Ky",
     {{21, "xy"}, {22, "def"}},
     21,
     3,
     7},
    // A few characters and the short sequence after them are read from one window of bytes;
    // the text after the last sequence keeps each window whole when the stream is fed whole.
    {"ShortTextsBeforeEachKindOfSequence",
     "a\x1B[31mbc\x1B[1;44mdef\x1B[Kghij\x1B[2Ckl\x1B[1Dm\x1B[3;5Hn\x1B[12;34;5mop"
     "qrstuvwxyzqrstuv",
     {{1, "abcdefghij  km"}, {3, "    nopqrstuvwxyzqrstuv"}},
     3,
     24,
     0x99,
     {{1, 1, 'a', 0x07},
      {1, 2, 'b', 0x04},
      {1, 4, 'd', 0x1C},
      {1, 10, 'j', 0x1C},
      {1, 11, ' ', 0x1C},
      {1, 14, 'm', 0x1C},
      {1, 80, ' ', 0x1C},
      {3, 5, 'n', 0x1C},
      {3, 6, 'o', 0x99}}},
    {"ShortTextsBeforeSequencesAtTheRightEdge",
     "\x1B[1;77Habcd\x1B[31mef\x1B[2;78Hgh\x1B[32mi\x1B[Cj\x1B[33mxxxxxxxxxxxxxxxx",
     {{1, Row(76, "abcd")}, {2, "ef" + Row(75, "ghi")}, {3, " j" + std::string(16, 'x')}},
     3,
     19,
     0x06,
     {{1, 80, 'd', 0x07},
      {2, 1, 'e', 0x04},
      {2, 79, 'h', 0x04},
      {2, 80, 'i', 0x02},
      {3, 2, 'j', 0x02},
      {3, 3, 'x', 0x06}}},
    {"ShortTextsBeforeSequencesReadTheLongWay",
     "a\x1B[100mb\x1B[1;2;3;4mc\x1B[3:1md\x1BX1me\r\nf\x1B[31;42;1mg\x1B[34;;47;5mh"
     "\x1B[31;;;42;1mi" +
         std::string(16, 'x'),
     {{1, "abc:1mdX1me"}, {2, "fghi" + std::string(16, 'x')}},
     2,
     21,
     0xAC,
     {{1, 2, 'b', 0x07},
      {1, 3, 'c', 0x0F},
      {2, 1, 'f', 0x0F},
      {2, 2, 'g', 0x2C},
      {2, 3, 'h', 0xF9},
      {2, 4, 'i', 0xAC}}},
    {"ShortTextsBeforeSequencesOnARowWrittenAside",
     "\x1B[23;1Habc\r\nd\x1B[5Ce\x1B[3Df\x1B[44mg\x1B[Kh\x1B[31mij\r\nklmnopqrstuvwxyz",
     {{21, "abc"}, {22, "d   fghij"}, {23, "klmnopqrstuvwxyz"}},
     23,
     17,
     0x14,
     {{22, 1, 'd', 0x07},
      {22, 5, 'f', 0x07},
      {22, 6, 'g', 0x17},
      {22, 7, 'h', 0x17},
      {22, 8, 'i', 0x14},
      {22, 10, ' ', 0x17},
      {22, 80, ' ', 0x17},
      {23, 1, 'k', 0x14},
      {23, 80, ' ', 0x14}}},
};

// Lead-ins are 0x19 (a character and its count) and 0x16 (a command code and its arguments). Code
// 0x08 takes row and column; 0x19 a length, that many pattern bytes and a count; 0x0A and 0x0B a
// number of lines, then top, left, bottom and right. So 0x0A 1 2 1 4 80 moves rows 2 to 4 up by
// one. The area codes measure differently: 0x0C with 1 and 1 blanks two rows by two columns, while
// 0x0D with 2 and 3 fills two rows by three columns.
const Fixture kAvatarFixtures[] = {
    {"SetAttribute", "\x16\x01\x1F", {}, 1, 1, 0x1F},
    {"GoToUsesScreenCoordinates", "\x16\x08\x05\x0A", {}, 5, 10, 7},
    {"GoToClipsToTheWindow", "\x16\x08\x1E\x64", {}, 23, 80, 7},
    {"GoToZeroIsTheCorner", "\x1B[5;5H" + Bytes({0x16, 0x08, 0, 0}), {}, 1, 1, 7},
    {"UnknownCodeShows",
     "\x16"
     "A",
     {{1, "A"}},
     1,
     2,
     7},
    {"UnknownControlCodeActs", "ab\x16\x1B[5C", {{1, "ab"}}, 1, 8, 7},
    {"RepeatCharacter", "\x19*\x05", {{1, "*****"}}, 1, 6, 7},
    {"RepeatCharacterZeroTimes", Bytes({0x19, '*', 0}), {}, 1, 1, 7},
    {"RepeatCharacterWrapsAndScrolls",
     "\x16\x08\x17\x4F\x19x\x03",
     {{22, Row(78, "xx")}, {23, "x"}},
     23,
     2,
     7},
    {"RepeatPattern",
     "\x16\x19\x02"
     "ab\x03",
     {{1, "ababab"}},
     1,
     7,
     7},
    {"InsertMode", "abc\r\x16\x09X", {{1, "Xabc"}}, 1, 2, 7},
    {"CommandEndsInsertMode", "abc\r\x16\x09X\x16\x06Y", {{1, "XaYc"}}, 1, 4, 7},
    {"RepeatCharacterKeepsInsertModeButOverwrites",
     "abc\r\x16\x09\x19Z\x02Q",
     {{1, "ZZQc"}},
     1,
     4,
     7},
    {"BlinkOn", "\x16\x02", {}, 1, 1, 0x87},
    {"CursorMovesStopAtTheEdges", "\x16\x03\x16\x05\x16\x04\x16\x06\x16\x06", {}, 2, 3, 7},
    {"ClearToEndOfLine", "abcdef\x16\x08\x01\x03\x16\x07", {{1, "ab"}}, 1, 3, 7},
    {"DeleteCharacter",
     "\x1B[1;80HZ\x1B[Habc\r\x16\x01\x1F\x16\x0E",
     {{1, "bc" + Row(76, "Z")}},
     1,
     1,
     0x1F,
     {{1, 80, ' ', 0x1F}, {1, 79, 'Z', 0x07}}},
    {"ClearArea",
     "\x1B[4H12345678\r\n12345678\r\n12345678\r\n12345678\x1B[5;5H\x1B[44m" +
         Bytes({0x16, 0x0C, 0, 1, 1}),
     {{4, "12345678"}, {5, "1234  78"}, {6, "1234  78"}, {7, "12345678"}},
     5,
     5,
     0x17,
     {{5, 5, ' ', 0x17}, {6, 6, ' ', 0x17}, {6, 7, '7', 0x07}}},
    {"FillArea",
     "\x1B[5;5H\x16\x0D\x4F#\x02\x03",
     {{5, "    ###"}, {6, "    ###"}},
     5,
     5,
     7,
     {{5, 5, '#', 0x4F}, {6, 7, '#', 0x4F}}},
    {"FillAreaAtTheCornerFillsNothing", "\x16\x08\x17\x4F\x16\x0D\x4F#\x02\x03", {}, 23, 79, 7},
    {"ScrollAreaUp",
     "1\r\n2\r\n3\r\n4\r\n5\x16\x0A\x01\x02\x01\x04\x50",
     {{1, "1"}, {2, "3"}, {3, "4"}, {5, "5"}},
     5,
     2,
     7},
    {"ScrollAreaDown",
     "1\r\n2\r\n3\r\n4\r\n5\x16\x0B\x01\x02\x01\x04\x50",
     {{1, "1"}, {3, "2"}, {4, "3"}, {5, "5"}},
     5,
     2,
     7},
    {"ScrollAreaUpsideDownChangesNothing",
     "1\r\n2\r\n3\r\n4\r\n5\x16\x0A\x01\x14\x01\x05\x50",
     {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}},
     5,
     2,
     7},
    {"ScrollAreaPastItsHeightBlanks",
     "1\r\n2\r\n3\r\n4\r\n5\x16\x0A\x09\x02\x01\x04\x50",
     {{1, "1"}, {5, "5"}},
     5,
     2,
     7},
    {"ScrollAreaOfNoLinesBlanks",
     "1\r\n2\r\n3\r\n4\r\n5" + Bytes({0x16, 0x0A, 0, 2, 1, 4, 0x50}),
     {{1, "1"}, {5, "5"}},
     5,
     2,
     7},
    {"ScrollAreaStaysInTheWindow",
     "1\r\n2\r\n3\r\n4\r\n5\x16\x0A\x01\x01\x01\x1E\xC8",
     {{1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}},
     5,
     2,
     7},
    {"ZeroLengthPatternEndsAtItsCount", Bytes({0x16, 0x19, 0, 5}) + "x", {{1, "x"}}, 1, 2, 7},
    {"NestedRepeatInsideAPattern",
     "\x16\x19\x07\x16\x19\x02"
     "ab\x02|\x03",
     {{1, "abab|abab|abab|"}},
     1,
     16,
     7},
    // A repeat command completed while its own pattern is walked: the walk goes on over its
    // copy of the pattern.
    {"RepeatCompletedDuringTheWalk",
     Bytes({0x16, 0x19, 0x04, 0x19, 0x02, 0x01, 0x16, 0x05}) + "A",
     {{1, Bytes({0x02}) + std::string(28, '\x01') + "A"}},
     1,
     31,
     0x96,
     {{1, 1, 0x02, 0x07},
      {1, 2, 0x01, 0x07},
      {1, 3, 0x01, 0x16},
      {1, 14, 0x01, 0x16},
      {1, 15, 0x01, 0x96},
      {1, 16, 0x01, 0x96},
      {1, 17, 0x01, 0x16},
      {1, 28, 0x01, 0x16},
      {1, 29, 0x01, 0x96},
      {1, 30, 'A', 0x96}}},
    {"AvatarLocalOffDropsTheLeadIns",
     "\x16\x01\x1F\x19*\x05",
     {{1, Bytes({0x01, 0x1F, '*', 0x05})}},
     1,
     5,
     7,
     {},
     0},
    {"AvatarHeavyScreen",
     "\x16\x01\x1ETitle\x16\x08\x03\x01\x19\xC4\x50\x16\x02"
     "Blink\x16\x01\x07"
     "\x16\x08\x06\x0A\x16\x19\x03<->\x04\x16\x03\x16\x05Z"
     "\x16\x08\x01\x01\x16\x09>>\x16\x06"
     "\x16\x08\x06\x0A\x16\x0E\x16\x0E"
     "\x16\x08\x08\x02\x16\x0D\x4F*\x02\x04" +
         Bytes({0x16, 0x08, 0x08, 0x03, 0x16, 0x0C, 0, 0, 1}) +
         "\x16\x08\x0B\x01\x16\x19\x07\x16\x19\x02"
         "ab\x02|\x03"
         "\x16\x08\x0D\x01",
     {{1, ">>Title"},
      {3, std::string(80, '\xC4')},
      {4, "Blink"},
      {5, Row(20, "Z")},
      {6, Row(9, "><-><-><->")},
      {8, " *  *"},
      {9, " ****"},
      {11, "abab|abab|abab|"}},
     13,
     1,
     7,
     {{1, 1, '>', 0x07},
      {1, 3, 'T', 0x1E},
      {3, 80, 0xC4, 0x1E},
      {4, 1, 'B', 0x9E},
      {8, 2, '*', 0x4F},
      {8, 3, ' ', 0x07},
      {9, 5, '*', 0x4F}}},
};

// Names must differ within a table; across tables the prefix given below keeps them apart.
std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info) {
  return info.param.name;
}

// The prefixes Text, Cursor, Runs and Avatar begin the test names, so a filter can run one table
// alone. A table not listed here would not run.
INSTANTIATE_TEST_SUITE_P(Text, EmulatorFixtureTest, ::testing::ValuesIn(kTextFixtures),
                         FixtureName);
// Empty parameters are skipped, not stored as zero, so ESC [;5H has 5 as its first number and goes
// to row 5, column 1. RelativeMoves traced: from (10, 10) up 3 to row 7, left 2 to column 8, right
// to 9, down to row 8.
INSTANTIATE_TEST_SUITE_P(Cursor, EmulatorFixtureTest, ::testing::ValuesIn(kCursorFixtures),
                         FixtureName);
// A scroll blanks the new row in the colour then in force, and text recolours just the cells it
// covers. In ScrollsOfManyLinesKeepEachRowsColours, La ends in 0x47, so the row opened for Lb is
// blank in 0x47. Lb writes its two cells in 0x27, and eleven scrolls later that row is row 12,
// with 0x27 in column 1 and 0x47 in column 3. An emulator that puts scrolls off must still
// remember the colour of each one.
INSTANTIATE_TEST_SUITE_P(Runs, EmulatorFixtureTest, ::testing::ValuesIn(kRunFixtures), FixtureName);
// RepeatCompletedDuringTheWalk traced: the pattern 19 02 01 16 shows one 0x02 and leaves a lead-in
// open. Pass two turns that into a repeat of the two bytes 01 16, and the 0x19 of pass three is
// its count, 25. Those 50 bytes show thirteen 0x01 cells, since after the first it takes four
// bytes to set the attribute and show another. The rest of pass three, 02 01 16, switches blink on
// and shows one more. Passes four and five do the same, which makes 28, and the last open 0x16 is
// followed by A, which is simply shown.
INSTANTIATE_TEST_SUITE_P(Avatar, EmulatorFixtureTest, ::testing::ValuesIn(kAvatarFixtures),
                         FixtureName);

// Five nested levels of 255 repeats, themselves repeated 255 times: more than 10^12 bytes if
// expanded in full.
TEST(RepeatPatternTest, HugeNestedPatternEndsWithinItsBounds) {
  // The innermost command repeats the single byte X 255 times.
  std::string pattern = Bytes({0x16, 0x19, 0x01, 'X', 0xFF});
  for (int level = 0; level < 4; ++level) {
    // The size is taken before the insertion, so it counts the old pattern alone. Each level adds
    // four bytes, from 5 up to 21, which keeps the length within its one byte.
    pattern.insert(0, Bytes({0x16, 0x19, static_cast<int>(pattern.size())}));
    pattern += Bytes({0xFF});
  }
  const std::string command =
      Bytes({0x16, 0x19, static_cast<int>(pattern.size())}) + pattern + Bytes({0xFF});
  EmulatorHarness harness;
  harness.Feed(command);
  // The bounds cut the expansion short but do not refuse the command: rows 1 and 22 are full of X.
  EXPECT_EQ(harness.Screen().RowText(1), std::string(80, 'X'));
  EXPECT_EQ(harness.Screen().RowText(22), std::string(80, 'X'));
  EXPECT_TRUE(testing::StatusRowsUntouched(harness.Screen()));
  // The door carries on as before.
  harness.Feed("\x1B[Hok");
  // The X left in column 3 shows that the new text wrote over the old screen, and that no open
  // pattern swallowed it.
  EXPECT_EQ(harness.Screen().RowText(1).substr(0, 3), "okX");
  EXPECT_EQ(harness.Emulator().State().State, EmulatorState::Ground);
}

// 0x16 0x19 3 [0x16 0x19 3] 4 expands into 0x16 0x19 3 [0x16 0x19 3] 0x16 ..., which expands
// again at the same place, for ever: only the bounds end it.
TEST(RepeatPatternTest, SelfExpandingPatternEnds) {
  const std::string inner = Bytes({0x16, 0x19, 0x03, 0x16, 0x19, 0x03, 0x04});
  const std::string command =
      Bytes({0x16, 0x19, static_cast<int>(inner.size())}) + inner + Bytes({0xFF});
  // Byte by byte as well, because the last count byte then starts the whole expansion from a
  // single EmulateByte call.
  for (Delivery delivery : {Delivery{Delivery::kWhole}, Delivery{Delivery::kByteByByte}}) {
    EmulatorHarness harness;
    harness.Feed(command, delivery);
    EXPECT_TRUE(testing::StatusRowsUntouched(harness.Screen()));
    EXPECT_EQ(harness.Emulator().State().State, EmulatorState::Ground);
    // Erases the row first, as the test does not say what the cut-off expansion left there. A
    // parser still inside a repeat command would take these bytes as arguments and show no ok.
    harness.Feed("\x1B[H\x1B[Kok");
    EXPECT_EQ(harness.Screen().RowText(1).substr(0, 2), "ok");
  }
}

// The pattern 0x03 "A" 0x16 0x19 5 ends in an open repeat command of five bytes: the next pass
// fills it with the pattern itself and the third gives its count (0x03), so each walk starts
// another one inside itself. The walks stack up to the depth bound, and then the door goes on.
TEST(RepeatPatternTest, WalksStartedInsideWalksStopAtTheDepthBound) {
  // The length byte 5 at the end is the size of this very pattern, which is what makes the next
  // pass fit the open command exactly. Changing the pattern's length means changing that byte too.
  const std::string inner = Bytes({0x03, 'A', 0x16, 0x19, 0x05});
  const std::string command =
      Bytes({0x16, 0x19, static_cast<int>(inner.size())}) + inner + Bytes({0xFF});
  EmulatorHarness harness;
  harness.Feed(command);
  EXPECT_TRUE(testing::StatusRowsUntouched(harness.Screen()));
  // A full row of A next to the foot of the window shows that the walks did put out text before
  // the bound stopped them.
  EXPECT_EQ(harness.Screen().RowText(22), std::string(80, 'A'));
  EXPECT_EQ(harness.Emulator().State().State, EmulatorState::Ground);
  harness.Feed("\x1B[H\x1B[Kok");
  EXPECT_EQ(harness.Screen().RowText(1).substr(0, 2), "ok");
}

TEST(ScreenEmulatorTest, WindowOutsideTheScreenGivesTheFullScreen) {
  TextScreen screen;
  ScreenEmulator emulator(screen);
  // One limit is broken in each: left 0, top 0, right before left, right past column 80 and bottom
  // past row 25. None of them may be clipped to a partial window; the whole screen is taken
  // instead.
  for (auto [left, top, right, bottom] : std::vector<std::array<int, 4>>{
           {0, 1, 80, 23}, {1, 0, 80, 23}, {5, 1, 4, 23}, {1, 1, 81, 23}, {1, 1, 80, 26}}) {
    emulator.SetWindow(left, top, right, bottom);
    const ConsoleState& s = emulator.State();
    EXPECT_EQ(s.WindowLeft, 1);
    EXPECT_EQ(s.WindowTop, 1);
    EXPECT_EQ(s.WindowRight, 80);
    EXPECT_EQ(s.WindowBottom, 25);
  }
  // A valid window of 11 columns and 4 rows. Setting it puts the cursor in its own corner, not in
  // the screen's.
  emulator.SetWindow(10, 5, 20, 8);
  EXPECT_EQ(emulator.State().CursorRow, 5);
  EXPECT_EQ(emulator.State().CursorColumn, 10);
  // A narrow window wraps and scrolls inside itself.
  emulator.Emulate(std::string(11, 'w') + "\x1B[99;99H\r\nz\x0C");
  // The stream above has filled one row of the window exactly, gone to its last cell, scrolled and
  // cleared. Cells outside must still be the blanks in 7 of a new screen.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool inside = row >= 5 && row <= 8 && column >= 10 && column <= 20;
      if (!inside) {
        EXPECT_EQ(screen.CharAt(row, column), ' ') << row << "," << column;
        EXPECT_EQ(screen.AttributeAt(row, column), 0x07) << row << "," << column;
      }
    }
  }
  // The form feed blanks the window in cyan from its own corner on, which shows that the stream
  // did act inside it.
  EXPECT_EQ(screen.AttributeAt(5, 10), 3);
}

// Lines in changing colours, some longer than a row, fed to windows of several heights and
// widths: the scrolls a window of the full width puts off give the screen the byte-by-byte
// road gives, however the bytes arrive, and nothing outside the window changes.
TEST(ScreenEmulatorTest, LineFeedsAtTheFootOfAnyWindow) {
  std::string bytes;
  // Thirty lines take the letters from a up to the tilde, code 126, so they all stay printable.
  for (int i = 0; i < 30; ++i) {
    bytes +=
        "\x1B[4" + std::to_string(i % 8) + "m" + std::string(i % 5 + 1, static_cast<char>('a' + i));
    // Every third line gets 85 dashes more, which is past 80 columns, so it wraps and scrolls in
    // the middle of the text as well as at the line end.
    bytes += (i % 3 == 0 ? std::string(85, '-') : "") + "\r\n";
  }
  struct Window {
    int left, top, right, bottom;
  };
  // Full-width windows of 1, 2, 3, 12 and 25 rows, and one narrower than the screen, whose scrolls
  // must leave the columns beside it alone.
  for (const Window w : {Window{1, 1, 80, 1}, Window{1, 1, 80, 2}, Window{1, 5, 80, 7},
                         Window{1, 1, 80, 12}, Window{1, 1, 80, 25}, Window{3, 2, 70, 9}}) {
    // Runs the texts on a new screen and returns what they left. The cells are copied out, because
    // the screen ends with the call.
    const auto result = [&](const std::vector<std::string_view>& texts, bool byte_by_byte) {
      TextScreen screen;
      // Marks the whole screen and not just the status rows, since the area outside the window
      // differs from one window to the next.
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        for (int column = 1; column <= TextScreen::kColumns; ++column)
          screen.Put(row, column, '#', 0x70);
      }
      ScreenEmulator emulator(screen);
      emulator.SetWindow(w.left, w.top, w.right, w.bottom);
      // Clears the marks inside the window before the texts arrive; the check below then expects
      // marks everywhere else.
      emulator.Emulate("\x1B[2J");
      for (std::string_view text : texts) {
        if (!byte_by_byte)
          emulator.Emulate(text);
        // When the texts go in whole this loops over an empty view, so a text is fed by one road
        // or the other, not by both.
        for (char byte : byte_by_byte ? text : std::string_view())
          emulator.EmulateByte(static_cast<uint8_t>(byte));
      }
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        for (int column = 1; column <= TextScreen::kColumns; ++column) {
          const bool inside =
              row >= w.top && row <= w.bottom && column >= w.left && column <= w.right;
          // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
          // lambda has one to return.
          EXPECT_TRUE(inside || (screen.CharAt(row, column) == '#' &&
                                 screen.AttributeAt(row, column) == 0x70))
              << row << "," << column;
        }
      }
      const ConsoleState& s = emulator.State();
      std::vector<uint8_t> cells(screen.Cells(),
                                 screen.Cells() + TextScreen::kRows * TextScreen::kRowBytes);
      return std::make_tuple(cells, s.CursorRow, s.CursorColumn, s.Attribute, s.CellOffset);
    };
    // The byte-by-byte result is the measure for the others, as it gives the emulator no run of
    // bytes to take in one step.
    const auto expected = result({bytes}, true);
    EXPECT_TRUE(result({bytes}, false) == expected) << "window to row " << w.bottom;
    // Steps of seven keep the number of runs down, while the cuts still fall at varying places
    // within lines and sequences.
    for (size_t split = 0; split <= bytes.size(); split += 7) {
      const std::string_view all = bytes;
      ASSERT_TRUE(result({all.substr(0, split), all.substr(split)}, false) == expected)
          << "window to row " << w.bottom << ", split at " << split;
    }
  }
}

// The colour map is the emulator's record: a map of another order is read when colour changes
// are taken whole as when they come a byte at a time.
TEST(ScreenEmulatorTest, ColourChangesReadTheColourMapHoweverTheyArrive) {
  for (Delivery delivery : {Delivery{Delivery::kWhole}, Delivery{Delivery::kByteByByte}}) {
    EmulatorHarness harness;
    // Reversed, the map turns 31 (entry 1) into 6 and 42 (entry 2) into 5, which makes 0x56. The
    // usual map gives 0x24 for the same codes, so an emulator with the colours built in would
    // fail.
    harness.Emulator().State().ColourMap = {7, 6, 5, 4, 3, 2, 1, 0};
    harness.Feed("\x1B[31;42mX", delivery);
    EXPECT_EQ(harness.Emulator().State().Attribute, 0x56);
    EXPECT_EQ(harness.Screen().AttributeAt(1, 1), 0x56);
  }
}

TEST(ScreenEmulatorTest, ResetKeepsInsertModeAndMarksChangedRowsDirty) {
  EmulatorHarness harness;
  // Turns insert mode on and sets the foreground to 4, so the reset has one thing to put back and
  // one to leave.
  harness.Feed("\x16\x09\x1B[31m");
  harness.Emulator().ResetEmulator(23);
  EXPECT_EQ(harness.Emulator().State().Attribute, 7);
  EXPECT_EQ(harness.Emulator().State().InsertMode, 1);
  // Marking the status rows and resetting may have set bits already; from here on the mask shows
  // just what the next streams change.
  harness.Screen().ClearDirty();
  harness.Feed("\x1B[3;1Hab");
  // Bit 0 stands for row 1, so writing in row 3 sets bit 2 alone. Moving the cursor there marks
  // nothing.
  EXPECT_EQ(harness.Screen().DirtyRows(), 1u << 2);
  harness.Feed("\x1B[23;1H\n");
  // The scroll changes rows 1 to 23, which are bits 0 to 22. The bits of the two status rows must
  // stay clear, or rows the emulator does not own would count as changed.
  EXPECT_EQ(harness.Screen().DirtyRows(), (1u << 23) - 1);
}

// Random streams rich in control, escape and AVATAR bytes: whole, byte by byte and split at
// random offsets give one screen, and nothing outside the window is ever written.
TEST(ScreenEmulatorTest, RandomStreamsStayInTheWindowHoweverTheyArrive) {
  // Lead-ins, escapes and brackets are listed more than once so that they are drawn more often;
  // with even odds few sequences would ever be completed.
  const std::string alphabet =
      Bytes({0x16, 0x16, 0x19, 0x19, 0x1B, 0x1B, 0x1B, '[',  '[',  '[',  ';',  '0',
             '1',  '2',  '5',  '9',  'H',  'A',  'C',  'J',  'K',  'm',  'M',  'F',
             's',  'u',  0x0E, 0x0A, 0x0D, 0x08, 0x09, 0x0C, 0x01, 0x02, 0x03, 0x04,
             0x05, 0x06, 0x07, 0x0B, 0x0D, 0x7F, 0xFF, 'x',  'y',  0xDB, 0x00});
  // The seed is fixed, so a stream number in a failure message names the same bytes on the next
  // run.
  std::mt19937 random(4);
  for (int stream = 0; stream < 1500; ++stream) {
    // Between 200 and 399 bytes.
    std::string bytes(200 + random() % 200, ' ');
    for (char& byte : bytes) {
      // One byte in four may be anything at all, the rest come from the alphabet, so sequences are
      // both completed and broken off.
      byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                               : alphabet[random() % alphabet.size()];
    }
    EmulatorHarness whole;
    whole.Feed(bytes);
    const ScreenResult expected = whole.Result();
    // Checked before the deliveries are compared: three runs that strayed outside the window in
    // the same way would still agree with one another. ASSERT ends the test at the first bad
    // stream.
    ASSERT_TRUE(testing::StatusRowsUntouched(whole.Screen())) << "stream " << stream;
    ASSERT_GE(expected.cursor_row, 1);
    ASSERT_LE(expected.cursor_row, 23);
    ASSERT_GE(expected.cursor_column, 1);
    ASSERT_LE(expected.cursor_column, 80);

    EmulatorHarness byte_by_byte;
    byte_by_byte.Feed(bytes, {Delivery::kByteByByte});
    ASSERT_TRUE(byte_by_byte.Result() == expected) << "stream " << stream;
    EmulatorHarness split;
    // This draw comes from the same generator as the streams, so adding or removing one changes
    // all the streams after it.
    split.Feed(bytes, {Delivery::kSplit, random() % bytes.size()});
    ASSERT_TRUE(split.Result() == expected) << "stream " << stream;
  }
}

}  // namespace
}  // namespace scribble
