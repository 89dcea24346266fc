#include "console/console_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console_fakes.h"
#include "console/console_output.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "link/carrier_signals.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

class RecordingSysopFunctions : public SysopFunctions {
 public:
  explicit RecordingSysopFunctions(std::vector<std::string>& log) : log_(log) {}
  void SysopChat() override {
    log_.push_back("SysopChat");
    if (during_chat)
      during_chat();
  }
  void SysopShell(KeySource) override { log_.push_back("SysopShell"); }

  std::function<void()> during_chat;

 private:
  std::vector<std::string>& log_;
};

constexpr char kIdleWarning[] = "**** Warning - User inactivity timeout in 30 seconds.";
constexpr char kIdleHangup[] = "**** User inactivity timeout, Hanging Up...";

class ConsoleInputTest : public ::testing::Test {
 protected:
  explicit ConsoleInputTest(int32_t start_tick = 0) : clock(start_tick) {
    kit.Open(1, FlowControl::RtsCts);
    settings[DoorSetting::IdleTimeoutSecs] = 120;
    settings[DoorSetting::WatchCarrier] = 1;
    settings[DoorSetting::ClockRunning] = 1;
    settings[DoorSetting::SysopExitKeys] = 1;
    settings[DoorSetting::TimeAdjustKeys] = 1;
    settings[DoorSetting::ChatActive] = 0;
    settings[DoorSetting::MultitaskerIdle] = 1;
    messages[DoorMessage::IdleWarningText] = kIdleWarning;
    messages[DoorMessage::IdleHangupText] = kIdleHangup;
    input.SetSession(&session);
    input.SetSysopFunctions(&functions);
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
  RecordingSysopFunctions functions{session.log};
  ConsoleInput input{console, kit, keyboard, clock, settings, messages};
};

struct SysopKeyCase {
  const char* name;
  int scan_code;
  DoorSetting setting;  // changed before the key is typed
  int16_t value;
  std::vector<std::string> log;
  bool exits;
};

class SysopKeyTest : public ConsoleInputTest, public ::testing::WithParamInterface<SysopKeyCase> {};

TEST_P(SysopKeyTest, ServedByItsCondition) {
  const SysopKeyCase& c = GetParam();
  settings[c.setting] = c.value;
  keyboard.TypeAlt(c.scan_code);
  EXPECT_EQ(Exits([&] { input.PollSysopKeys(); }), c.exits);
  EXPECT_EQ(session.log, c.log);
  // Served or dropped, the key is taken and never reaches the door's input.
  EXPECT_EQ(keyboard.KeysLeft(), 0u);
  EXPECT_EQ(kit.Sent(), "");
}

const std::vector<std::string> kNothing;

INSTANTIATE_TEST_SUITE_P(
    Table, SysopKeyTest,
    ::testing::Values(
        SysopKeyCase{"AltR", scan::AltR, DoorSetting::SysopExitKeys, 1, {"LeaveDoor"}, true},
        SysopKeyCase{"AltRExitKeysOff", scan::AltR, DoorSetting::SysopExitKeys, 0, kNothing, false},
        SysopKeyCase{"AltX", scan::AltX, DoorSetting::SysopExitKeys, 1, {"LeaveDoor"}, true},
        SysopKeyCase{"AltXExitKeysOff", scan::AltX, DoorSetting::SysopExitKeys, 0, kNothing, false},
        SysopKeyCase{"AltHExitKeysOff",
                     scan::AltH,
                     DoorSetting::SysopExitKeys,
                     0,
                     {"HangUp", "LeaveDoor"},
                     true},
        SysopKeyCase{"AltJ", scan::AltJ, DoorSetting::ChatActive, 1, {"SysopShell"}, false},
        SysopKeyCase{"AltMinus",
                     scan::AltMinus,
                     DoorSetting::ClockRunning,
                     1,
                     {"MoveStartTicks -1080"},
                     false},
        SysopKeyCase{"AltEquals",
                     scan::AltEquals,
                     DoorSetting::ClockRunning,
                     1,
                     {"MoveStartTicks 1080"},
                     false},
        SysopKeyCase{"AltMinusPaused", scan::AltMinus, DoorSetting::ClockRunning, 0, kNothing,
                     false},
        SysopKeyCase{"AltEqualsPaused", scan::AltEquals, DoorSetting::ClockRunning, 0, kNothing,
                     false},
        SysopKeyCase{"AltEqualsAdjustOff", scan::AltEquals, DoorSetting::TimeAdjustKeys, 0,
                     kNothing, false},
        SysopKeyCase{"AltC", scan::AltC, DoorSetting::ChatActive, 0, {"SysopChat"}, false},
        SysopKeyCase{"AltCDuringChat", scan::AltC, DoorSetting::ChatActive, 1, kNothing, false},
        // Alt with a key that is no sysop key: Alt-A.
        SysopKeyCase{"AltA", 0x1E, DoorSetting::ChatActive, 0, kNothing, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleInputTest, TimeAdjustAndChatRestartTheIdleTimerOnlyWhenServed) {
  clock.Set(18 * 100);
  input.RestartIdleTimer();
  // Keys are typed at idle second 150 while the wait started at 100: each served key starts
  // a fresh idle period, so the wait runs its full timeout from there.
  struct Case {
    int scan_code;
    DoorSetting setting;
    int16_t value;
    bool restarts;
  };
  for (const Case& c : {Case{scan::AltMinus, DoorSetting::ClockRunning, 1, true},
                        Case{scan::AltMinus, DoorSetting::ClockRunning, 0, false},
                        Case{scan::AltC, DoorSetting::ChatActive, 1, true},
                        Case{scan::AltX, DoorSetting::SysopExitKeys, 0, false}}) {
    SCOPED_TRACE(c.scan_code);
    settings[DoorSetting::ClockRunning] = 1;
    settings[DoorSetting::ChatActive] = 0;
    settings[DoorSetting::SysopExitKeys] = 1;
    settings[c.setting] = c.value;
    clock.Set(0);
    session.hang_up_tick = -1;
    clock.OnAdvance([&](int32_t ticks) {
      if (ticks == 18 * 50)
        keyboard.TypeAlt(c.scan_code);
    });
    EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
    // Without a restart the hang-up comes after idle second 120, with one after 50 + 120;
    // both then pause 54 ticks.
    EXPECT_EQ(session.hang_up_tick, (c.restarts ? 18 * 171 : 18 * 121) + 54);
  }
}

TEST_F(ConsoleInputTest, CallersBytesNeverActAsSysopKeys) {
  // ESC and a letter is how a terminal sends Alt: from the caller they are ordinary keys.
  // NUL or E0 and a scan code is how the sysop's keyboard sends Alt: from the caller they
  // are ordinary bytes too. The literal carries its NULs, so every byte is fed.
  const std::string bytes =
      "\x1Bx\x1Bh\x1Br\x1B-\x1B=\x1B"
      "c\x1Bj\x00\x2D\x00\x23\xE0\x2E\x00\x2E\x00\x24\x00\x13\x00\x82\x00\x83"s;
  ASSERT_EQ(bytes.size(), 30u);
  kit.QueueInput(std::string_view(bytes.data(), bytes.size()));
  std::string received;
  for (size_t i = 0; i < bytes.size(); ++i) {
    input.PollSysopKeys();
    ASSERT_EQ(input.KeyWaiting(), 1);
    received += input.ReadKey();
  }
  EXPECT_EQ(received, bytes);
  EXPECT_THAT(session.log, IsEmpty());
  EXPECT_EQ(input.KeyWaiting(), 0);
}

TEST_F(ConsoleInputTest, CarrierLossIsCheckedAfterTheSysopKey) {
  kit.DropCarrier();
  settings[DoorSetting::WatchCarrier] = 0;
  EXPECT_FALSE(Exits([&] { input.PollSysopKeys(); }));

  settings[DoorSetting::WatchCarrier] = 1;
  keyboard.TypeAlt(scan::AltC);
  EXPECT_TRUE(Exits([&] { input.PollSysopKeys(); }));
  EXPECT_THAT(session.log, ElementsAre("SysopChat", "CarrierLost"));
}

TEST_F(ConsoleInputTest, ALocalSessionNeverLosesCarrierNorReadsTheLine) {
  FakeSerialKit closed;
  closed.QueueInput("x");
  closed.DropCarrier();
  Console local_console(closed, screen, display);
  ConsoleInput local(local_console, closed, keyboard, clock, settings, messages);
  local.SetSession(&session);
  EXPECT_EQ(local.KeyWaiting(), 0);
  EXPECT_EQ(local.ReadKey(), "");
  keyboard.Type("a");
  EXPECT_EQ(local.GetKey(), "a");
  EXPECT_THAT(session.log, IsEmpty());
}

TEST_F(ConsoleInputTest, ASignalEndsALocalSessionThroughCarrierLoss) {
  // In a child, since the signal handlers stay for the rest of the process.
  EXPECT_EXIT(
      {
        FakeSerialKit closed;
        Console local_console(closed, screen, display);
        ConsoleInput local(local_console, closed, keyboard, clock, settings, messages);
        local.SetSession(&session);
        settings[DoorSetting::WatchCarrier] = 0;
        InstallCarrierSignals();
        raise(SIGTERM);
        const bool left = Exits([&] { local.WaitForKey(); });
        std::exit(left && session.log == std::vector<std::string>{"CarrierLost"} ? 3 : 1);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(ConsoleInputTest, KeysWaitingAndTakenLocalFirst) {
  EXPECT_EQ(input.KeyWaiting(), 0);
  EXPECT_EQ(input.ReadKey(), "");

  kit.QueueInput("c");
  EXPECT_EQ(input.KeyWaiting(), 1);
  keyboard.Type("L");
  keyboard.TypeExtended(scan::Up);
  EXPECT_EQ(input.KeyWaiting(), 1);
  // KeyWaiting takes nothing; ReadKey takes one key at a time, the local keyboard first.
  EXPECT_EQ(keyboard.KeysLeft(), 2u);
  EXPECT_EQ(input.ReadKey(), "L");
  EXPECT_EQ(input.ReadKey(), std::string("\0H", 2));
  EXPECT_EQ(input.ReadKey(), "c");
  EXPECT_EQ(input.ReadKey(), "");
  // Every read refreshes the status line.
  EXPECT_EQ(session.refreshes, 5);
}

TEST_F(ConsoleInputTest, AnAltKeyIsNotAKeyForTheDoor) {
  keyboard.TypeAlt(scan::AltEquals);
  keyboard.TypeAlt(scan::AltEquals);
  keyboard.Type("k");
  // Both presses are served, one per poll, before the plain key is reported.
  EXPECT_EQ(input.KeyWaiting(), 0);
  EXPECT_EQ(input.KeyWaiting(), 1);
  EXPECT_EQ(input.GetKey(), "k");
  EXPECT_THAT(session.log, ElementsAre("MoveStartTicks 1080", "MoveStartTicks 1080"));
}

TEST_F(ConsoleInputTest, DuringTheShellAltKeysReachTheInput) {
  input.SetShellActive(true);
  keyboard.TypeAlt(scan::AltX);
  input.PollSysopKeys();
  EXPECT_EQ(input.KeyWaiting(), 1);
  EXPECT_EQ(input.ReadKey(), std::string("\0\x2D", 2));
  EXPECT_THAT(session.log, IsEmpty());
}

TEST_F(ConsoleInputTest, GetKeyWaitsAsleepUntilTheCallerTypes) {
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 40)
      kit.QueueInput("q");
  });
  EXPECT_EQ(input.GetKey(), "q");
  EXPECT_EQ(clock.ReadTickCount(), 40);
  // Every pass slept in the clock, on the caller's line and the sysop's keyboard.
  EXPECT_EQ(clock.TimeSlicesReleased(), 40);
  EXPECT_THAT(clock.watched, ElementsAre(7, 9));
  EXPECT_GE(session.refreshes, 40);
  // Nothing a pass checks needs more than a second's step: a wait sleeps up to a second.
  EXPECT_EQ(clock.LastSliceTicks(), 18);
}

TEST_F(ConsoleInputTest, IdleWarningThenHangUp) {
  clock.OnAdvance([&](int32_t ticks) {
    // The pass that reads idle second 91 warns; the one before does not.
    if (ticks == 18 * 91) {
      EXPECT_EQ(kit.Sent(), "");
    }
    if (ticks == 18 * 91 + 1) {
      EXPECT_EQ(kit.Sent(), std::string("\x07") + kIdleWarning + "\r\n");
    }
  });
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  EXPECT_EQ(kit.Sent(), std::string("\x07") + kIdleWarning + "\r\n" + kIdleHangup + "\r\n");
  EXPECT_THAT(session.log, ElementsAre("HangUp", "LeaveDoor"));
  EXPECT_EQ(session.hang_up_tick, 18 * 121 + 54);
}

// The door held up for minutes inside a wait (its terminal stopped taking output, the machine
// did not run it) and then let go: that time is not the caller's inactivity, so the wait goes
// on without a warning, and the idle timeout comes as long after as it would have.
TEST_F(ConsoleInputTest, TimeTheDoorWasHeldUpIsNotIdleTime) {
  bool held = false;
  int32_t let_go = 0;
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 20 && !held) {
      held = true;
      let_go = ticks + 18 * 130;
      clock.Set(let_go);
    }
    if (held && ticks == let_go + 18 * 5) {
      EXPECT_EQ(kit.Sent(), "") << "no warning right after the door was let go";
    }
  });
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  EXPECT_EQ(kit.Sent(), std::string("\x07") + kIdleWarning + "\r\n" + kIdleHangup + "\r\n");
  // 121 idle seconds of waiting, less the second in which the door was held up.
  EXPECT_GE(session.hang_up_tick, let_go + 18 * 119);
  EXPECT_LE(session.hang_up_tick, let_go + 18 * 122 + 54);
}

TEST_F(ConsoleInputTest, AKeyEndsTheWaitAndTheNextWaitStartsAfresh) {
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 18 * 80)
      kit.QueueInput("a");
  });
  EXPECT_EQ(input.GetKey(), "a");
  const int32_t resumed = clock.ReadTickCount();
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  EXPECT_EQ(session.hang_up_tick, resumed + 18 * 121 + 54);
}

TEST_F(ConsoleInputTest, AShortTimeoutWarnsInTheFirstPass) {
  settings[DoorSetting::IdleTimeoutSecs] = 20;
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 2) {
      EXPECT_EQ(kit.Sent(), std::string("\x07") + kIdleWarning + "\r\n");
    }
  });
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  EXPECT_EQ(session.hang_up_tick, 18 * 21 + 54);
}

TEST_F(ConsoleInputTest, ASysopKeyMidWaitGivesAFreshWarningToo) {
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 18 * 100)
      keyboard.TypeAlt(scan::AltEquals);
  });
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  const std::string warning = std::string("\x07") + kIdleWarning + "\r\n";
  EXPECT_EQ(kit.Sent(), warning + warning + kIdleHangup + "\r\n");
  EXPECT_EQ(session.hang_up_tick, 18 * 221 + 54);
}

class MidnightInputTest : public ConsoleInputTest {
 protected:
  MidnightInputTest() : ConsoleInputTest(kBiosTicksPerDay - 18 * 50) {}
};

TEST_F(MidnightInputTest, AWaitAcrossMidnightKeepsCounting) {
  int32_t warned_after = -1;
  int32_t passed = 0;
  clock.OnAdvance([&](int32_t) {
    ++passed;
    if (passed > 18 * 300)
      throw std::runtime_error("no hang-up within 300 s");
    if (warned_after < 0 && kit.Sent().find(kIdleWarning) != std::string::npos)
      warned_after = passed;
  });
  EXPECT_TRUE(Exits([&] { input.WaitForKey(); }));
  // Neither early nor a day late: within about a second of the 90 and 120 seconds.
  EXPECT_GE(warned_after, 18 * 91);
  EXPECT_LE(warned_after, 18 * 93);
  EXPECT_GE(passed, 18 * 121 + 54);
  EXPECT_LE(passed, 18 * 123 + 54);
}

TEST_F(ConsoleInputTest, KeyArrivesWithinServesSysopKeysAndStopsInTime) {
  clock.Set(kBiosTicksPerDay - 2);
  keyboard.TypeAlt(scan::AltEquals);
  EXPECT_FALSE(input.KeyArrivesWithin(5));
  EXPECT_EQ(clock.ReadTickCount(), 3);
  EXPECT_THAT(session.log, ElementsAre("MoveStartTicks 1080"));

  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 6)
      kit.QueueInput("[");
  });
  EXPECT_TRUE(input.KeyArrivesWithin(5));
  EXPECT_EQ(clock.ReadTickCount(), 6);
  // The rest of a key sequence is waited for tick by tick.
  EXPECT_EQ(clock.LastSliceTicks(), 1);
  EXPECT_EQ(input.ReadKey(), "[");
  kit.QueueInput("A");
  EXPECT_TRUE(input.KeyArrivesWithin(0));
}

TEST_F(ConsoleInputTest, FlushInputDropsBothSides) {
  kit.QueueInput("abc");
  keyboard.Type("xy");
  keyboard.TypeExtended(scan::Down);
  input.FlushInput();
  EXPECT_EQ(kit.InputLeft(), 0u);
  EXPECT_EQ(kit.Purges(), 1);
  EXPECT_EQ(keyboard.KeysLeft(), 0u);
  EXPECT_EQ(input.KeyWaiting(), 0);
}

TEST_F(ConsoleInputTest, ReadLocalKeyTextLeavesTheLineAlone) {
  kit.QueueInput("c");
  EXPECT_EQ(input.ReadLocalKeyText(), "");
  keyboard.Type("\xE9");
  keyboard.TypeExtended(scan::F1);
  EXPECT_EQ(input.ReadLocalKeyText(), "\xE9");
  EXPECT_EQ(input.ReadLocalKeyText(), std::string("\0\x3B", 2));
  EXPECT_EQ(kit.InputLeft(), 1u);
}

TEST_F(ConsoleInputTest, TheChatRunsInsideTheWaitAndTheWaitGoesOn) {
  clock.OnAdvance([&](int32_t ticks) {
    if (ticks == 18 * 60)
      keyboard.TypeAlt(scan::AltC);
  });
  // A chat of ten minutes: its own end restarts the idle timer.
  functions.during_chat = [&] {
    settings[DoorSetting::ChatActive] = 1;
    clock.Set(clock.ReadTickCount() + 18 * 600);
    settings[DoorSetting::ChatActive] = 0;
    input.RestartIdleTimer();
    clock.OnAdvance([&](int32_t ticks) {
      if (ticks == 18 * 700)
        kit.QueueInput("z");
    });
  };
  EXPECT_EQ(input.GetKey(), "z");
  EXPECT_THAT(session.log, ElementsAre("SysopChat"));
}

}  // namespace
}  // namespace scribble
