#include <gtest/gtest.h>

#include <string>

#include "widgets/box_styles.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::WidgetRig;

struct StyleCase {
  int box_style;
  std::string top;     // corners and line of the top border
  std::string side;    // left side, a blank, right side
  std::string bottom;  // corners and line of the bottom border
};

const StyleCase kStyles[] = {
    {1, "\xDA\xC4\xC4\xBF", "\xB3  \xB3", "\xC0\xC4\xC4\xD9"},
    {2, "\xD5\xCD\xCD\xB8", "\xB3  \xB3", "\xD4\xCD\xCD\xBE"},
    {3, "\xD6\xC4\xC4\xB7", "\xBA  \xBA", "\xD3\xC4\xC4\xBD"},
    {4, "\xC9\xCD\xCD\xBB", "\xBA  \xBA", "\xC8\xCD\xCD\xBC"},
    {0, "\xDA\xC4\xC4\xBF", "\xB3  \xB3", "\xC0\xC4\xC4\xD9"},
    {9, "\xDA\xC4\xC4\xBF", "\xB3  \xB3", "\xC0\xC4\xC4\xD9"},
};

TEST(FramedBoxTest, Styles) {
  for (const StyleCase& c : kStyles) {
    for (int emulation : {testing::kAnsi, testing::kAvatar}) {
      SCOPED_TRACE(testing::EmulationName(emulation) + std::to_string(c.box_style));
      WidgetRig rig(emulation);
      rig.console.SetColour(10, 2);
      rig.widgets.DrawFramedBox(5, 3, 8, 5, c.box_style, 0);
      EXPECT_EQ(rig.Cells(3, 5, 8), c.top);
      EXPECT_EQ(rig.Cells(4, 5, 8), c.side);
      EXPECT_EQ(rig.Cells(5, 5, 8), c.bottom);
      EXPECT_EQ(rig.screen.AttributeAt(4, 6), 0x2A);
      // No shadow: nothing right of or below the frame.
      EXPECT_EQ(rig.Cells(4, 9, 10), "  ");
      EXPECT_EQ(rig.Cells(6, 1, 80), std::string(80, ' '));
      EXPECT_EQ(rig.console.Attribute(), 0x2A);
    }
  }
}

// The frame's left edge at column 1 needs no cursor-forward on its interior rows.
TEST(FramedBoxTest, AnsiBytesAtTheLeftEdge) {
  WidgetRig rig(testing::kAnsi);
  rig.widgets.DrawFramedBox(1, 2, 4, 4, 4, 1);
  EXPECT_EQ(rig.kit.TakeSent(),
            "\x1B[2;1H\xC9\xCD\xCD\xBB\r\n"
            "\xBA  \xBA\r\n"
            "\x1B[4;1H\xC8\xCD\xCD\xBC\r\n"
            "\x1B[1m\x1B[30m"
            "\x1B[3;5H\xDB\xDB\x1B[4;5H\xDB\xDB"
            "\x1B[5;3H\xDB\xDB\xDB\xDB\r\n"
            "\x1B[0m");
  EXPECT_EQ(rig.Cells(5, 1, 7), "  \xDB\xDB\xDB\xDB ");
  EXPECT_EQ(rig.screen.AttributeAt(5, 3), 0x08);
  EXPECT_EQ(rig.console.Attribute(), 0x07);
}

TEST(FramedBoxTest, PlainTextCallerGetsNothing) {
  WidgetRig rig(testing::kPlain);
  rig.widgets.DrawFramedBox(27, 5, 54, 12, 2, 1);
  EXPECT_EQ(rig.kit.Sent(), "");
  EXPECT_EQ(rig.screen.RowText(5), std::string(80, ' '));
}

}  // namespace
}  // namespace scribble
