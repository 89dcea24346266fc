#include "door/session_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_texts.h"
#include "door/door_config.h"
#include "door_fixture.h"

namespace scribble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kLowTime[] = "**** Warning: Less than 2 minutes remaining this call.";
constexpr uint8_t kStatusAttribute = 27;

// 30 minutes: 32742 ticks of allowance. The time left is the ticks left x 10 / 182, rounded.
TEST_F(DoorTest, ThirtyMinutesCountDownToTheLimit) {
  Configure();
  struct Step {
    int32_t elapsed;
    const char* field;
  };
  for (const Step& step : {
           Step{0, " 30 min. "},
           Step{30558, " 3 min.  "},  // 120 s left: not yet below the warning's 120
           Step{30576, " 2 min.  "},  // 119 s
           Step{31650, " 2 min.  "},  // 60 s
           Step{31668, " 1 min.  "},  // 59 s
           Step{32760, " 1 min.  "},  // -1 s
           Step{32769, " 1 min.  "},  // still -1 s
       }) {
    SCOPED_TRACE(step.elapsed);
    RefreshAt(step.elapsed);
    EXPECT_EQ(TimeField(), step.field);
    EXPECT_EQ(kit.Sent().find(kLowTime) != std::string::npos, step.elapsed >= 30576);
  }
  // Warned once, with a beep first, on the lowest rows that hold nothing; the cursor and
  // the colour go back to where the door was drawing.
  const std::string sent = kit.TakeSent();
  EXPECT_EQ(sent.find(kLowTime), sent.rfind(kLowTime));
  EXPECT_THAT(sent, HasSubstr(std::string("\x07\x1B[19;1H\r\n\x1B[31m\r\n") + kLowTime +
                              "\r\n\r\n\x1B[0;37;40m\x1B[1;1H"));

  // -2 s: the time limit ends the call.
  EXPECT_TRUE(Exits([&] { RefreshAt(32770); }));
  EXPECT_EQ(screen.RowText(24).substr(69, 10), "Exceeded  ");
  EXPECT_EQ(screen.AttributeAt(24, 70), kStatusAttribute);
  EXPECT_EQ(kit.Sent(), std::string("\x07") + door.Messages()[DoorMessage::TimeLimitText] +
                            "\x1B[s\x1B[r\x1B[u" + std::string(AnsiReset));
  // Hung up for the 55 ticks and then sent back to the BBS with the line closed.
  EXPECT_THAT(kit.DtrChanges(), ElementsAre(false, true));
  EXPECT_EQ(clock.ReadTickCount(), kStart + 32770 + 55);
  EXPECT_EQ(screen.RowText(25),
            std::string(28, ' ') + "  Returning to BBS..." + std::string(31, ' '));
  EXPECT_EQ(kit.Closes(), 1);
}

TEST_F(DoorTest, NoMinutesEndTheCallAfterTenTicks) {
  for (const char* minutes : {"0", "none"}) {
    SCOPED_TRACE(minutes);
    TestKit line;
    Door zero(line, screen, display, keyboard, clock);
    Session caller = session;
    caller.MinutesLeftText = minutes;
    clock.Set(kStart);
    zero.ConfigureDoor(caller);
    EXPECT_EQ(zero.Clock().State().AllowanceTicks, -18);
    EXPECT_EQ(TimeField(), " 1 min.  ");
    EXPECT_THAT(line.Sent(), HasSubstr(kLowTime));
    clock.Set(kStart + 9);
    EXPECT_FALSE(Exits([&] { zero.Clock().UpdateStatus(StatusRefresh::TimeField); }));
    clock.Set(kStart + 10);
    EXPECT_TRUE(Exits([&] { zero.Clock().UpdateStatus(StatusRefresh::TimeField); }));
    EXPECT_EQ(line.Closes(), 1);
  }
}

TEST_F(DoorTest, LongAllowancesStayOnTheRowAndInRange) {
  struct Case {
    const char* minutes;
    const char* field;
    int32_t allowance;
  };
  for (const Case& c :
       {Case{"100", " 100 min.", 100 * 1092 - 18}, Case{"99999", " 32767 mi", 32767 * 1092 - 18},
        Case{"2147483647", " 32767 mi", 32767 * 1092 - 18}}) {
    SCOPED_TRACE(c.minutes);
    TestKit line;
    Door door_of(line, screen, display, keyboard, clock);
    session.MinutesLeftText = c.minutes;
    door_of.ConfigureDoor(session);
    EXPECT_EQ(door_of.Clock().State().AllowanceTicks, c.allowance);
    // The field's last characters would fall beyond column 80 and are not shown.
    EXPECT_EQ(TimeField(), c.field);
    EXPECT_THAT(line.Sent(), Not(HasSubstr(kLowTime)));
    EXPECT_GT(door_of.Clock().MinutesLeft(), 99);
  }
}

TEST_F(DoorTest, NegativeMinutesFromTheDropFileEndTheCallAtOnce) {
  session.MinutesLeftText = "-99999";
  EXPECT_TRUE(Exits([&] { Configure(); }));
  EXPECT_EQ(door.Clock().State().AllowanceTicks, -32768 * 1092 - 18);
  EXPECT_EQ(kit.Closes(), 1);
}

TEST_F(DoorTest, PausedClockStillRunsOut) {
  Configure();
  RefreshAt(100);
  door.Clock().PauseSessionClock();
  EXPECT_EQ(door.Settings()[DoorSetting::ClockRunning], 0);
  RefreshAt(200);
  EXPECT_EQ(TimeField(), " Paused  ");
  RefreshAt(30576);
  EXPECT_EQ(TimeField(), " Paused  ");
  EXPECT_THAT(kit.Sent(), HasSubstr(kLowTime));
  EXPECT_TRUE(Exits([&] { RefreshAt(32770); }));
}

// The exact ticks left while the clock stands.
int64_t TicksLeft(SessionClock& clock, ManualTickClock& ticks) {
  const SessionClockState& s = clock.State();
  return int64_t{s.AllowanceTicks} - (s.DayOffsetTicks + ticks.ReadTickCount() - s.StartTicks);
}

TEST_F(DoorTest, EachChatGivesBackTheExactTimeLeft) {
  Configure();
  SessionClock& sc = door.Clock();
  // First chat: after 5 minutes and 500 ticks, for 20 minutes.
  RefreshAt(5 * 1092 + 500);
  const int64_t before_first = TicksLeft(sc, clock);
  sc.PauseSessionClock();
  EXPECT_EQ(sc.State().SavedMinutes, 25);
  RefreshAt(25 * 1092 + 500);
  sc.ResumeSessionClock();
  EXPECT_EQ(TicksLeft(sc, clock), before_first);
  EXPECT_EQ(door.Settings()[DoorSetting::ClockRunning], 1);
  // The resume's own refresh still shows the pause; the next one the minutes.
  EXPECT_EQ(TimeField(), " Paused  ");
  sc.UpdateStatus(StatusRefresh::TimeField);
  EXPECT_EQ(TimeField(), " 25 min. ");

  // Three minutes later a second chat of 15 minutes: the pause finds 22 minutes begun and not
  // used up, not the drop file's 30 less the 28 minutes elapsed.
  RefreshAt(28 * 1092 + 500);
  const int64_t before_second = TicksLeft(sc, clock);
  EXPECT_EQ(sc.MinutesLeft(), 22);
  sc.PauseSessionClock();
  EXPECT_EQ(sc.State().SavedMinutes, 22);
  RefreshAt(43 * 1092 + 500);
  sc.ResumeSessionClock();
  EXPECT_EQ(TicksLeft(sc, clock), before_second);
  sc.UpdateStatus(StatusRefresh::TimeField);
  EXPECT_EQ(TimeField(), " 22 min. ");
  EXPECT_THAT(kit.Sent(), Not(HasSubstr(kLowTime)));
  EXPECT_FALSE(Exits([&] { RefreshAt(60 * 1092); }));
}

TEST_F(DoorTest, ACallAcrossMidnightCountsOneDay) {
  clock.Set(kBiosTicksPerDay - 1000);
  Configure();
  const int32_t start = clock.ReadTickCount();
  // Read now and then: before midnight, just after it, and much later.
  for (int32_t step : {500, 499, 2, 1, 3000, 20000}) {
    clock.Advance(step);
    door.Clock().UpdateStatus(StatusRefresh::TimeField);
  }
  EXPECT_EQ(door.Clock().State().DayOffsetTicks, 1573032);
  EXPECT_EQ(door.Clock().State().StartTicks, start);
  // 24002 ticks, less the 8 ticks the door's day is short of the timer's: 21 whole minutes.
  EXPECT_EQ(door.Clock().MinutesLeft(), 9);
  EXPECT_EQ(TimeField(), " 9 min.  ");
}

TEST_F(DoorTest, MinutesGivenAtTheStartAreTimeNotADay) {
  Configure();
  // Alt-equals right at the start moves the clock's start past the tick count.
  keyboard.TypeAlt(scan::AltEquals);
  door.Input().PollSysopKeys();
  EXPECT_EQ(door.Clock().State().StartTicks, kStart + 1080);
  EXPECT_FALSE(Exits([&] { RefreshAt(1); }));
  EXPECT_EQ(door.Clock().State().DayOffsetTicks, 0);
  EXPECT_EQ(TimeField(), " 31 min. ");

  // Later in the call as well; and minutes taken away count as soon as they are.
  RefreshAt(20000);
  for (int i = 0; i < 5; ++i) {
    keyboard.TypeAlt(scan::AltEquals);
    door.Input().PollSysopKeys();
  }
  RefreshAt(20001);
  EXPECT_EQ(TimeField(), " 18 min. ");
  EXPECT_EQ(door.Clock().State().DayOffsetTicks, 0);
  for (int i = 0; i < 18; ++i) {
    keyboard.TypeAlt(scan::AltMinus);
    door.Input().PollSysopKeys();
  }
  EXPECT_TRUE(Exits([&] { RefreshAt(20002); }));
}

TEST_F(DoorTest, StatusRowsCellByCell) {
  Configure();
  // Row 24: the credit line as the door opened, with its emulation and multitasker tags.
  std::string top = CreditLine();
  WriteEmulationTag(top, "1");
  WriteMultitaskerTag(top, 0);
  EXPECT_EQ(screen.RowText(24), top);
  const std::string row25 =
      " John O'Doe-Smith" + std::string(24, ' ') + "38400" + std::string(25, ' ') + " 30 min. ";
  EXPECT_EQ(screen.RowText(25), row25);
  for (int row = 24; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(screen.AttributeAt(row, column), kStatusAttribute) << row << "," << column;
  }
  // The door's window is clear.
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(screen.RowText(row), std::string(80, ' '));

  // The first screen clear after the door is open shows the title line.
  door.Output().ClearScreen();
  std::string title = TitleLine();
  title.resize(80, ' ');
  EXPECT_EQ(screen.RowText(24), title);
  EXPECT_EQ(screen.RowText(25), row25);
}

TEST_F(DoorTest, NoticesAreCentredOnRowTwentyFive) {
  Configure();
  SessionClock& sc = door.Clock();
  sc.ShowStatusNotice(" Hanging Up...");
  EXPECT_EQ(screen.RowText(25), std::string(32, ' ') + " Hanging Up..." + std::string(34, ' '));
  EXPECT_EQ(screen.AttributeAt(25, 1), kStatusAttribute);
  // Too long for the row: from column 1, cut at column 80.
  for (int length : {79, 80, 90}) {
    const std::string wide = "B" + std::string(length - 2, 'w') + "E";
    sc.ShowStatusNotice(wide);
    EXPECT_EQ(screen.RowText(25), (wide + " ").substr(0, 80));
  }
  EXPECT_EQ(screen.RowText(24).substr(0, 14), " Scribbleboard");
}

class StatusRowsTest : public DoorTest, public ::testing::WithParamInterface<int> {};

// DoorWindowRows 24 leaves only row 25; 25 leaves none, yet notices and time checks go on.
TEST_P(StatusRowsTest, WindowRowsDecideTheStatusRows) {
  const int window_rows = GetParam();
  DoorSettings settings;
  DoorMessages messages;
  ProperCaseUserName(session);
  BuildDoorTables(session, 0, settings, messages);
  settings[DoorSetting::DoorWindowRows] = static_cast<int16_t>(window_rows);
  screen.Put(24, 5, 'x', 0x4F);
  ConsoleTables tables;
  Console console(kit, screen, display);
  SessionClock session_clock(console, kit, clock, tables.Settings, tables.Messages);
  ConsoleInput input(console, kit, keyboard, clock, tables.Settings, tables.Messages);
  console.SetSession(&session_clock);
  input.SetSession(&session_clock);
  DoorConsole parts{tables, console, kit, input, session_clock};
  OpenDoor(messages, settings, driver::Line, FlowControl::RtsCts, parts);
  EXPECT_EQ(console.State().WindowBottom, std::min(window_rows, 25));
  EXPECT_EQ(tables.Settings[DoorSetting::StatusLinesOn], window_rows > 24 ? 0 : 1);
  // OpenDoor cleared the whole screen first; row 24 belongs to the door's window now.
  EXPECT_EQ(screen.CharAt(24, 5), ' ');
  EXPECT_EQ(screen.AttributeAt(24, 5), 0x07);
  if (window_rows == 24) {
    EXPECT_EQ(screen.RowText(25).substr(0, 17), " John O'Doe-Smith");
    EXPECT_EQ(screen.AttributeAt(25, 1), kStatusAttribute);
  } else {
    EXPECT_EQ(screen.RowText(25), std::string(80, ' '));
    EXPECT_EQ(screen.AttributeAt(25, 1), 0x07);
  }
  session_clock.ShowStatusNotice("notice");
  EXPECT_EQ(screen.RowText(25).substr(36, 6), "notice");
  EXPECT_EQ(screen.AttributeAt(25, 38), kStatusAttribute);
  clock.Set(kStart + 32770);
  EXPECT_TRUE(Exits([&] { session_clock.UpdateStatus(StatusRefresh::TimeField); }));
  EXPECT_EQ(kit.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusRowsTest, ::testing::Values(24, 25));

}  // namespace
}  // namespace scribble
