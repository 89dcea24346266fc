#include "console/chat_and_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/console_fakes.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/screen_emulator.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/fake_shell_runner.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The hint is the sysop's: the caller gets its line end alone.
constexpr char kPreamble[] = "<chat>\r\n\r\n<hello>\r\n";
// The screen the chat started on (blank, the cursor at the top) given back, and the end
// banner on the lowest row that holds nothing.
constexpr char kEnded[] = "\x1B[0m\x1B[2J\x1B[H\x1B[1;1H\x1B[22;1H<ended>\r\n\x1B[1;1H";
constexpr char kRubout[] = "\x08 \x08";

std::string Rubouts(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += kRubout;
  return text;
}

class ChatAndShellTest : public ::testing::Test {
 protected:
  ChatAndShellTest() {
    kit.Open(1, FlowControl::RtsCts);
    console.Setup(1, 23, 1);
    console.SetSession(&session);
    settings[DoorSetting::IdleTimeoutSecs] = 120;
    settings[DoorSetting::WatchCarrier] = 1;
    settings[DoorSetting::ClockRunning] = 1;
    settings[DoorSetting::SysopExitKeys] = 1;
    settings[DoorSetting::TimeAdjustKeys] = 1;
    settings[DoorSetting::MultitaskerIdle] = 1;
    settings[DoorSetting::ShellStartRow] = 5;
    messages[DoorMessage::ChatEnterBanner] = "<chat>";
    messages[DoorMessage::ChatEscHint] = "<esc hint>\r\n";
    messages[DoorMessage::ChatGreeting] = "<hello>";
    messages[DoorMessage::SysopChatColour] = "{S}";
    messages[DoorMessage::CallerChatColour] = "{C}";
    messages[DoorMessage::ChatEndBanner] = "<ended>";
    messages[DoorMessage::IdleWarningText] = "<idle warning>";
    messages[DoorMessage::IdleHangupText] = "<idle hang-up>";
    messages[DoorMessage::ShellNoticeText] = "<gone>";
    messages[DoorMessage::ShellBannerText] = "Sysop Shell:\r\n\r\nType EXIT to return";
    messages[DoorMessage::ShellReturnText] = "<back>";
    input.SetSession(&session);
    input.SetSysopFunctions(&chat);
    clock.OnAdvance([this](int32_t tick) {
      auto [first, last] = script.equal_range(tick);
      for (auto it = first; it != last; ++it)
        it->second();
    });
  }

  void At(int32_t tick, std::function<void()> action) { script.emplace(tick, std::move(action)); }
  void SysopTypes(int32_t tick, const std::string& keys) {
    At(tick, [this, keys] { keyboard.Type(keys); });
  }
  void CallerTypes(int32_t tick, const std::string& bytes) {
    At(tick, [this, bytes] { kit.QueueInput(bytes); });
  }

  // Runs a chat to its end and gives what the caller was sent between the greeting and the
  // end banner.
  std::string RunChat() {
    chat.SysopChat();
    std::string sent = kit.TakeSent();
    EXPECT_TRUE(sent.starts_with(kPreamble)) << sent;
    EXPECT_TRUE(sent.ends_with(kEnded)) << sent;
    if (!sent.starts_with(kPreamble) || !sent.ends_with(kEnded))
      return sent;
    return sent.substr(sizeof kPreamble - 1,
                       sent.size() - (sizeof kPreamble - 1) - (sizeof kEnded - 1));
  }

  DescriptorKit kit;
  TextScreen screen;
  NoDisplay display;
  Console console{kit, screen, display};
  DescriptorKeyboard keyboard;
  WatchingClock clock;
  DoorSettings settings;
  DoorMessages messages;
  RecordingSession session{clock, settings};
  ConsoleInput input{console, kit, keyboard, clock, settings, messages};
  FakeShellRunner shell;
  ChatAndShell chat{console, input, kit, keyboard, clock, settings, messages, session, shell};
  std::multimap<int32_t, std::function<void()>> script;
};

TEST_F(ChatAndShellTest, OpensWithBannersAndFlushAndClosesWithTheClockRunningAgain) {
  kit.QueueInput("typed before");
  keyboard.Type("also before");
  int16_t chat_active_during = -1;
  int16_t clock_running_during = -1;
  std::string hint_row;
  At(1, [&] {
    chat_active_during = settings[DoorSetting::ChatActive];
    clock_running_during = settings[DoorSetting::ClockRunning];
    hint_row = screen.RowText(2).substr(0, 10);
  });
  SysopTypes(2, "\x1B");

  EXPECT_EQ(RunChat(), "{S}");
  EXPECT_EQ(chat_active_during, 1);
  EXPECT_EQ(clock_running_during, 0);
  EXPECT_EQ(settings[DoorSetting::ChatActive], 0);
  EXPECT_EQ(settings[DoorSetting::ClockRunning], 1);
  EXPECT_EQ(settings[DoorSetting::SysopInterrupted], 1);
  EXPECT_THAT(session.log, ElementsAre("Pause", "Resume"));
  // What either side typed before the chat is gone; the hint is for the sysop alone, and
  // goes with the chat.
  EXPECT_EQ(kit.InputLeft(), 0u);
  EXPECT_EQ(kit.Purges(), 1);
  EXPECT_EQ(keyboard.KeysLeft(), 0u);
  EXPECT_EQ(hint_row, "<esc hint>");
  EXPECT_EQ(screen.RowText(2), std::string(80, ' '));
}

// A chat over a menu and a line half typed: the caller gets back the screen it had, colours
// and cursor included, with the end banner where it breaks nothing.
TEST_F(ChatAndShellTest, TheCallerGetsBackItsScreenAfterTheChat) {
  messages[DoorMessage::ChatEnterBanner] = "\x1B[0m\x0C\r\n\r\n\x1B[1mChat!";
  console.PositionCursor(5, 27);
  console.SetColour(15, 1);
  console.SendText("\xD5\xCD\xCD Main menu \xCD\xCD\xB8");
  console.PositionCursor(21, 1);
  console.SetColour(14, 4);
  console.SendText("Half a li");
  const CallerScreen before = console.SaveCallerScreen();
  SysopTypes(1, "Hello there\rsecond line");
  CallerTypes(2, "typed back");
  SysopTypes(3, "\x1B");
  chat.SysopChat();

  // What the caller's terminal shows, from the bytes it got, is the door's model again.
  TextScreen callers_screen;
  ScreenEmulator callers_terminal(callers_screen);
  callers_terminal.ResetEmulator(23);
  callers_terminal.Emulate(kit.Sent());
  for (int row = 1; row <= 23; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::memcmp(callers_screen.Cells() + TextScreen::Offset(row, 1),
                          screen.Cells() + TextScreen::Offset(row, 1), TextScreen::kRowBytes),
              0)
        << callers_screen.RowText(row) << "|\n"
        << screen.RowText(row) << "|";
  }
  // And it is the screen from before the chat but for the banner's row.
  for (int row = 1; row <= 23; ++row) {
    if (row == 22) {
      EXPECT_EQ(screen.RowText(row).substr(0, 7), "<ended>");
      continue;
    }
    EXPECT_EQ(std::memcmp(before.cells.data() + TextScreen::Offset(row, 1),
                          screen.Cells() + TextScreen::Offset(row, 1), TextScreen::kRowBytes),
              0)
        << row << ": " << screen.RowText(row);
  }
  EXPECT_EQ(console.CursorRow(), 21);
  EXPECT_EQ(console.CursorColumn(), 10);
  EXPECT_EQ(console.Attribute(), 0x4E);
}

TEST_F(ChatAndShellTest, AColourCodeOnlyWhenTheOtherSideTypes) {
  SysopTypes(1, "ab");
  CallerTypes(2, "cd");
  CallerTypes(3, "e");
  SysopTypes(4, "f\x1B");
  EXPECT_EQ(RunChat(), "{S}ab{C}cde{S}f");
}

TEST_F(ChatAndShellTest, ACallersByteInTheSysopsPassWaitsForTheNextPass) {
  At(1, [&] {
    kit.QueueInput("c");
    keyboard.Type("s");
  });
  SysopTypes(2, "\x1B");
  EXPECT_EQ(RunChat(), "{S}s{C}c{S}");
}

struct WrapCase {
  const char* name;
  std::string typed;     // up to the 80th character
  std::string expected;  // sent for it
  int line_left;         // characters the line holds afterwards
};

class ChatWrapTest : public ChatAndShellTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ChatWrapTest, The80thCharacterWrapsAtTheLastBlank) {
  const WrapCase& c = GetParam();
  SysopTypes(1, c.typed);
  // One more Backspace than the line holds: only the line's own characters are erased.
  SysopTypes(2, std::string(c.line_left + 1, '\x08'));
  SysopTypes(3, "\x1B");
  EXPECT_EQ(RunChat(), "{S}" + c.expected + Rubouts(c.line_left));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatWrapTest,
    ::testing::Values(
        // 79 characters whose only blank is the 50th, then an 80th: positions 51 to 79 are
        // erased and the 30 characters after the blank start the next line.
        WrapCase{"BlankAt50", std::string(49, 'a') + " " + std::string(29, 'b') + "c",
                 std::string(49, 'a') + " " + std::string(29, 'b') + Rubouts(29) + "\r\n" +
                     std::string(29, 'b') + "c",
                 30},
        WrapCase{"NoBlank", std::string(80, 'x'), std::string(80, 'x'), 0},
        WrapCase{"BlankIsThe80th", std::string(79, 'x') + " ", std::string(79, 'x') + "\r\n", 0},
        WrapCase{"BlankIsThe79th", std::string(78, 'x') + " y",
                 std::string(78, 'x') + " " + "\r\ny", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatAndShellTest, EnterStartsALineAndBackspaceStopsAtItsStart) {
  SysopTypes(1, "ab\rc\x08\x08");
  CallerTypes(2, "\x08");
  SysopTypes(3, "d\x1B");
  EXPECT_EQ(RunChat(), "{S}ab\r\nc" + Rubouts(1) + "{C}{S}d");
}

TEST_F(ChatAndShellTest, ExtendedKeysAndKeysTypedWithAltAddNothing) {
  At(1, [&] {
    keyboard.TypeExtended(scan::Up);
    keyboard.TypeExtended(scan::F1);
    keyboard.TypeAlt(0x1E);  // Alt-A: taken by the key poll and dropped
    keyboard.TypeAlt(0x1F);
  });
  SysopTypes(2, "k\x1B");
  EXPECT_EQ(RunChat(), "{S}k");
  EXPECT_EQ(keyboard.KeysLeft(), 0u);
}

TEST_F(ChatAndShellTest, TheCallerTypesTextOnly) {
  // Control bytes are dropped, DEL erases, the upper half is CP437 text.
  CallerTypes(1, "ab\x01\x0C\tc\x7F\xB0\r");
  // Cursor and function keys are no text, and the caller's ESC does not end the chat.
  CallerTypes(2, "\x1B[A\x1BOB\x1B[1;5C\x1B[15~x");
  CallerTypes(3, "\x1B");
  CallerTypes(4, "\x1B");
  // Too long after the ESC to belong to it: typed on its own.
  CallerTypes(10, "[");
  SysopTypes(11, "\x1B");
  EXPECT_EQ(RunChat(), "{C}abc" + Rubouts(1) + "\xB0\r\nx[{S}");
  EXPECT_EQ(settings[DoorSetting::ChatActive], 0);
}

TEST_F(ChatAndShellTest, TheSysopsEscEndsTheChatMidLine) {
  SysopTypes(1, "half a li");
  SysopTypes(2, "\x1B");
  CallerTypes(2, "never shown");
  EXPECT_EQ(RunChat(), "{S}half a li");
}

TEST_F(ChatAndShellTest, WaitsAsleepAndRefreshesEveryTick) {
  SysopTypes(200, "\x1B");
  RunChat();
  // One sleep a tick on both keyboards' descriptors, and the status row refreshed each time.
  EXPECT_EQ(clock.TimeSlicesReleased(), 200);
  EXPECT_THAT(clock.watched, ::testing::IsSupersetOf({7, 9}));
  EXPECT_GE(session.refreshes, 199);
}

TEST_F(ChatAndShellTest, AFloodOfIgnoredBytesStillRunsTheTimeChecks) {
  CallerTypes(1, std::string(50, '\x01'));
  SysopTypes(2, "\x1B");
  RunChat();
  EXPECT_GE(session.refreshes, 50);
}

TEST_F(ChatAndShellTest, TheOtherSysopKeysWorkDuringTheChat) {
  At(1, [&] {
    keyboard.TypeAlt(scan::AltEquals);  // the clock is paused: nothing
    keyboard.TypeAlt(scan::AltC);       // no second chat
  });
  At(2, [&] { keyboard.TypeAlt(scan::AltH); });
  EXPECT_TRUE(Exits([&] { chat.SysopChat(); }));
  EXPECT_THAT(session.log, ElementsAre("Pause", "HangUp", "LeaveDoor"));
  EXPECT_EQ(kit.TakeSent(), kPreamble);
}

TEST_F(ChatAndShellTest, CarrierLossEndsTheCallFromTheChat) {
  At(3, [&] { kit.DropCarrier(); });
  EXPECT_TRUE(Exits([&] { chat.SysopChat(); }));
  EXPECT_THAT(session.log, ElementsAre("Pause", "CarrierLost"));
}

TEST_F(ChatAndShellTest, TheTimeLimitEndsTheCallFromTheChat) {
  // The real clock leaves the door from its refresh when the time is up.
  At(10, [&] { session.on_refresh = [](StatusRefresh) { throw DoorExit{0}; }; });
  EXPECT_TRUE(Exits([&] { chat.SysopChat(); }));
  EXPECT_THAT(session.log, ElementsAre("Pause"));
  EXPECT_EQ(clock.ReadTickCount(), 10);
}

TEST_F(ChatAndShellTest, AShellFromTheChatReturnsToItOnAFreshLine) {
  SysopTypes(1, "ab");
  At(2, [&] { keyboard.TypeAlt(scan::AltJ); });
  SysopTypes(3, "c\x1B");
  const std::string between = RunChat();
  EXPECT_EQ(shell.Runs(), 1);
  // The notices on the lowest rows that hold nothing; the chat goes on where it was, in the
  // sysop's colour.
  EXPECT_EQ(between,
            "{S}ab\x1B[21;1H\r\n<gone>\r\n\x1B[4;6H"
            "\x1B[22;1H\x1B[K\x1B[4;6H"
            "\x1B[20;1H\r\n<back>\r\n\r\n\x1B[4;6Hc");
  EXPECT_FALSE(input.ShellActive());
}

TEST_F(ChatAndShellTest, AfterALongChatTheInactivityCountStartsAfresh) {
  // Alt-C in the middle of a wait; the chat lasts well over the 120-second timeout.
  keyboard.TypeAlt(scan::AltC);
  SysopTypes(3000, "\x1B");
  // 80 seconds after the chat: no warning yet, the wait goes on until the caller types.
  CallerTypes(3000 + 80 * 18, "k");
  input.WaitForKey();
  EXPECT_EQ(input.ReadKey(), "k");
  EXPECT_THAT(kit.Sent(), Not(HasSubstr("<idle")));
  EXPECT_THAT(kit.Sent(), HasSubstr(kEnded));
}

TEST_F(ChatAndShellTest, TheShellSequence) {
  screen.Put(25, 1, 'S', 0x1B);
  console.SendText("Main menu");
  kit.TakeSent();
  kit.QueueInput("q");
  bool active_during = false;
  size_t caller_bytes_waiting = 0;
  std::string sent_before;
  std::vector<std::string> rows;
  shell.DuringShell([&] {
    active_during = input.ShellActive();
    caller_bytes_waiting = kit.InputLeft();
    sent_before = kit.TakeSent();
    for (int row : {1, 21, 22})
      rows.push_back(screen.RowText(row).substr(0, 30));
    EXPECT_THAT(session.log, ElementsAre());
  });

  chat.SysopShell(KeySource{});

  EXPECT_TRUE(active_during);
  EXPECT_EQ(caller_bytes_waiting, 1u);
  // The notice on the lowest rows that hold nothing, the cursor back after it.
  EXPECT_EQ(sent_before, "\x1B[21;1H\r\n<gone>\r\n\x1B[1;10H");
  // Meanwhile the door's screen is the caller's, for every watcher; the banner is drawn for
  // the sysop's terminal on a screen of its own, its blank first row kept.
  EXPECT_THAT(rows, ElementsAre("Main menu" + std::string(21, ' '), std::string(30, ' '),
                                "<gone>" + std::string(24, ' ')));
  EXPECT_THAT(shell.LastBanner(), ElementsAre("", "Sysop Shell:", "", "Type EXIT to return"));

  // The caller's screen back as it was, and the return text where it breaks nothing.
  EXPECT_EQ(kit.TakeSent(), "\x1B[22;1H\x1B[K\x1B[1;10H\x1B[20;1H\r\n<back>\r\n\r\n\x1B[1;10H");
  EXPECT_THAT(session.log, ElementsAre("Status 1"));
  EXPECT_EQ(screen.RowText(1).substr(0, 10), "Main menu ");
  EXPECT_EQ(screen.RowText(21).substr(0, 6), "<back>");
  EXPECT_EQ(console.CursorRow(), 1);
  EXPECT_EQ(console.CursorColumn(), 10);
  EXPECT_FALSE(input.ShellActive());
  EXPECT_EQ(settings[DoorSetting::SysopInterrupted], 1);
  EXPECT_EQ(kit.InputLeft(), 1u);
}

TEST_F(ChatAndShellTest, AShellLongerThanTheIdleTimeoutDoesNotEndTheCall) {
  keyboard.TypeAlt(scan::AltJ);
  shell.DuringShell([&] {
    // The caller types while the sysop is away for 200 seconds.
    kit.QueueInput("x");
    clock.Advance(200 * 18);
  });
  EXPECT_EQ(input.GetKey(), "x");
  EXPECT_EQ(shell.Runs(), 1);
  EXPECT_THAT(kit.Sent(), Not(HasSubstr("<idle")));
  EXPECT_THAT(kit.Sent(), HasSubstr("<back>"));
}

TEST_F(ChatAndShellTest, AShellThatCannotStartLeavesItsReasonAndTheDoorGoesOn) {
  shell.FailWith("Cannot run /no/shell: No such file or directory");
  keyboard.TypeAlt(scan::AltJ);
  input.PollSysopKeys();

  EXPECT_EQ(shell.Runs(), 1);
  EXPECT_FALSE(input.ShellActive());
  EXPECT_THAT(session.log,
              ElementsAre("Status 1", "Notice Cannot run /no/shell: No such file or directory"));
  EXPECT_EQ(kit.TakeSent(),
            "\x1B[21;1H\r\n<gone>\r\n\x1B[1;1H\x1B[22;1H\x1B[K\x1B[1;1H"
            "\x1B[20;1H\r\n<back>\r\n\r\n\x1B[1;1H");
  // The sysop keys still work.
  keyboard.TypeAlt(scan::AltJ);
  input.PollSysopKeys();
  EXPECT_EQ(shell.Runs(), 2);
}

}  // namespace
}  // namespace scribble
