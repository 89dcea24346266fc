#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "door/door_open.h"
#include "door/session.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {

// A fake line that can say why it could not be opened, and can lose the caller part way
// through a send: what is left of that send, and every later one, never arrives.
class TestKit : public FakeSerialKit {
 public:
  void SendText(std::string_view bytes) override {
    if (CarrierLost())
      return;
    if (drop_after >= 0 && total_ + bytes.size() >= static_cast<size_t>(drop_after)) {
      bytes = bytes.substr(0, static_cast<size_t>(drop_after) - total_);
      DropCarrier();
    }
    total_ += bytes.size();
    FakeSerialKit::SendText(bytes);
  }
  std::string OpenNotice() const override { return notice; }

  std::string notice;
  // Carrier goes once this many bytes have been sent in all; -1 never.
  long drop_after = -1;

 private:
  size_t total_ = 0;
};

// A whole door console on fakes, with a caller whose drop file gave `minutes`.
class DoorTest : public ::testing::Test {
 protected:
  static constexpr int32_t kStart = 1000;

  DoorTest() {
    session.UserName = "JOHN O'DOE-SMITH";
    session.UserLocation = "Nowhere";
    session.BaudText = "38400";
    session.PortText = "1";
    session.EmulationText = "1";
    session.MinutesLeftText = "30";
  }

  // Runs `action`; true when it left the door, with exit code 0.
  static bool Exits(const std::function<void()>& action) {
    try {
      action();
    } catch (const DoorExit& exit) {
      EXPECT_EQ(exit.exit_code, 0);
      return true;
    }
    return false;
  }

  void Configure() { door.ConfigureDoor(session); }

  // Moves the clock to `elapsed` ticks after the start and refreshes the status.
  void RefreshAt(int32_t elapsed) {
    clock.Set((kStart + elapsed) % kBiosTicksPerDay);
    door.Clock().UpdateStatus(StatusRefresh::TimeField);
  }

  // Columns 72 to 80 of row 25, where the time left is shown.
  std::string TimeField() const { return screen.RowText(25).substr(71); }

  TestKit kit;
  TextScreen screen;
  NoDisplay display;
  ScriptedKeyboard keyboard;
  ManualTickClock clock{kStart};
  Door door{kit, screen, display, keyboard, clock};
  Session session;
};

}  // namespace scribble
