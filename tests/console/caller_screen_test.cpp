#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_output.h"
#include "console/console_texts.h"
#include "console/screen_emulator.h"
#include "fakes/fake_serial_kit.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

constexpr int kPlain = 0;
constexpr int kAnsi = 1;
constexpr int kAvatar = 2;
constexpr int kWindowRows = 23;

// A console on the fake line, window rows 1..23, and the caller's terminal: a screen drawn
// from every byte the caller was sent, as a BBS terminal held to the door's rows draws it.
struct CallerRig {
  explicit CallerRig(int emulation) {
    kit.Open(1, FlowControl::RtsCts);
    console.Setup(emulation, kWindowRows, 1);
  }
  TextScreen CallersScreen() const {
    TextScreen shown;
    ScreenEmulator terminal(shown);
    terminal.ResetEmulator(kWindowRows);
    terminal.Emulate(kit.Sent());
    return shown;
  }
  bool RowsEqual(const TextScreen& a, const uint8_t* b, int row) const {
    return std::memcmp(a.Cells() + TextScreen::Offset(row, 1), b + TextScreen::Offset(row, 1),
                       TextScreen::kRowBytes) == 0;
  }

  FakeSerialKit kit;
  TextScreen screen;
  NoDisplay display;
  Console console{kit, screen, display};
};

// Something of every kind a door screen holds: a box in colours, a blinking cell, a row as
// wide as the screen, a control byte the screen shows as a glyph, the window's last row and
// a field half typed with the cursor in it.
void DrawMenuAndField(Console& console) {
  console.ClearScreen();
  console.SetColour(11, 0);
  console.SendLine(console.CentreText("Scribbleboard"));
  console.PositionCursor(5, 27);
  console.SetColour(15, 1);
  console.SendText("\xD5\xCD\xCD Main menu \xCD\xCD\xCD\xCD\xB8");
  console.PositionCursor(6, 27);
  console.SendText("\xB3  > Read Wall    < \xB3");
  console.SetColour(8, 0);
  console.SendText("\xDB\xDB");
  console.PositionCursor(9, 1);
  console.SetColour(10, 0);
  console.SendText(std::string(80, '='));
  console.PositionCursor(11, 5);
  console.SendText("bell\x07glyph");
  if (console.Emulation() >= 2)
    console.SendText(
        "\x16\x01\x8C"
        "blink");
  else if (console.Emulation() == 1)
    console.SendText("\x1B[5mblink");
  console.PositionCursor(22, 1);
  console.SetColour(7, 0);
  console.SendText("next to last");
  console.PositionCursor(23, 3);
  console.SendText("last row");
  console.PositionCursor(15, 1);
  console.SendText(">");
  console.SetColour(14, 1);
  console.SendText(std::string(20, ' ') + "\x1B[20D" + "Half typ");
}

class PutBackTest : public ::testing::TestWithParam<int> {};

TEST_P(PutBackTest, TheCallerGetsBackTheScreenTheModelSaved) {
  for (const bool clear_first : {false, true}) {
    SCOPED_TRACE(clear_first);
    CallerRig rig(GetParam());
    DrawMenuAndField(rig.console);
    const CallerScreen saved = rig.console.SaveCallerScreen();
    // A chat's worth of writing over it, scrolling included.
    rig.console.SendText("\x1B[1;1H\x0C");
    rig.console.SetColour(13, 0);
    for (int line = 0; line < 30; ++line)
      rig.console.SendLine("chat line " + std::to_string(line));
    rig.console.PutBackCallerScreen(saved, clear_first);

    const TextScreen callers = rig.CallersScreen();
    for (int row = 1; row <= kWindowRows; ++row) {
      SCOPED_TRACE(row);
      EXPECT_TRUE(rig.RowsEqual(callers, rig.screen.Cells(), row))
          << callers.RowText(row) << "|\n"
          << rig.screen.RowText(row) << "|";
      // A glyph of a control byte comes back as a blank, which acts as nothing on the caller's
      // terminal.
      if (row != 11) {
        EXPECT_TRUE(rig.RowsEqual(rig.screen, saved.cells.data(), row)) << rig.screen.RowText(row);
      }
    }
    EXPECT_EQ(rig.screen.RowText(11).substr(4, 10), "bell glyph");
    EXPECT_EQ(rig.console.CursorRow(), saved.cursor_row);
    EXPECT_EQ(rig.console.CursorColumn(), saved.cursor_column);
    EXPECT_EQ(rig.console.Attribute(), saved.attribute);
    // The caller goes on typing into the field where it left off.
    rig.console.SendText("ed");
    EXPECT_EQ(rig.screen.RowText(15).substr(0, 12), ">Half typed ");
  }
}

INSTANTIATE_TEST_SUITE_P(Emulations, PutBackTest, ::testing::Values(kAnsi, kAvatar),
                         [](const auto& info) { return info.param == kAnsi ? "Ansi" : "Avatar"; });

// A plain-text caller's cursor goes only down and right: the screen is drawn again from the
// top, down to the cursor, which then stands where it stood.
TEST(PutBackTest, APlainCallerGetsItsScreenDownToTheCursor) {
  CallerRig rig(kPlain);
  rig.console.ClearScreen();
  rig.console.SendLine("So... what'ch you gona say?");
  rig.console.SendText(">" + std::string(75, ' ') + "\x1B[75D" + "Half typ");
  const CallerScreen saved = rig.console.SaveCallerScreen();
  rig.console.SendText(
      "\x0C"
      "chat\r\nchat");
  rig.console.PutBackCallerScreen(saved, true);

  const TextScreen callers = rig.CallersScreen();
  for (int row = 1; row <= kWindowRows; ++row)
    EXPECT_TRUE(rig.RowsEqual(callers, rig.screen.Cells(), row)) << row;
  EXPECT_EQ(rig.screen.RowText(1).substr(0, 28), "So... what'ch you gona say? ");
  EXPECT_EQ(rig.screen.RowText(2).substr(0, 10), ">Half typ ");
  EXPECT_EQ(rig.console.CursorRow(), 2);
  EXPECT_EQ(rig.console.CursorColumn(), 10);
}

// The idle warning as the door sends it: two line ends, the text, and SendLine's line end.
constexpr char kWarning[] = "\x1B[31m\r\n\r\n**** Warning\r\n";

TEST(SendNoticeTest, GoesOnTheLowestRowsThatHoldNothingAndThenTheDoorGoesOn) {
  CallerRig rig(kAnsi);
  DrawMenuAndField(rig.console);
  const CallerScreen saved = rig.console.SaveCallerScreen();
  rig.console.SendNotice(kWarning, true);
  // Rows 22 and 23 hold text: the warning's text goes on row 21, its last line end on row 22,
  // and nothing scrolls.
  EXPECT_EQ(rig.screen.RowText(21).substr(0, 13), "**** Warning ");
  for (int row = 1; row <= kWindowRows; ++row) {
    if (row != 21) {
      EXPECT_TRUE(rig.RowsEqual(rig.screen, saved.cells.data(), row)) << row;
    }
  }
  EXPECT_EQ(rig.console.CursorRow(), saved.cursor_row);
  EXPECT_EQ(rig.console.CursorColumn(), saved.cursor_column);
  EXPECT_EQ(rig.console.Attribute(), saved.attribute);
  const TextScreen callers = rig.CallersScreen();
  for (int row = 1; row <= kWindowRows; ++row)
    EXPECT_TRUE(rig.RowsEqual(callers, rig.screen.Cells(), row)) << row;
}

TEST(SendNoticeTest, AFullScreenTakesItOnItsLastRowsWithoutScrolling) {
  CallerRig rig(kAvatar);
  for (int row = 1; row <= kWindowRows; ++row) {
    rig.console.PositionCursor(row, 1);
    rig.console.SendText("row " + std::to_string(row));
  }
  rig.console.PositionCursor(5, 7);
  rig.console.SendNotice(kWarning, false);
  EXPECT_EQ(rig.screen.RowText(1).substr(0, 6), "row 1 ");
  EXPECT_EQ(rig.screen.RowText(22).substr(0, 12), "**** Warning");
  EXPECT_EQ(rig.screen.RowText(23).substr(0, 7), "row 23 ");
  EXPECT_EQ(rig.console.CursorRow(), 5);
  EXPECT_EQ(rig.console.CursorColumn(), 7);
}

TEST(SendNoticeTest, APlainCallerGetsItWhereTheCursorIs) {
  CallerRig rig(kPlain);
  rig.console.SendText("menu");
  rig.console.SendNotice(kWarning, true);
  EXPECT_EQ(rig.kit.Sent(), std::string("menu") + kWarning);
}

}  // namespace
}  // namespace scribble
