#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::WidgetRig;

const std::vector<std::string> kMainMenu = {"Read Wall", "Write Wall", "Go to different Wall",
                                            "Quit to BBS"};

std::string Repeat(int count, char c) {
  return std::string(static_cast<size_t>(count), c);
}

// The main menu as the wall session draws it, taken at once with Enter.
int RunMainMenu(WidgetRig& rig) {
  return rig.widgets.LightbarMenu("Main menu", kMainMenu, 4, 15, 14, 1, 5, 2, 1);
}

class MainMenuLayoutTest : public ::testing::TestWithParam<int> {};

// Frame columns 27 to 54 and rows 5 to 12, title from column 29, items from column 31 on rows
// 7 to 10, markers at 29 and 52, shadow at columns 55-56 of rows 6 to 12 and on row 13 from
// column 29 to 56; the same cells for ANSI and AVATAR callers.
TEST_P(MainMenuLayoutTest, Cells) {
  WidgetRig rig(GetParam());
  rig.kit.QueueInput("\r");
  EXPECT_EQ(RunMainMenu(rig), 1);
  const TextScreen& screen = rig.screen;

  EXPECT_EQ(rig.Cells(5, 27, 54),
            "\xD5\xCD"
            "Main menu" +
                Repeat(16, '\xCD') + "\xB8");
  for (int row = 6; row <= 11; ++row) {
    EXPECT_EQ(screen.CharAt(row, 27), 0xB3) << row;
    EXPECT_EQ(screen.CharAt(row, 54), 0xB3) << row;
  }
  EXPECT_EQ(rig.Cells(6, 28, 53), Repeat(26, ' '));
  EXPECT_EQ(rig.Cells(7, 28, 53), " > Read Wall            < ");
  EXPECT_EQ(rig.Cells(8, 28, 53), "   Write Wall             ");
  EXPECT_EQ(rig.Cells(9, 28, 53), "   Go to different Wall   ");
  EXPECT_EQ(rig.Cells(10, 28, 53), "   Quit to BBS            ");
  EXPECT_EQ(rig.Cells(11, 28, 53), Repeat(26, ' '));
  EXPECT_EQ(rig.Cells(12, 27, 54), "\xD4" + Repeat(26, '\xCD') + "\xBE");

  // Letters in yellow on blue, the rest white on blue.
  for (int row = 7; row <= 10; ++row) {
    EXPECT_EQ(screen.AttributeAt(row, 31), 0x1E) << row;
    EXPECT_EQ(screen.AttributeAt(row, 32), 0x1F) << row;
  }
  EXPECT_EQ(screen.AttributeAt(5, 27), 0x1F);
  EXPECT_EQ(screen.AttributeAt(7, 29), 0x1F);

  for (int row = 6; row <= 12; ++row) {
    for (int column : {55, 56}) {
      EXPECT_EQ(screen.CharAt(row, column), 0xDB) << row << "," << column;
      EXPECT_EQ(screen.AttributeAt(row, column), 0x08) << row << "," << column;
    }
  }
  EXPECT_EQ(rig.Cells(13, 28, 57), " " + Repeat(28, '\xDB') + " ");
  EXPECT_EQ(screen.AttributeAt(13, 29), 0x08);
  EXPECT_EQ(rig.Cells(5, 55, 56), "  ");
  EXPECT_EQ(rig.Cells(14, 1, 80), Repeat(80, ' '));

  // On the "<", with the colours of before the call.
  EXPECT_EQ(rig.console.CursorRow(), 7);
  EXPECT_EQ(rig.console.CursorColumn(), 52);
  EXPECT_EQ(rig.console.Attribute(), 0x07);
}

INSTANTIATE_TEST_SUITE_P(Emulations, MainMenuLayoutTest,
                         ::testing::Values(testing::kAnsi, testing::kAvatar),
                         [](const auto& info) { return testing::EmulationName(info.param); });

TEST(MainMenuBytesTest, AnsiFrameAndMarkers) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("\r");
  RunMainMenu(rig);
  const std::string sent = rig.kit.Sent();
  const std::string frame = "\x1B[1m\x1B[37m\x1B[44m\x1B[5;27H\xD5" + Repeat(26, '\xCD') +
                            "\xB8\r\n\x1B[26C\xB3" + Repeat(26, ' ') + "\xB3\r\n";
  EXPECT_EQ(sent.substr(0, frame.size()), frame);
  // Dark grey is black with the bold still on from the white.
  const std::string shadow = "\x1B[30m\x1B[40m\x1B[6;55H\xDB\xDB";
  EXPECT_NE(sent.find(shadow), std::string::npos);
  EXPECT_NE(sent.find("\x1B[13;29H" + Repeat(28, '\xDB') + "\r\n\x1B[0m"), std::string::npos);
  const std::string markers = "\x1B[6;29H \x1B[6;52H \x1B[7;29H>\x1B[7;52H<\x1B[D";
  EXPECT_NE(sent.find(markers), std::string::npos);
  // Colours of before the call at the end.
  EXPECT_EQ(sent.substr(sent.size() - 9), "\x1B[0m\x1B[37m");
}

TEST(MainMenuBytesTest, AvatarPositionsAndColours) {
  WidgetRig rig(testing::kAvatar);
  rig.kit.QueueInput("\r");
  RunMainMenu(rig);
  const std::string sent = rig.kit.Sent();
  const std::string start = std::string("\x16\x01\x1F\x16\x08\x05\x1B\xD5", 8);
  EXPECT_EQ(sent.substr(0, start.size()), start);
  EXPECT_NE(sent.find(std::string("\x16\x08\x07\x1C   \x16\x01\x1E"
                                  "R\x16\x01\x1F"
                                  "ead Wall",
                                  22)),
            std::string::npos);
}

// A plain-text caller gets no frame and no shadow; the title, rows, items and markers still
// go out, placed by line ends and blanks.
TEST(MainMenuBytesTest, PlainTextHasNoFrame) {
  WidgetRig rig(testing::kPlain);
  rig.kit.QueueInput("\r");
  EXPECT_EQ(RunMainMenu(rig), 1);
  const std::string sent = rig.kit.Sent();
  for (char frame_byte : {'\xD5', '\xCD', '\xB8', '\xB3', '\xDB'}) {
    EXPECT_EQ(sent.find(frame_byte), std::string::npos) << static_cast<int>(frame_byte);
  }
  EXPECT_EQ(sent.substr(0, 4 * 2 + 29), "\r\n\r\n\r\n\r\n" + Repeat(29, ' '));
  EXPECT_NE(sent.find("Main menu"), std::string::npos);
  for (const std::string& item : kMainMenu)
    EXPECT_NE(sent.find(item.substr(1)), std::string::npos) << item;
  EXPECT_NE(sent.find("<\x1B[D"), std::string::npos);
  EXPECT_EQ(rig.console.Attribute(), 0x07);
}

struct MenuKeysCase {
  const char* name;
  std::string caller_bytes;
  int choice;
};

void PrintTo(const MenuKeysCase& c, std::ostream* os) {
  *os << c.name;
}

const MenuKeysCase kMenuKeys[] = {
    {"Enter", "\r", 1},
    {"LowerLetterTakesAtOnce", "r", 1},
    {"Letter", "W", 2},
    {"LastLetter", "q", 4},
    {"UnknownLetter", "z\r", 1},
    {"UpWrapsToLast", "\x1B[A\r", 4},
    {"DownDown", "\x1B[B\x1B[B\r", 3},
    {"DownFromLastWraps", "\x1B[F\x1B[B\r", 1},
    {"KeypadEightTwo", "22228\r", 4},
    {"HomeAfterDown", "\x1B[B\x1B[B\x1B[H\r", 1},
    {"KeypadSevenIsHome", "\x1B[B7\r", 1},
    {"EndK", "\x1B[K\r", 4},
    {"KeypadOneIsEnd", "1\r", 4},
    {"ApplicationCursor", "\x1BOB\r", 2},
    {"ShiftDown", "\x1B[1;2B\r", 2},
    {"Vt220End", "\x1B[4~\r", 4},
    {"LoneEscape", "\x1B", 1},  // the Enter comes later, see below
    {"EscapeAndLetter", "\x1BW\r", 1},
    {"EscapeBracketOther", "\x1B[Z\r", 1},
    {"F5", "\x1B[15~\r", 1},
};

class MenuKeysTest : public ::testing::TestWithParam<MenuKeysCase> {};

TEST_P(MenuKeysTest, Choice) {
  const MenuKeysCase& c = GetParam();
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput(c.caller_bytes);
  rig.QueueAt(3 * kEscapeFollowTicks, "\r");
  EXPECT_EQ(RunMainMenu(rig), c.choice);
  EXPECT_EQ(rig.console.Attribute(), 0x07);
}

INSTANTIATE_TEST_SUITE_P(Caller, MenuKeysTest, ::testing::ValuesIn(kMenuKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuKeysTest, LocalKeys) {
  WidgetRig rig(testing::kAnsi);
  rig.keyboard.TypeExtended(scan::Up);
  rig.keyboard.TypeExtended(scan::F1);
  rig.keyboard.TypeExtended(scan::Up);
  rig.keyboard.Type("\r");
  EXPECT_EQ(RunMainMenu(rig), 3);
  // The marker moved on the local screen as on the caller's.
  EXPECT_EQ(rig.Cells(9, 29, 29), ">");
  EXPECT_EQ(rig.Cells(10, 29, 29), " ");
  EXPECT_EQ(rig.Cells(7, 52, 52), " ");
}

TEST(MenuKeysTest, FirstOfTwoItemsWithTheSameLetterAndStoredCase) {
  const std::vector<std::string> items = {"read", "Alpha", "Apple"};
  for (const auto& [keys, choice] : std::vector<std::pair<std::string, int>>{
           {"a", 2}, {"A", 2}, {"r\r", 1}, {"\x1B[B\x1B[Br\r", 3}}) {
    WidgetRig rig(testing::kAnsi);
    rig.kit.QueueInput(keys);
    EXPECT_EQ(rig.widgets.LightbarMenu("Pick", items, 3, 15, 14, 1, 5, 2, 1), choice) << keys;
  }
}

// The wall list's items begin with the wall's number and are taken by it; a function key's
// digits never pick one.
TEST(MenuKeysTest, WallNumbersAndFunctionKeys) {
  std::vector<std::string> walls;
  for (int i = 1; i <= 9; ++i)
    walls.push_back(std::to_string(i) + " Wall number " + std::to_string(i));
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("\x1B[15~\x1B[24;5~\x1B[1;2A3");
  EXPECT_EQ(rig.widgets.LightbarMenu("Walls:", walls, 9, 15, 14, 1, 5, 2, 1), 3);
}

TEST(MenuKeysTest, EmptyList) {
  for (const auto& [keys, choice] :
       std::vector<std::pair<std::string, int>>{{"\r", 1}, {"\x1B[A\r", 0}, {"\x1B[F\r", 0}}) {
    WidgetRig rig(testing::kAnsi);
    rig.kit.QueueInput(keys);
    EXPECT_EQ(rig.widgets.LightbarMenu("Walls:", {}, 0, 15, 14, 1, 5, 2, 1), choice) << keys;
    // Only the two blank rows inside the frame.
    EXPECT_EQ(rig.screen.CharAt(8, 37), 0xD4);
  }
}

// Ten walls from row 5: the box runs to row 18 and its shadow to row 19.
TEST(MenuBoundsTest, TenWallsFit) {
  std::vector<std::string> walls;
  for (int i = 1; i <= 10; ++i)
    walls.push_back(std::to_string(i % 10) + " Wall");
  WidgetRig rig(testing::kAnsi);
  rig.console.SendText("first line");
  rig.kit.QueueInput("\x1B[F\r");
  EXPECT_EQ(rig.widgets.LightbarMenu("Walls:", walls, 10, 15, 14, 1, 5, 2, 1), 10);
  EXPECT_EQ(rig.Cells(1, 1, 10), "first line");
  EXPECT_EQ(rig.screen.CharAt(18, 34), 0xD4);
  EXPECT_EQ(rig.screen.CharAt(19, 36), 0xDB);
  EXPECT_EQ(rig.Cells(16, 38, 43), "0 Wall");
  EXPECT_EQ(rig.Cells(20, 1, 80), Repeat(80, ' '));
}

// A box that would reach the screen's last rows starts higher up, and what fits nowhere is
// left out, so nothing scrolls: the caller's screen and the sysop's hold the same box.
TEST(MenuBoundsTest, TooManyItemsAreLeftOut) {
  std::vector<std::string> items;
  for (int i = 1; i <= 30; ++i)
    items.push_back("Item " + std::to_string(i));
  for (int shadow : {1, 0}) {
    SCOPED_TRACE(shadow);
    WidgetRig rig(testing::kAnsi);
    testing::CallerTerminal caller(24);
    rig.kit.QueueInput("\x1B[F\r");
    const int shown = shadow != 0 ? 17 : 18;
    EXPECT_EQ(rig.widgets.LightbarMenu("Items", items, 30, 15, 14, 1, 5, 1, shadow), shown);
    caller.Feed(rig.kit.Sent());
    EXPECT_EQ(rig.screen.CharAt(1, 33), 0xDA);
    EXPECT_EQ(rig.screen.CharAt(shown + 4, 33), 0xC0);
    EXPECT_EQ(rig.console.CursorRow(), shown + 2);
    EXPECT_EQ(rig.screen.RowText(23), Repeat(80, ' '));
    for (int row = 1; row <= 23; ++row)
      EXPECT_EQ(caller.Screen().RowText(row), rig.screen.RowText(row)) << row;
  }
}

TEST(MenuBoundsTest, BoxNearTheBottomStartsHigher) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("\x1B[F\r");
  EXPECT_EQ(rig.widgets.LightbarMenu("Main menu", kMainMenu, 4, 15, 14, 1, 16, 2, 1), 4);
  // Rows 14 to 21 and the shadow on row 22, the last before the window's bottom row.
  EXPECT_EQ(rig.screen.CharAt(14, 27), 0xD5);
  EXPECT_EQ(rig.Cells(19, 31, 41), "Quit to BBS");
  EXPECT_EQ(rig.screen.CharAt(21, 27), 0xD4);
  EXPECT_EQ(rig.screen.CharAt(22, 29), 0xDB);
  EXPECT_EQ(rig.console.CursorRow(), 19);
}

// An item wider than the screen allows is shown cut, and the box with its shadow stays
// within columns 3 to 79; its first letter still takes it.
TEST(MenuBoundsTest, WideItemsAreCut) {
  const std::vector<std::string> items = {"Short", "W" + std::string(99, 'w')};
  WidgetRig rig(testing::kAvatar);
  testing::CallerTerminal caller;
  rig.kit.QueueInput("w");
  EXPECT_EQ(rig.widgets.LightbarMenu("Wide", items, 2, 15, 14, 1, 5, 2, 1), 2);
  caller.Feed(rig.kit.Sent());
  EXPECT_EQ(rig.screen.CharAt(5, 3), 0xD5);
  EXPECT_EQ(rig.screen.CharAt(5, 77), 0xB8);
  EXPECT_EQ(rig.Cells(8, 7, 73), "W" + Repeat(66, 'w'));
  EXPECT_EQ(rig.screen.CharAt(9, 79), 0xDB);
  EXPECT_EQ(rig.screen.CharAt(10, 79), 0xDB);
  EXPECT_EQ(rig.screen.CharAt(10, 80), ' ');
  EXPECT_EQ(rig.Cells(11, 4, 80), " " + Repeat(75, '\xDB') + " ");
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(caller.Screen().RowText(row), rig.screen.RowText(row)) << row;
}

}  // namespace
}  // namespace scribble
