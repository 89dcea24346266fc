#include "door/door_open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "door/door_config.h"
#include "door_fixture.h"
#include "link/caller_line.h"
#include "link/carrier_signals.h"
#include "link/line_back_end.h"
#include "platform/door_error.h"

namespace scribble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string Centred(std::string_view text) {
  std::string row(80, ' ');
  row.replace(static_cast<size_t>((80 - static_cast<int>(text.size())) / 2) - 1, text.size(), text);
  return row;
}

TEST_F(DoorTest, ConfigureOpensTheLineAndDrawsTheFirstScreen) {
  Configure();
  EXPECT_TRUE(kit.IsOpen());
  EXPECT_EQ(kit.OpenedPort(), 1);
  EXPECT_EQ(kit.OpenedFlowControl(), FlowControl::RtsCts);
  EXPECT_EQ(kit.CarrierModeSet(), CarrierMode::Watched);
  EXPECT_FALSE(door.Clock().LocalMode());
  EXPECT_EQ(door.Clock().LinkType(), 0);
  // The caller's scrolling is held to the door's window, whose rows the model has, and the
  // screen is cleared; nothing else is sent.
  EXPECT_EQ(kit.Sent(), "\x1B[1;23r" + std::string(AnsiClearScreen));
  EXPECT_EQ(door.Output().Emulation(), 1);
  EXPECT_EQ(session.UserName, "John O'Doe-Smith");
  EXPECT_EQ(door.Messages()[DoorMessage::ChatGreeting],
            "\r\nHello John O'Doe-Smith, this is the Sysop.\r\n");
  EXPECT_EQ(door.Messages()[DoorMessage::StatusTopLine], TitleLine());
  EXPECT_EQ(door.Settings()[DoorSetting::IdleTimeoutSecs], 120);
  EXPECT_EQ(door.Clock().State().StartTicks, kStart);
  EXPECT_EQ(door.Clock().State().AllowanceTicks, 32742);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

struct LineCase {
  const char* port_text;
  const char* emulation_text;
  bool local;
  int port;
  int emulation;
};

class LineChoiceTest : public DoorTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineChoiceTest, PortAndEmulationFromTheDropFile) {
  const LineCase& c = GetParam();
  session.PortText = c.port_text;
  session.EmulationText = c.emulation_text;
  Configure();
  EXPECT_EQ(door.Clock().LocalMode(), c.local);
  EXPECT_EQ(door.Clock().LinkType(), c.local ? -1 : 0);
  EXPECT_EQ(kit.IsOpen(), !c.local);
  EXPECT_EQ(kit.OpenedPort(), c.port);
  EXPECT_EQ(kit.CarrierModeSet(), CarrierMode::Watched);
  EXPECT_EQ(door.Output().Emulation(), c.emulation);
  EXPECT_EQ(screen.RowText(25).substr(41, 10), c.local ? "Local Mode" : "38400     ");

  // Leaving gives back a caller's rows and colours only when the caller has any.
  kit.TakeSent();
  keyboard.TypeAlt(scan::AltR);
  EXPECT_TRUE(Exits([&] { door.Input().PollSysopKeys(); }));
  EXPECT_EQ(kit.Sent(),
            c.local || c.emulation == 0 ? "" : "\x1B[s\x1B[r\x1B[u" + std::string(AnsiReset));
  EXPECT_EQ(kit.Closes(), c.local ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineChoiceTest,
    ::testing::Values(LineCase{"0", "1", true, 0, 1}, LineCase{"COM0", "1", true, 0, 1},
                      // A port text that is no number is a caller too, never the sysop.
                      LineCase{"", "0", false, kUnnumberedPort, 0},
                      LineCase{"T", "0", false, kUnnumberedPort, 0},
                      LineCase{"-0", "0", false, kUnnumberedPort, 0},
                      LineCase{"COM1", "2", false, 1, 2}, LineCase{"2", "3", false, 2, 3},
                      LineCase{"1", "-1", false, 1, 0}, LineCase{"1", "x", false, 1, 0},
                      // Beyond 16 bits the port is held, never wrapped round to 0.
                      LineCase{"65536", "1", false, 32767, 1},
                      LineCase{"1", "70000", false, 1, 32767}));

TEST(DoorNumbersTest, PortAndEmulationNumbers) {
  EXPECT_EQ(PortNumber("0"), 0);
  EXPECT_EQ(PortNumber(" 00 "), 0);
  EXPECT_EQ(PortNumber("com0:"), 0);
  EXPECT_EQ(PortNumber(" 3"), 3);
  EXPECT_EQ(PortNumber("COM3"), 3);
  EXPECT_EQ(PortNumber("TCP:"), kUnnumberedPort);
  EXPECT_EQ(PortNumber("3X"), kUnnumberedPort);
  EXPECT_EQ(PortNumber("-70000"), -32768);
  EXPECT_EQ(EmulationNumber("-5"), 0);
  EXPECT_EQ(EmulationNumber("2"), 2);
}

TEST_F(DoorTest, ALineThatCannotBeUsedIsNamedOnRowTwentyFive) {
  kit.notice = "cannot open /dev/ttyS9: No such file or directory";
  Configure();
  const std::string expected = Centred(kit.notice).substr(0, 71) + " 30 min. ";
  EXPECT_EQ(screen.RowText(25), expected);
  // It stays through every redraw of the status rows.
  door.Output().ClearScreen();
  RefreshAt(100);
  EXPECT_EQ(screen.RowText(25), Centred(kit.notice).substr(0, 71) + " 30 min. ");
}

TEST_F(DoorTest, ALocalSessionShowsNoLineNotice) {
  kit.notice = "not for a local session";
  session.PortText = "0";
  Configure();
  EXPECT_THAT(screen.RowText(25), Not(HasSubstr("local session")));
}

TEST_F(DoorTest, ASysopKeyTypedBeforeTheDoorOpensIsServed) {
  keyboard.TypeAlt(scan::AltX);
  EXPECT_TRUE(Exits([&] { Configure(); }));
  // Left before the first screen clear.
  EXPECT_EQ(kit.Sent(), "\x1B[1;23r\x1B[s\x1B[r\x1B[u" + std::string(AnsiReset));
  EXPECT_EQ(kit.Closes(), 1);
  EXPECT_EQ(screen.RowText(25), Centred("  Returning to BBS..."));
}

TEST_F(DoorTest, HangUpThenLeave) {
  Configure();
  kit.TakeSent();
  std::vector<std::string> rows;
  clock.OnAdvance([&](int32_t) { rows.push_back(screen.RowText(25)); });
  keyboard.TypeAlt(scan::AltH);
  EXPECT_TRUE(Exits([&] { door.Input().PollSysopKeys(); }));
  // DTR is down for 55 ticks with the notice showing.
  ASSERT_EQ(rows.size(), 55u);
  EXPECT_EQ(rows.front(), Centred(" Hanging Up..."));
  EXPECT_THAT(kit.DtrChanges(), ElementsAre(false, true));
  EXPECT_EQ(screen.RowText(25), Centred("  Returning to BBS..."));
  EXPECT_EQ(kit.Sent(), "\x1B[s\x1B[r\x1B[u" + std::string(AnsiReset));
  EXPECT_EQ(kit.Closes(), 1);
}

TEST_F(DoorTest, ALocalSessionLeavesOnACleanScreen) {
  session.PortText = "0";
  Configure();
  door.Output().SendText("hello");
  keyboard.TypeAlt(scan::AltH);
  EXPECT_TRUE(Exits([&] { door.Input().PollSysopKeys(); }));
  // No line to drop; no time spent dropping it.
  EXPECT_THAT(kit.DtrChanges(), IsEmpty());
  EXPECT_EQ(clock.ReadTickCount(), kStart);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.RowText(row), std::string(80, ' '));
    EXPECT_EQ(screen.AttributeAt(row, 1), 0x07);
  }
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST_F(DoorTest, AnIdleCallerIsWarnedThenHungUp) {
  Configure();
  kit.TakeSent();
  EXPECT_TRUE(Exits([&] { door.Input().GetKey(); }));
  const DoorMessages& m = door.Messages();
  // The warning on the lowest rows that hold nothing, the cursor and colour back after it.
  EXPECT_EQ(kit.Sent(), "\x07\x1B[20;1H" + m[DoorMessage::IdleWarningText] + "\r\n" +
                            "\x1B[0;37;40m\x1B[1;1H" + m[DoorMessage::IdleHangupText] + "\r\n" +
                            "\x1B[s\x1B[r\x1B[u" + std::string(AnsiReset));
  EXPECT_THAT(kit.DtrChanges(), ElementsAre(false, true));
  EXPECT_EQ(kit.Closes(), 1);
  // Idle for more than 120 s, 54 ticks for the notice, 55 with DTR down.
  EXPECT_EQ(clock.ReadTickCount(), (kStart / 18 + 121) * 18 + 54 + 55);
  // The local screen shows what the caller saw.
  EXPECT_THAT(screen.RowText(22),
              HasSubstr("**** Warning - User inactivity timeout in 30 seconds."));
}

// A DORINFO's 2 is AVATAR, unless the sysop says the callers have ANSI.
TEST_F(DoorTest, TheEmulationTheSysopNamed) {
  session.EmulationText = "2";
  Configure();
  EXPECT_EQ(door.Output().Emulation(), 2);
  EXPECT_EQ(kit.Sent(), "\x1B[1;23r\x0C");

  DoorOptions options;
  options.emulation_text = "1";
  ApplyDoorOptions(options, session);
  kit.TakeSent();
  door.ConfigureDoor(session, options);
  EXPECT_EQ(door.Output().Emulation(), 1);
  EXPECT_EQ(kit.Sent(), "\x1B[1;23r" + std::string(AnsiClearScreen));
  EXPECT_EQ(door.Messages()[DoorMessage::SysopChatColour], "\x1B[36m");
}

// The sysop's timeout: the warning 30 seconds before it, the hang-up once it has passed.
TEST_F(DoorTest, TheIdleTimeoutTheSysopSet) {
  DoorOptions options;
  options.idle_timeout_secs = 45;
  door.ConfigureDoor(session, options);
  kit.TakeSent();
  std::vector<int32_t> warned_at;
  clock.OnAdvance([&](int32_t) {
    if (warned_at.empty() && kit.Sent().find("User inactivity timeout in 30") != std::string::npos)
      warned_at.push_back(clock.ReadTickCount());
  });
  EXPECT_TRUE(Exits([&] { door.Input().GetKey(); }));
  ASSERT_EQ(warned_at.size(), 1u);
  EXPECT_EQ(warned_at[0] / 18, kStart / 18 + 16);
  EXPECT_EQ(clock.ReadTickCount(), (kStart / 18 + 46) * 18 + 54 + 55);
  EXPECT_THAT(kit.Sent(), HasSubstr("**** User inactivity timeout, Hanging Up..."));
}

TEST_F(DoorTest, CarrierLostInTheMiddleOfASendLeavesThroughTheCarrierPath) {
  Configure();
  kit.drop_after = static_cast<long>(kit.Sent().size()) + 100;
  const std::string listing(2000, 'w');
  // The sends come back at once, raising nothing, once the caller is gone.
  EXPECT_NO_THROW({
    door.Output().SendText(listing);
    door.Output().SendLine("more");
  });
  EXPECT_EQ(kit.Sent().size(), std::string("\x1B[1;23r").size() + AnsiClearScreen.size() + 100);
  EXPECT_TRUE(kit.CarrierLost());

  std::vector<std::string> rows;
  clock.OnAdvance([&](int32_t) { rows.push_back(screen.RowText(25)); });
  const int32_t before = clock.ReadTickCount();
  // The next key poll ends the call: a notice, a second's pause, and back to the BBS. Only
  // DoorExit leaves; no DoorError would reach the wall session's error return.
  EXPECT_THROW(door.Input().GetKey(), DoorExit);
  EXPECT_EQ(clock.ReadTickCount(), before + 18);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), Centred("No Carrier, Communication Lost."));
  EXPECT_EQ(screen.RowText(25), Centred("  Returning to BBS..."));
  EXPECT_THAT(kit.DtrChanges(), IsEmpty());
  EXPECT_EQ(kit.Closes(), 1);
}

// A signal from the BBS (SIGTERM, SIGHUP) on a real line: the door leaves as for a lost
// carrier. Run in a child process, since the signal stays raised for the rest of the run.
void LeaveOnSignal(int signal_number) {
  int to_door[2];
  int from_door[2];
  if (pipe(to_door) != 0 || pipe(from_door) != 0)
    std::_Exit(10);
  CallerLine line(MakeStdioBackEnd(to_door[0], from_door[1]), false, false);
  InstallCarrierSignals();
  TextScreen screen;
  NoDisplay display;
  ScriptedKeyboard keyboard;
  ManualTickClock clock(1000);
  Door door(line, screen, display, keyboard, clock);
  Session session;
  session.UserName = "caller";
  session.PortText = "1";
  session.EmulationText = "0";
  session.MinutesLeftText = "30";
  door.ConfigureDoor(session);
  if (line.CarrierLost())
    std::_Exit(11);
  std::vector<std::string> rows;
  clock.OnAdvance([&](int32_t) { rows.push_back(screen.RowText(25)); });
  std::raise(signal_number);
  try {
    door.Input().GetKey();
  } catch (const DoorExit&) {
    const bool carrier_path = rows.size() == 18 &&
                              rows.front().find("No Carrier") != std::string::npos &&
                              screen.RowText(25).find("Returning to BBS") != std::string::npos;
    std::fprintf(stderr, carrier_path ? "left as for carrier loss\n" : "left another way\n");
    std::_Exit(0);
  }
  std::_Exit(12);
}

TEST(DoorSignalDeathTest, SigtermLeavesAsForCarrierLoss) {
  EXPECT_EXIT(LeaveOnSignal(SIGTERM), ::testing::ExitedWithCode(0), "left as for carrier loss");
}

TEST(DoorSignalDeathTest, SighupLeavesAsForCarrierLoss) {
  EXPECT_EXIT(LeaveOnSignal(SIGHUP), ::testing::ExitedWithCode(0), "left as for carrier loss");
}

}  // namespace
}  // namespace scribble
