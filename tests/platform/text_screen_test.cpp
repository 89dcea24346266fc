/*
 * Checks a screen of 25 by 80 cells held in memory, with its cursor and its mask of dirty rows.
 * The scroll tests first give each row its own letter, so that reading down one column shows where
 * every row went. They clear the dirty marks after filling, since the filling itself sets them.
 */
#include "platform/text_screen.h"

#include <gtest/gtest.h>

namespace scribble {
namespace {

// Fills each row with its own letter ('A' for row 1 ...) in attribute 0x10 + row.
void FillRows(TextScreen& screen) {
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      screen.Put(row, column, static_cast<uint8_t>('A' + row - 1), static_cast<uint8_t>(row));
    }
  }
}

TEST(TextScreenTest, StartsBlankInGreyWithRowsDirty) {
  TextScreen screen;
  EXPECT_EQ(screen.RowText(1), std::string(80, ' '));
  EXPECT_EQ(screen.AttributeAt(25, 80), 0x07);
  // The low 25 bits, one for each row.
  EXPECT_EQ(screen.DirtyRows(), (1u << 25) - 1);
}

TEST(TextScreenTest, CellsAreCharacterThenAttribute) {
  TextScreen screen;
  screen.Put(2, 3, 'x', 0x1E);
  // A cell takes two bytes, so row 2 starts at byte 160 and column 3 is 4 bytes further on.
  EXPECT_EQ(screen.Cells()[160 + 4], 'x');
  EXPECT_EQ(screen.Cells()[160 + 5], 0x1E);
  screen.Put(0, 1, 'y', 0x1E);
  screen.Put(26, 1, 'y', 0x1E);
  // Column 81 is off the screen and is ignored, as rows 0 and 26 are.
  screen.Put(1, 81, 'y', 0x1E);
  EXPECT_EQ(screen.RowText(1), std::string(80, ' '));
}

struct ScrollCase {
  const char* name;
  bool down;
  int top, left, bottom, right, lines;
  // Expected first character of rows 1..6 in column 5, and of row 1 in column 1.
  const char* column5;
  // Stays 'A' where the rectangle starts right of column 1, even if its rows move.
  char row1_column1;
};

class TextScreenScrollTest : public testing::TestWithParam<ScrollCase> {};

TEST_P(TextScreenScrollTest, MovesOnlyInsideTheRectangle) {
  const ScrollCase& c = GetParam();
  TextScreen screen;
  FillRows(screen);
  screen.ClearDirty();
  if (c.down) {
    screen.ScrollDown(c.top, c.left, c.bottom, c.right, c.lines, 0x4F);
  } else {
    screen.ScrollUp(c.top, c.left, c.bottom, c.right, c.lines, 0x4F);
  }
  std::string column5;
  for (int row = 1; row <= 6; ++row)
    column5 += static_cast<char>(screen.CharAt(row, 5));
  EXPECT_EQ(column5, c.column5);
  EXPECT_EQ(screen.CharAt(1, 1), c.row1_column1);
  // Outside the rectangle nothing moves.
  EXPECT_EQ(screen.CharAt(25, 80), 'Y');
}

// In UpOneLine rows 2 to 5 hold BCDE and become CDE and a blank, while A and F stay. Zero lines,
// or more than the height, blank the whole rectangle. One whose bottom is above its top changes
// nothing. In ClippedToScreen the top of -4 becomes row 1, so ABC turns into BC and a blank.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, TextScreenScrollTest,
    testing::Values(ScrollCase{"UpOneLine", false, 2, 3, 5, 10, 1, "ACDE F", 'A'},
                    ScrollCase{"DownTwoLines", true, 1, 2, 6, 10, 2, "  ABCD", 'A'},
                    ScrollCase{"ZeroLinesBlanks", false, 2, 1, 4, 80, 0, "A   EF", 'A'},
                    ScrollCase{"CountPastHeightBlanks", true, 1, 1, 3, 80, 9, "   DEF", ' '},
                    ScrollCase{"UpsideDownChangesNothing", false, 20, 1, 5, 80, 1, "ABCDEF", 'A'},
                    ScrollCase{"ClippedToScreen", false, -4, -9, 3, 200, 1, "BC DEF", 'B'}),
    [](const testing::TestParamInfo<ScrollCase>& info) { return info.param.name; });

TEST(TextScreenTest, ScrollFillsWithAttributeAndMarksRows) {
  TextScreen screen;
  FillRows(screen);
  screen.ClearDirty();
  screen.ScrollUp(3, 1, 4, 80, 1, 0x4F);
  EXPECT_EQ(screen.CharAt(4, 1), ' ');
  EXPECT_EQ(screen.AttributeAt(4, 1), 0x4F);
  EXPECT_EQ(screen.CharAt(3, 1), 'D');
  // Both rows of the rectangle changed: row 3 is bit 2 and row 4 is bit 3.
  EXPECT_EQ(screen.DirtyRows(), 0b1100u);
}

TEST(TextScreenTest, CursorStaysOnTheScreen) {
  TextScreen screen;
  // Each coordinate is moved to its nearest valid value by itself.
  screen.SetCursor(30, 0);
  EXPECT_EQ(screen.CursorRow(), 25);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

}  // namespace
}  // namespace scribble
