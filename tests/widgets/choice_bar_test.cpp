#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/console_texts.h"
#include "widgets/widget_rig.h"

namespace scribble {
namespace {

using testing::WidgetRig;

// "Yes;Abort" from column 1 of row 10: the bar fills columns 1 to 18, the highlight shows
// "[Yes]" at 3 to 7; Right moves it to "[Abort]" at 11 to 17 and redraws " Yes " in grey on
// blue at 3 to 7.
TEST(ChoiceBarTest, YesAbortCells) {
  for (int emulation : {testing::kAnsi, testing::kAvatar}) {
    SCOPED_TRACE(testing::EmulationName(emulation));
    WidgetRig first(emulation);
    first.console.PositionCursor(10, 1);
    first.kit.QueueInput("\r");
    EXPECT_EQ(first.widgets.ChoiceBar("Yes;Abort", 1), 1);
    EXPECT_EQ(first.Cells(10, 1, 19), "  [Yes]   Abort    ");
    EXPECT_EQ(first.screen.AttributeAt(10, 3), 0x1E);
    EXPECT_EQ(first.screen.AttributeAt(10, 4), 0x1F);
    EXPECT_EQ(first.screen.AttributeAt(10, 7), 0x1E);
    EXPECT_EQ(first.screen.AttributeAt(10, 8), 0x07);
    EXPECT_EQ(first.screen.AttributeAt(10, 9), 0x17);
    EXPECT_EQ(first.screen.AttributeAt(10, 18), 0x07);

    WidgetRig rig(emulation);
    testing::CallerTerminal caller;
    rig.console.PositionCursor(10, 1);
    rig.kit.QueueInput("\x1B[C\r");
    EXPECT_EQ(rig.widgets.ChoiceBar("Yes;Abort", 1), 2);
    EXPECT_EQ(rig.Cells(10, 1, 19), "   Yes    [Abort]  ");
    for (int column = 3; column <= 7; ++column)
      EXPECT_EQ(rig.screen.AttributeAt(10, column), 0x17) << column;
    EXPECT_EQ(rig.screen.AttributeAt(10, 11), 0x1E);
    EXPECT_EQ(rig.screen.AttributeAt(10, 12), 0x1F);
    EXPECT_EQ(rig.screen.AttributeAt(10, 17), 0x1E);
    // Behind the "]", yellow on blue still set.
    EXPECT_EQ(rig.console.CursorColumn(), 18);
    EXPECT_EQ(rig.console.Attribute(), 0x1E);
    // The caller's terminal shows the same cells, colours included.
    caller.Feed(rig.kit.Sent());
    for (int column = 1; column <= 19; ++column) {
      EXPECT_EQ(caller.Screen().CharAt(10, column), rig.screen.CharAt(10, column)) << column;
      EXPECT_EQ(caller.Screen().AttributeAt(10, column), rig.screen.AttributeAt(10, column))
          << column;
    }
  }
}

// The highlight moves along the caller's current row, and the grey is sent in full: the
// reset turns off the bold an ANSI caller still has from the highlight.
TEST(ChoiceBarTest, YesAbortAnsiBytes) {
  WidgetRig rig(testing::kAnsi);
  rig.console.PositionCursor(10, 1);
  rig.kit.TakeSent();
  rig.kit.QueueInput("\x1B[C\r");
  rig.widgets.ChoiceBar("Yes;Abort", 1);
  EXPECT_EQ(rig.kit.TakeSent(),
            "\x1B[44m  Yes  \x1B[40m \x1B[44m  Abort  \x1B[40m "
            "\x1B[1m\x1B[37m\x1B[44m"
            "\r\x1B[2C\x1B[33m[\x1B[37mYes\x1B[33m]"
            "\r\x1B[2C\x1B[0m\x1B[37m\x1B[44m Yes "
            "\r\x1B[10C\x1B[1m\x1B[33m[\x1B[37mAbort\x1B[33m]");
}

TEST(ChoiceBarTest, YesAbortAvatarBytes) {
  WidgetRig rig(testing::kAvatar);
  rig.console.PositionCursor(10, 1);
  rig.kit.TakeSent();
  rig.kit.QueueInput("\x1B[C\r");
  rig.widgets.ChoiceBar("Yes;Abort", 1);
  EXPECT_EQ(rig.kit.TakeSent(),
            "\x16\x01\x17  Yes  \x16\x01\x07 \x16\x01\x17  Abort  \x16\x01\x07 "
            "\x16\x01\x1F"
            "\r\x1B[2C\x16\x01\x1E[\x16\x01\x1FYes\x16\x01\x1E]"
            "\r\x1B[2C\x16\x01\x17 Yes "
            "\r\x1B[10C\x16\x01\x1E[\x16\x01\x1F"
            "Abort\x16\x01\x1E]");
}

// A plain-text caller's cursor only moves down and right, so the highlight follows the bar;
// the sysop's screen keeps its colour.
TEST(ChoiceBarTest, PlainText) {
  WidgetRig rig(testing::kPlain);
  rig.kit.QueueInput("\x1B[C\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("Yes;Abort", 1), 2);
  EXPECT_EQ(rig.kit.Sent(), "  Yes     Abort   [Yes] Yes [Abort]");
  for (int column = 1; column <= 35; ++column)
    EXPECT_EQ(rig.screen.AttributeAt(1, column), 0x07) << column;
}

// "Enter" behind "To continue, Press " from column 1: "[Enter]" at 20 to 26.
TEST(ChoiceBarTest, EnterOnlyEndsIt) {
  WidgetRig rig(testing::kAnsi);
  rig.console.SendText("To continue, Press ");
  rig.kit.QueueInput(
      "x \x1B[C\x1B[D\x1B[A7"
      "1\x1B");
  rig.QueueAt(3 * kEscapeFollowTicks, "\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("Enter", 1), 1);
  EXPECT_EQ(rig.Cells(1, 1, 30), "To continue, Press [Enter]    ");
  EXPECT_EQ(rig.screen.AttributeAt(1, 20), 0x1E);
  EXPECT_EQ(rig.screen.AttributeAt(1, 21), 0x1F);
  EXPECT_EQ(rig.screen.AttributeAt(1, 27), 0x17);
  EXPECT_EQ(rig.console.CursorColumn(), 27);
}

struct LeaveCase {
  const char* keys;
  int result;
  const char* left_by;
};

// A bar with a text behind it and keys that leave it: the text goes after the bar's last
// blank in the colours the bar was called in, the highlight stays where it was, and only a
// leave key or Enter ends the bar (a cursor key is no ESC).
TEST(ChoiceBarTest, ATextBehindAndKeysThatLeave) {
  const std::vector<LeaveCase> cases = {
      {"q", 0, "q"},       {"Q", 0, "Q"},  {"x\x1B[Cq", 0, "q"},
      {"\x1B", 0, "\x1B"}, {"n\r", 1, ""}, {"\x1B[D\r", 1, ""},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.keys);
    WidgetRig rig(testing::kAnsi);
    rig.console.SetColour(11, 0);
    rig.console.SendText("To continue, Press ");
    rig.kit.QueueInput(c.keys);
    std::string left_by;
    EXPECT_EQ(rig.widgets.ChoiceBar("Enter", 1, {" (Q)uit", "Qq\x1B"}, left_by), c.result);
    EXPECT_EQ(left_by, c.left_by);
    EXPECT_EQ(rig.kit.InputLeft(), 0u);
    EXPECT_EQ(rig.Cells(1, 1, 36), "To continue, Press [Enter]    (Q)uit");
    EXPECT_EQ(rig.screen.AttributeAt(1, 31), 0x0B);
    EXPECT_EQ(rig.screen.AttributeAt(1, 20), 0x1E);
  }
}

// Once a listing has scrolled, the caller's 25-row terminal has its cursor on row 25 while
// the door's 23-row window has it on row 23: the bar still lands on the prompt's row for
// the caller, and nothing above it is drawn over.
TEST(ChoiceBarTest, CallerRowAfterAScrolledListing) {
  for (int emulation : {testing::kAnsi, testing::kAvatar}) {
    SCOPED_TRACE(testing::EmulationName(emulation));
    WidgetRig rig(emulation);
    testing::CallerTerminal caller(25);
    for (int i = 1; i <= 30; ++i)
      rig.console.SendLine("line " + std::to_string(i));
    rig.console.SendText("To continue, Press ");
    rig.kit.QueueInput("\x1B[C\r");
    EXPECT_EQ(rig.widgets.ChoiceBar("Enter", 1), 1);
    caller.Feed(rig.kit.Sent());
    const std::string prompt_row = "To continue, Press [Enter]   ";
    EXPECT_EQ(rig.Cells(23, 1, 29), prompt_row);
    EXPECT_EQ(caller.Screen().RowText(25).substr(0, 29), prompt_row);
    EXPECT_EQ(caller.Screen().RowText(23).substr(0, 29), "line 29" + std::string(22, ' '));
    EXPECT_EQ(caller.Screen().RowText(24).substr(0, 29), "line 30" + std::string(22, ' '));
  }
}

struct BarKeysCase {
  const char* name;
  std::string caller_bytes;
  int choice;
};

void PrintTo(const BarKeysCase& c, std::ostream* os) {
  *os << c.name;
}

const BarKeysCase kBarKeys[] = {
    {"Enter", "\r", 1},
    {"RightWrapsToFirst", "\x1B[C\x1B[C\x1B[C\r", 1},
    {"LeftOnFirstWraps", "\x1B[D\r", 3},
    {"UpIsLeft", "\x1B[A\r", 3},
    {"DownIsRight", "\x1B[B\r", 2},
    {"SpaceIsRight", "  \r", 3},
    {"KeypadSixAndFour", "664\r", 2},
    {"KeypadSevenIsHome", "667\r", 1},
    {"KeypadOneIsEnd", "1\r", 3},
    {"Home", "\x1B[C\x1B[H\r", 1},
    {"End", "\x1B[F\r", 3},
    {"ApplicationRight", "\x1BOC\r", 2},
    {"Vt220End", "\x1B[4~\r", 3},
    {"LettersDoNothing", "nA\r", 1},
    {"LoneEscapeDoesNothing", "\x1B", 1},
    {"OtherSequencesDoNothing", "\x1B[Z\x1B[15~\r", 1},
};

class BarKeysTest : public ::testing::TestWithParam<BarKeysCase> {};

TEST_P(BarKeysTest, Choice) {
  const BarKeysCase& c = GetParam();
  WidgetRig rig(testing::kAnsi);
  rig.console.PositionCursor(5, 10);
  rig.kit.QueueInput(c.caller_bytes);
  rig.QueueAt(3 * kEscapeFollowTicks, "\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("Yes;No;Abort", 1), c.choice);
}

INSTANTIATE_TEST_SUITE_P(Caller, BarKeysTest, ::testing::ValuesIn(kBarKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChoiceBarTest, LocalKeys) {
  WidgetRig rig(testing::kAnsi);
  rig.keyboard.TypeExtended(scan::Right);
  rig.keyboard.TypeExtended(scan::F1);
  rig.keyboard.TypeExtended(scan::Right);
  rig.keyboard.Type("\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("Yes;No;Abort", 1), 3);
}

TEST(ChoiceBarTest, DefaultOutsideTheChoicesStartsOnTheFirst) {
  for (int default_choice : {0, -1, 3, 11}) {
    SCOPED_TRACE(default_choice);
    WidgetRig rig(testing::kAnsi);
    rig.kit.QueueInput("\r");
    EXPECT_EQ(rig.widgets.ChoiceBar("Yes;Abort", default_choice), 1);
    EXPECT_EQ(rig.Cells(1, 1, 7), "  [Yes]");
  }
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("Yes;Abort", 2), 2);
}

// At most ten choices; an empty text still has its one empty choice.
TEST(ChoiceBarTest, ChoiceCount) {
  WidgetRig rig(testing::kAnsi);
  rig.kit.QueueInput("\x1B[F\r");
  EXPECT_EQ(rig.widgets.ChoiceBar("a;b;c;d;e;f;g;h;i;j;k;l", 1), 10);

  WidgetRig empty(testing::kAnsi);
  empty.kit.QueueInput("\x1B[C\x1B[D\r");
  EXPECT_EQ(empty.widgets.ChoiceBar("", 1), 1);
}

}  // namespace
}  // namespace scribble
