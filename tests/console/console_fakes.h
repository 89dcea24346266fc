#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/door_session.h"
#include "console/door_tables.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"

namespace scribble {

// Records what the console asks of the session above it. Pausing and resuming move
// ClockRunning as the real clock does; the exits unwind as the real ones do.
class RecordingSession : public DoorSession {
 public:
  RecordingSession(TickClock& clock, DoorSettings& settings) : clock_(clock), settings_(settings) {}

  void UpdateStatus(StatusRefresh refresh) override {
    ++refreshes;
    if (refresh == StatusRefresh::AllRows)
      log.push_back("Status 1");
    if (on_refresh)
      on_refresh(refresh);
  }
  void ShowStatusNotice(std::string_view text) override {
    log.push_back("Notice " + std::string(text));
  }
  void MoveStartTicks(int32_t ticks) override {
    log.push_back("MoveStartTicks " + std::to_string(ticks));
  }
  void PauseSessionClock() override {
    log.push_back("Pause");
    settings_[DoorSetting::ClockRunning] = 0;
  }
  void ResumeSessionClock() override {
    log.push_back("Resume");
    settings_[DoorSetting::ClockRunning] = 1;
  }
  void HangUp() override {
    log.push_back("HangUp");
    hang_up_tick = clock_.ReadTickCount();
  }
  [[noreturn]] void CarrierLost() override {
    log.push_back("CarrierLost");
    throw DoorExit{0};
  }
  [[noreturn]] void LeaveDoor() override {
    log.push_back("LeaveDoor");
    throw DoorExit{0};
  }

  std::vector<std::string> log;
  int refreshes = 0;
  int32_t hang_up_tick = -1;
  std::function<void(StatusRefresh refresh)> on_refresh;

 private:
  TickClock& clock_;
  DoorSettings& settings_;
};

// A kit and a keyboard with descriptors, and a clock that remembers what it was told to
// watch, to see what a waiting door sleeps on.
class DescriptorKit : public FakeSerialKit {
 public:
  int PollDescriptor() const override { return 7; }
};
class DescriptorKeyboard : public ScriptedKeyboard {
 public:
  int PollDescriptor() const override { return 9; }
};
class WatchingClock : public ManualTickClock {
 public:
  using ManualTickClock::ManualTickClock;
  void ReleaseTimeSlice(std::span<const int> fds, int ticks) override {
    watched.assign(fds.begin(), fds.end());
    ManualTickClock::ReleaseTimeSlice(fds, ticks);
  }
  std::vector<int> watched;
};

// Runs `action`; true when it left the door, which always ends with exit code 0.
inline bool Exits(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorExit& exit) {
    EXPECT_EQ(exit.exit_code, 0);
    return true;
  }
  return false;
}

}  // namespace scribble
