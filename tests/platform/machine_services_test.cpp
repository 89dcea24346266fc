/*
 * Pins down the edge cases of several small services: reading a number from text, testing for a
 * file, and writing text straight into the cells of a TextScreen. Numbers and clipped writes are
 * tables whose rows each run as a test of their own. The file checks build one directory with
 * every kind of entry they ask about.
 */
#include "platform/machine_services.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/process.h"

namespace scribble {
namespace {

using scribble::testing::TempDir;

TEST(MachineServicesTest, NoMultitaskerToDetect) {
  EXPECT_EQ(DetectMultitasker(), 0);
}

struct NumberCase {
  std::string text;
  int32_t value;
};

class TextToLongTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TextToLongTest, ReadsTheNumber) {
  // The quotes in the failure message make leading blanks and an empty text visible.
  EXPECT_EQ(TextToLong(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Leading spaces are skipped, a minus may follow, and digits are read up to the first other
// character. So "12abc" gives 12, while "- 5", "+5" and a tab before the 5 stop at once and give
// 0. A value out of range stays at the limit: 2147483648 gives INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Decimal, TextToLongTest,
    ::testing::Values(NumberCase{"", 0}, NumberCase{"  42", 42}, NumberCase{"-7", -7},
                      NumberCase{"12abc", 12}, NumberCase{"abc", 0}, NumberCase{"-", 0},
                      NumberCase{" -5", -5}, NumberCase{"- 5", 0}, NumberCase{"+5", 0},
                      NumberCase{"\t5", 0}, NumberCase{"12 34", 12}, NumberCase{"0", 0},
                      NumberCase{"-0", 0}, NumberCase{"0000000000000000000000012", 12},
                      NumberCase{"2147483647", INT32_MAX}, NumberCase{"2147483648", INT32_MAX},
                      NumberCase{"99999999999999999999999999", INT32_MAX},
                      NumberCase{"-2147483647", -INT32_MAX}, NumberCase{"-2147483648", INT32_MIN},
                      NumberCase{"-2147483649", INT32_MIN},
                      NumberCase{"-99999999999999999999999999", INT32_MIN}));

// After the prefix letter every character is a digit, unchecked; the value keeps 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, TextToLongTest,
    ::testing::Values(NumberCase{"&H1F", 31}, NumberCase{"&hff", 255}, NumberCase{"  &HA", 10},
                      NumberCase{"&H", 0}, NumberCase{"&", 0}, NumberCase{"&O17", 0x17},
                      NumberCase{"&H1G", 32}, NumberCase{"&H7FFFFFFF", INT32_MAX},
                      NumberCase{"&H80000000", INT32_MIN}, NumberCase{"&HFFFFFFFF", -1},
                      NumberCase{"&H123456789", 0x23456789},
                      NumberCase{"&HFFFFFFFFFFFFFFFFFFFF", -1}));

TEST(FileExistsTest, FindsRegularFilesOnly) {
  TempDir dir;
  dir.Write("DOOR.SYS", "x");
  dir.Write(".hidden", "");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  dir.Write("sub/Info.Bbs", "x");
  // Nobody opens the other end of this pipe, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
  // Link targets are relative to the link's own directory. This one leads to a regular file, the
  // next to nothing, and the answer follows the target.
  ASSERT_EQ(symlink("DOOR.SYS", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.File("dangling").c_str()), 0);
  const std::string long_name(100, 'L');
  dir.Write(long_name, "x");

  EXPECT_TRUE(FileExists(dir.File("DOOR.SYS")));
  EXPECT_TRUE(FileExists(dir.File("door.sys")));
  EXPECT_TRUE(FileExists(dir.File(".hidden")));
  // Case is ignored in the directory part as well as in the file name.
  EXPECT_TRUE(FileExists(dir.File("SUB/INFO.BBS")));
  EXPECT_TRUE(FileExists(dir.File("link")));
  EXPECT_TRUE(FileExists(dir.File(long_name)));  // longer than DOS allowed
  EXPECT_FALSE(FileExists(dir.File("sub")));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_FALSE(FileExists(dir.File("pipe")));  // and it does not block on it
  EXPECT_FALSE(FileExists(dir.File("dangling")));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_FALSE(FileExists(dir.File("DOOR.SYS/x")));
  EXPECT_FALSE(FileExists(""));
  // The length of 10 keeps the NUL and the x in the string. A C call would stop at the NUL and
  // find DOOR.SYS, so the whole name has to be refused.
  EXPECT_FALSE(FileExists(dir.File(std::string("DOOR.SYS\0x", 10))));
  // PATH_MAX includes the closing NUL, so a name of PATH_MAX characters is one too long.
  EXPECT_FALSE(FileExists(std::string(PATH_MAX, 'a')));
}

// A row as text: the characters of columns `first` to `last`.
std::string Cells(const TextScreen& screen, int row, int first, int last) {
  // Columns count from 1 and both ends are included: 41 to 52 becomes substr(40, 12).
  return screen.RowText(row).substr(first - 1, last - first + 1);
}

TEST(DirectWriteTest, FillsCellsAndLeavesTheCursor) {
  TextScreen screen;
  screen.SetCursor(3, 7);
  // A new screen has its rows marked dirty, so the marks are cleared to leave only those of the
  // write.
  screen.ClearDirty();
  DirectWrite(screen, "Local Mode", 25, 42, 0x1B);
  // Ten characters from column 42 end at 51. One more cell is read on each side to show that the
  // write went no further.
  EXPECT_EQ(Cells(screen, 25, 41, 52), " Local Mode ");
  for (int column = 41; column <= 52; ++column) {
    const bool written = column >= 42 && column <= 51;
    EXPECT_EQ(screen.AttributeAt(25, column), written ? 0x1B : TextScreen::kBlankAttribute);
  }
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 7);
  // Bit row - 1 stands for a row, so row 25 is bit 24.
  EXPECT_EQ(screen.DirtyRows(), 1u << 24);

  screen.ClearDirty();
  DirectWrite(screen, "", 1, 1, 0x1B);
  EXPECT_EQ(screen.DirtyRows(), 0u);
}

struct WriteCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string text;
  int row, column;
  // Each expected row: row number, and its 80 characters.
  std::vector<std::pair<int, std::string>> rows;
  uint32_t dirty;
};

class DirectWriteClipTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DirectWriteClipTest, ContinuesOnTheNextRowAndClips) {
  const WriteCase& c = GetParam();
  TextScreen screen;
  screen.ClearDirty();
  DirectWrite(screen, c.text, c.row, c.column, 0x4E);
  for (const auto& [row, text] : c.rows)
    EXPECT_EQ(screen.RowText(row), text) << "row " << row;
  EXPECT_EQ(screen.DirtyRows(), c.dirty);
}

// `at` counts from 0, so text for column 78 goes in at 77. The row keeps its 80 characters as long
// as the text fits behind `at`.
std::string Row(std::string_view start, size_t at = 0) {
  std::string row(80, ' ');
  row.replace(at, start.size(), start);
  return row;
}

// The expected rows follow from the cell index (row - 1) * 80 + column - 1, of which 0 to 1999 are
// on the screen. "XYZ" at row 25, column 79 starts at 1998, so Z would be 2000 and is dropped. Row
// 0, column 1 is -80: the eighty dots fall before the screen and "12345" starts at cell 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectWriteClipTest,
    ::testing::Values(
        WriteCase{"RunsOntoTheNextRow", "ABCDE", 1, 78, {{1, Row("ABC", 77)}, {2, Row("DE")}}, 3},
        WriteCase{"StopsAfterTheLastCell", "XYZ", 25, 79, {{25, Row("XY", 78)}}, 1u << 24},
        WriteCase{"SkipsCellsBeforeTheFirst", "abc", 1, 0, {{1, Row("bc")}}, 1},
        WriteCase{"RowZeroStartsAScreenEarly",
                  std::string(80, '.') + "12345",
                  0,
                  1,
                  {{1, Row("12345")}, {2, Row("")}},
                  1},
        // Column 0 of a row is the last cell of the row above, as in video memory.
        WriteCase{"ColumnZeroIsTheRowAbove",
                  "<" + std::string(79, '-'),
                  25,
                  0,
                  {{24, Row("<", 79)}, {25, Row(std::string(79, '-'))}},
                  3u << 23},
        WriteCase{"FarOutside", "far", -100000, -5, {{1, Row("")}}, 0},
        WriteCase{"PastTheEnd", "far", 26, 1, {{25, Row("")}}, 0}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

}  // namespace
}  // namespace scribble
