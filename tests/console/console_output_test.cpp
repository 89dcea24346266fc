/*
 * Drives a Console against fakes for the serial line, the local display and the door session, and
 * compares what reaches the caller, the local screen and the status refresh. ConsoleRig joins them
 * and runs Setup; a test then calls the console and reads the fakes. A table covers the three
 * emulations: an entry gives a start position and attribute, an operation, and the bytes, refresh
 * modes and closing attribute it must leave. The tests after it look at order, the local cursor,
 * the window and a console without a session. Expected bytes count from an empty log, so preparing
 * a case must not send anything.
 */
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "console/emulator_harness.h"
#include "fakes/fake_serial_kit.h"

namespace scribble {
namespace {

using testing::Bytes;

// Records the status refreshes, and what the caller and the local screen had at each.
class FakeSession : public DoorSession {
 public:
  FakeSession(FakeSerialKit& kit, TextScreen& screen) : kit_(kit), screen_(screen) {}
  void UpdateStatus(StatusRefresh refresh) override {
    // Kept as plain numbers so that a table entry can list the modes it expects as {0, 0, 1}.
    modes.push_back(static_cast<int>(refresh));
    sent_at_refresh.push_back(kit_.Sent());
    cursor_at_refresh.push_back(screen_.CursorColumn());
  }
  void ShowStatusNotice(std::string_view) override {}
  void MoveStartTicks(int32_t) override {}
  void PauseSessionClock() override {}
  void ResumeSessionClock() override {}
  void HangUp() override {}
  // This and LeaveDoor throw instead of returning, so console code after the call does not run.
  void CarrierLost() override { throw DoorExit{}; }
  void LeaveDoor() override { throw DoorExit{}; }

  // The three lists grow together, one entry a refresh, so the same index in each describes the
  // same moment. Sent() is read at that moment, which lets a test tell whether the bytes had gone
  // out before the refresh.
  std::vector<int> modes;
  std::vector<std::string> sent_at_refresh;
  std::vector<int> cursor_at_refresh;

 private:
  FakeSerialKit& kit_;
  TextScreen& screen_;
};

// Counts refreshes and remembers where the hardware cursor stood at the last one.
class CountingDisplay : public LocalDisplay {
 public:
  explicit CountingDisplay(const TextScreen& screen) : screen_(screen) {}
  void Refresh() override {
    ++refreshes;
    // Copied at the refresh, because the screen's cursor moves on with later output.
    row = screen_.CursorRow();
    column = screen_.CursorColumn();
  }
  int refreshes = 0;
  int row = 0;
  int column = 0;

 private:
  const TextScreen& screen_;
};

// A console as the door opens it: a caller on the fake line, window rows 1..23.
struct ConsoleRig {
  // The display(screen) here takes the place of the member's own initialiser. The 23 becomes the
  // window's last row, which leaves rows 24 and 25 out of the console's reach.
  explicit ConsoleRig(int emulation, int avatar_local = 1) : display(screen) {
    kit.Open(1, FlowControl::RtsCts);
    console.SetSession(&session);
    console.Setup(emulation, 23, avatar_local);
  }
  // Members are built in the order they are declared, and the display, console and session are
  // handed references to those above them, so kit and screen must stay first. Destruction runs the
  // other way, so nothing is gone while another member still refers to it.
  FakeSerialKit kit;
  TextScreen screen;
  CountingDisplay display{screen};
  Console console{kit, screen, display};
  FakeSession session{kit, screen};
};

// These numbers go straight into Setup, and a later test reads kAnsi back from State().Emulation,
// so they must agree with the console's own numbering.
constexpr int kPlain = 0;
constexpr int kAnsi = 1;
constexpr int kAvatar = 2;

// Entries are filled by position and may leave out the fields at the end that have defaults. A
// case that needs a start position must therefore also write an end_attribute, which is why the
// cursor cases carry a -1.
struct OutputCase {
  const char* name;
  int emulation;
  int start_attribute;
  std::function<void(Console&)> operation;
  std::string expected;
  // One number for each refresh, in order; an empty list demands that there was none.
  std::vector<int> status_modes;
  int end_attribute = -1;  // -1: not checked
  int start_row = 1;
  int start_column = 1;
};

class ConsoleOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ConsoleOutputTest, SendsTheBytesOfTheCallersEmulation) {
  const OutputCase& c = GetParam();
  ConsoleRig rig(c.emulation);
  // The start position goes to the emulator directly and not through SendText, so it stays out of
  // the caller's bytes. The emulator obeys this sequence in the plain and AVATAR cases too:
  // PlainPositionCursorDown relies on starting in row 5 to need two line ends to reach row 7.
  rig.console.Emulator().Emulate("\x1B[" + std::to_string(c.start_row) + ";" +
                                 std::to_string(c.start_column) + "H");
  // Sets the attribute without sending a code; otherwise it would stand in front of every expected
  // string.
  rig.console.SetAttribute(c.start_attribute);
  c.operation(rig.console);
  EXPECT_EQ(rig.kit.Sent(), c.expected);
  EXPECT_EQ(rig.session.modes, c.status_modes);
  if (c.end_attribute >= 0) {
    EXPECT_EQ(rig.console.Attribute(), c.end_attribute);
  }
}

// Exactly 20 characters, and the centring cases depend on it: 60 columns are left over and half of
// that is 30. AVATAR goes to column 30 (0x1E), ANSI moves 29 to the right from column 1, and a
// plain caller gets 30 blanks.
std::string Text20() {
  return "twenty characters!!!";
}

// An attribute is the background times 16 plus the foreground, and a foreground of 8 or more is
// bright: SetColour(12, 4) gives 0x4C. In ANSI, going from bright to dim takes a reset, which also
// drops the background, so 0x1F to 0x17 sends the reset, then 37, then 44 again. A call that
// changes nothing sends nothing but still refreshes the status, hence the empty strings beside
// {0}.
const OutputCase kOutputCases[] = {
    // A form feed in a text: an ANSI caller gets the ANSI clear, which keeps the colour in
    // force, as the model's does; AVATAR's clear and a plain caller's are the form feed.
    {"AnsiFormFeedIsTheAnsiClear",
     kAnsi,
     0x0F,
     [](Console& c) {
       // The literal is cut after \x0C because a hex escape takes in every hex digit that follows,
       // and the letter b is one.
       c.SendText(
           "a\x0C"
           "b\x0C");
     },
     "a\x1B[2J\x1B[Hb\x1B[2J\x1B[H",
     {0},
     0x0F},
    {"AvatarKeepsItsFormFeed",
     kAvatar,
     0x0F,
     [](Console& c) {
       // Here the form feed also acts on the local screen, which it blanks in cyan, so the
       // attribute ends at 0x03 instead of the 0x0F it began with.
       c.SendText(
           "a\x0C"
           "b");
     },
     "a\x0C"
     "b",
     {0},
     0x03},
    {"PlainKeepsTheFormFeed",
     kPlain,
     0x0F,
     [](Console& c) {
       c.SendTextNoStatus(
           "a\x0C"
           "b");
     },
     "a\x0C"
     "b",
     {},
     0x03},
    // Colours: only what changes is sent.
    {"AnsiBrightFromGrey",
     kAnsi,
     0x07,
     [](Console& c) { c.SetColour(14, 0); },
     "\x1B[1m\x1B[33m",
     {0},
     0x0E},
    {"AnsiBrightToBright",
     kAnsi,
     0x0E,
     [](Console& c) { c.SetColour(15, 0); },
     "\x1B[37m",
     {0},
     0x0F},
    {"AnsiBrightToDimResets",
     kAnsi,
     0x0F,
     [](Console& c) { c.SetColour(7, 0); },
     "\x1B[0m\x1B[37m",
     {0},
     0x07},
    {"AnsiBackgroundOnly",
     kAnsi,
     0x07,
     [](Console& c) { c.SetColour(7, 1); },
     "\x1B[44m",
     {0},
     0x17},
    {"AnsiResetRestoresTheBackground",
     kAnsi,
     0x1F,
     [](Console& c) { c.SetColour(7, 1); },
     "\x1B[0m\x1B[37m\x1B[44m",
     {0},
     0x17},
    {"AnsiBrightRedOnRed",
     kAnsi,
     0x07,
     [](Console& c) { c.SetColour(12, 4); },
     "\x1B[1m\x1B[31m\x1B[41m",
     {0},
     0x4C},
    {"AnsiNothingToChange", kAnsi, 0x07, [](Console& c) { c.SetColour(7, 0); }, "", {0}, 0x07},
    {"AnsiFromAttributeZeroSendsTheForeground",
     kAnsi,
     0x00,
     [](Console& c) { c.SetColour(7, 0); },
     "\x1B[37m",
     {0},
     0x07},
    {"AvatarSameAttribute", kAvatar, 0x1E, [](Console& c) { c.SetColour(14, 1); }, "", {0}, 0x1E},
    {"AvatarOtherAttribute",
     kAvatar,
     0x07,
     [](Console& c) { c.SetColour(14, 1); },
     "\x16\x01\x1E",
     {0},
     0x1E},
    {"PlainNoColour", kPlain, 0x07, [](Console& c) { c.SetColour(14, 1); }, "", {0}, 0x07},
    {"ColourTwiceSendsOnce",
     kAnsi,
     0x07,
     [](Console& c) {
       // From 7 to 10 (bright plus 2) takes the codes 1 and 32. The second call finds 0x0A already
       // in force and sends nothing, yet both calls refresh.
       c.SetColour(10, 0);
       c.SetColour(10, 0);
     },
     "\x1B[1m\x1B[32m",
     {0, 0},
     0x0A},

    // Clearing the screen.
    {"AnsiClearScreenHomes",
     kAnsi,
     0x1E,
     [](Console& c) { c.ClearScreen(); },
     "\x1B[0m\x1B[2J\x1B[H",
     {0, 0, 1},
     0x07,
     5,
     5},
    {"AvatarClearScreen",
     kAvatar,
     0x1E,
     [](Console& c) { c.ClearScreen(); },
     "\x0C",
     {0, 0, 1},
     0x03},
    {"PlainClearScreen",
     kPlain,
     0x07,
     [](Console& c) { c.ClearScreen(); },
     "\x0C",
     {0, 0, 1},
     0x03},

    // Cursor positioning.
    {"AnsiPositionCursor",
     kAnsi,
     0x07,
     [](Console& c) { c.PositionCursor(12, 5); },
     "\x1B[12;5H",
     {0}},
    {"AvatarPositionCursor",
     kAvatar,
     0x07,
     [](Console& c) { c.PositionCursor(12, 5); },
     "\x16\x08\x0C\x05",
     {0}},
    {"PlainPositionCursorDown",
     kPlain,
     0x07,
     [](Console& c) { c.PositionCursor(7, 10); },
     "\r\n\r\n" + std::string(10, ' '),
     {0, 0, 0},
     -1,
     5,
     1},
    {"PlainPositionCursorUpSendsOneBlank",
     kPlain,
     0x07,
     [](Console& c) { c.PositionCursor(3, 1); },
     " ",
     {0},
     -1,
     5,
     1},
    {"PlainPositionCursorLeftSendsNothing",
     kPlain,
     0x07,
     [](Console& c) { c.PositionCursor(5, 3); },
     "",
     {},
     -1,
     5,
     10},

    // Centred texts, sent the way the door sends them.
    {"AvatarCentre",
     kAvatar,
     0x07,
     [](Console& c) { c.SendLine(c.CentreText(Text20())); },
     "\x16\x08\x03\x1E" + Text20() + "\r\n",
     {0},
     -1,
     3,
     1},
    {"AnsiCentre",
     kAnsi,
     0x07,
     [](Console& c) { c.SendLine(c.CentreText(Text20())); },
     "\x1B[29C" + Text20() + "\r\n",
     {0}},
    {"PlainCentre",
     kPlain,
     0x07,
     [](Console& c) { c.SendLine(c.CentreText(Text20())); },
     "\r" + std::string(30, ' ') + Text20() + "\r\n",
     {0}},
    {"AnsiCentre78",
     kAnsi,
     0x07,
     [](Console& c) { c.SendText(c.CentreText(std::string(78, 'x'))); },
     "\x1B[0C" + std::string(78, 'x'),
     {0}},
    {"AnsiCentre79NeverNegative",
     kAnsi,
     0x07,
     [](Console& c) { c.SendText(c.CentreText(std::string(79, 'x'))); },
     "\x1B[0C" + std::string(79, 'x'),
     {0}},
    {"AvatarCentre79StartsInColumn1",
     kAvatar,
     0x07,
     [](Console& c) { c.SendText(c.CentreText(std::string(79, 'x'))); },
     Bytes({0x16, 0x08, 0x01, 0x01}) + std::string(79, 'x'),
     {0}},
    {"PlainCentre82",
     kPlain,
     0x07,
     [](Console& c) { c.SendText(c.CentreText(std::string(82, 'x'))); },
     "\r" + std::string(82, 'x'),
     {0}},

    // Texts, lines and the status refresh.
    {"SendLine", kAnsi, 0x07, [](Console& c) { c.SendLine("Hi"); }, "Hi\r\n", {0}},
    {"NewLines", kPlain, 0x07, [](Console& c) { c.NewLines(2); }, "\r\n\r\n", {0, 0}},
    {"NewLinesNone",
     kPlain,
     0x07,
     [](Console& c) {
       // Zero and negative counts neither send nor refresh, whereas NewLines(2) refreshes once a
       // line.
       c.NewLines(0);
       c.NewLines(-3);
     },
     "",
     {}},
    {"EmptyTextStillRefreshes", kAnsi, 0x07, [](Console& c) { c.SendText(""); }, "", {0}},
    {"NoStatus", kAnsi, 0x07, [](Console& c) { c.SendTextNoStatus("x"); }, "x", {}},
    {"ToCallerOnly",
     kAnsi,
     0x07,
     [](Console& c) { c.SendToCaller("\x1B[31mx"); },
     "\x1B[31mx",
     {},
     0x07},
    {"Beep", kAnsi, 0x07, [](Console& c) { c.BeepCaller(); }, "\x07", {}},
    {"Backspaces",
     kAnsi,
     0x07,
     [](Console& c) { c.SendBackspaces(2); },
     "\x08 \x08\x08 \x08",
     {0, 0},
     -1,
     1,
     5},
    {"ShowLocalSendsNothing",
     kAnsi,
     0x07,
     [](Console& c) { c.ShowLocal("\x1B[31mx"); },
     "",
     {},
     0x04},
};

// GoogleTest needs these names to be unique within the table and made of letters, digits and
// underscores.
std::string CaseName(const ::testing::TestParamInfo<OutputCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Emulations, ConsoleOutputTest, ::testing::ValuesIn(kOutputCases),
                         CaseName);

TEST(ConsoleTest, SendTextGoesToTheCallerThenTheScreenThenTheStatus) {
  ConsoleRig rig(kAnsi);
  rig.console.SendText("abc");
  // ASSERT stops the test here, because the lines below read index 0 of the recorded lists.
  ASSERT_EQ(rig.session.modes, std::vector<int>{0});
  EXPECT_EQ(rig.session.sent_at_refresh[0], "abc");
  EXPECT_EQ(rig.screen.RowText(1).substr(0, 3), "abc");
  // The hardware cursor was placed before the refresh, once for the text.
  EXPECT_EQ(rig.session.cursor_at_refresh[0], 4);
  EXPECT_EQ(rig.display.refreshes, 1);
  EXPECT_EQ(rig.display.row, 1);
  EXPECT_EQ(rig.display.column, 4);
}

TEST(ConsoleTest, ShowLocalAndPlaceLocalCursor) {
  ConsoleRig rig(kPlain);
  rig.console.ShowLocal("ab\r\ncd");
  EXPECT_EQ(rig.kit.Sent(), "");
  EXPECT_EQ(rig.screen.RowText(2).substr(0, 2), "cd");
  EXPECT_EQ(rig.screen.CursorRow(), 2);
  EXPECT_EQ(rig.screen.CursorColumn(), 3);
  // The arguments count from zero and the screen from one, so (9, 19) becomes row 10, column 20.
  rig.console.PlaceLocalCursor(9, 19);
  EXPECT_EQ(rig.screen.CursorRow(), 10);
  EXPECT_EQ(rig.screen.CursorColumn(), 20);
  EXPECT_EQ(rig.display.refreshes, 2);
}

TEST(ConsoleTest, BeepAndSendToCallerLeaveTheScreenAlone) {
  ConsoleRig rig(kAnsi);
  rig.console.BeepCaller();
  rig.console.SendToCaller("xyz");
  EXPECT_EQ(rig.screen.RowText(1), std::string(80, ' '));
  EXPECT_EQ(rig.console.CursorColumn(), 1);
  EXPECT_EQ(rig.display.refreshes, 0);
}

TEST(ConsoleTest, LocalColoursFollowTheCodesSent) {
  ConsoleRig ansi(kAnsi);
  ansi.console.SetColour(15, 1);
  ansi.console.SendText("A");
  // From 0x1F this sends a reset, which clears the background on the local screen as well. B comes
  // out as 0x17 because the background code sent after the reset is followed there too.
  ansi.console.SetColour(7, 1);
  ansi.console.SendText("B");
  EXPECT_EQ(ansi.screen.AttributeAt(1, 1), 0x1F);
  EXPECT_EQ(ansi.screen.AttributeAt(1, 2), 0x17);
}

// With LocalAvatar 0 the sysop's screen drops the lead-in and shows the rest, so Attribute
// never follows and every SetColour sends its code again.
TEST(ConsoleTest, AvatarWithLocalAvatarOffResendsColours) {
  ConsoleRig rig(kAvatar, 0);
  rig.console.SetColour(14, 1);
  rig.console.SetColour(14, 1);
  EXPECT_EQ(rig.kit.Sent(), "\x16\x01\x1E\x16\x01\x1E");
  EXPECT_EQ(rig.console.Attribute(), 7);
  // The 0x16 takes no cell and the two bytes after it take one each, so two calls fill columns 1
  // to 4.
  EXPECT_EQ(rig.screen.RowText(1).substr(0, 4), "\x01\x1E\x01\x1E");
}

TEST(ConsoleTest, PlainClearScreenLeavesCyanAndTheCursorHome) {
  ConsoleRig rig(kPlain);
  rig.console.SendText("hello\r\nthere");
  rig.console.ClearScreen();
  EXPECT_EQ(rig.screen.RowText(1), std::string(80, ' '));
  // The last cell of the window took the cyan of the form feed; row 24 below it still has the 7 of
  // a new screen.
  EXPECT_EQ(rig.screen.AttributeAt(23, 80), 3);
  EXPECT_EQ(rig.screen.AttributeAt(24, 1), 7);
  EXPECT_EQ(rig.console.CursorRow(), 1);
  EXPECT_EQ(rig.console.CursorColumn(), 1);
}

TEST(ConsoleTest, SetupGivesTheDoorsWindow) {
  ConsoleRig rig(kAvatar);
  // Leaves the cursor in the far corner and the attribute at 0x4F, so that the second Setup has
  // something to put back.
  rig.console.SendText("\x1B[99;99H\x16\x01\x4F");
  rig.console.Setup(kAnsi, 25, 1);
  const ConsoleState& s = rig.console.State();
  EXPECT_EQ(s.Emulation, kAnsi);
  EXPECT_EQ(s.Attribute, 7);
  EXPECT_EQ(s.WindowBottom, 25);
  EXPECT_EQ(s.CursorRow, 1);
  EXPECT_EQ(s.CursorColumn, 1);
  // Moves past the edge to show that the new bottom row is in use and not just recorded: the
  // cursor stops at 25 where it stopped at 23 before.
  rig.console.SendText("\x1B[99;99H");
  EXPECT_EQ(rig.console.CursorRow(), 25);
}

TEST(ConsoleTest, CharCodeAt) {
  // Positions count from one, and any position outside the text gives -1. The byte 0xE9 must come
  // back as 233, not as the negative number a signed char would make of it.
  EXPECT_EQ(Console::CharCodeAt("a\xE9", 0), -1);
  EXPECT_EQ(Console::CharCodeAt("a\xE9", 1), 'a');
  EXPECT_EQ(Console::CharCodeAt("a\xE9", 2), 0xE9);
  EXPECT_EQ(Console::CharCodeAt("a\xE9", 3), -1);
  EXPECT_EQ(Console::CharCodeAt("a\xE9", -1), -1);
}

TEST(ConsoleTest, WithoutASessionNothingIsRefreshed) {
  FakeSerialKit kit;
  TextScreen screen;
  NoDisplay display;
  // SetSession is not called, so Setup and SendLine must manage without a session to refresh.
  Console console(kit, screen, display);
  console.Setup(kAnsi, 23, 1);
  console.SendLine("fine");
  EXPECT_EQ(screen.RowText(1).substr(0, 4), "fine");
}

}  // namespace
}  // namespace scribble
