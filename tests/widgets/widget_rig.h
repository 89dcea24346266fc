#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/door_tables.h"
#include "console/screen_emulator.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"
#include "widgets/widgets.h"

namespace scribble::testing {

inline constexpr int kPlain = 0;
inline constexpr int kAnsi = 1;
inline constexpr int kAvatar = 2;

inline const char* EmulationName(int emulation) {
  return emulation == kPlain ? "plain" : emulation == kAnsi ? "ansi" : "avatar";
}

// The caller's own terminal, fed what the door sent: 25 rows, where the door's window has 23.
class CallerTerminal {
 public:
  explicit CallerTerminal(int rows = 25) : emulator_(screen_) { emulator_.ResetEmulator(rows); }
  void Feed(std::string_view bytes) { emulator_.Emulate(bytes); }
  const TextScreen& Screen() const { return screen_; }
  int CursorRow() const { return emulator_.State().CursorRow; }
  int CursorColumn() const { return emulator_.State().CursorColumn; }

 private:
  TextScreen screen_;
  ScreenEmulator emulator_;
};

// A door opened for a remote caller on fakes: the caller's bytes come from the kit, the
// sysop's keys from the scripted keyboard, time from the manual clock (a waiting door moves
// it one tick per pass). No session is wired, so an inactivity hang-up unwinds as DoorExit.
struct WidgetRig {
  explicit WidgetRig(int emulation) {
    kit.Open(1, FlowControl::RtsCts);
    console.Setup(emulation, 23, 1);
    settings[DoorSetting::IdleTimeoutSecs] = 120;
    settings[DoorSetting::WatchCarrier] = 1;
    settings[DoorSetting::ClockRunning] = 1;
    settings[DoorSetting::MultitaskerIdle] = 1;
  }

  // The caller's bytes `delay` ticks from now.
  void QueueAt(int32_t delay, std::string bytes) {
    later.push_back({clock.ReadTickCount() + delay, std::move(bytes)});
    clock.OnAdvance([this](int32_t tick) {
      for (const Arrival& arrival : later) {
        if (arrival.tick == tick)
          kit.QueueInput(arrival.bytes);
      }
    });
  }

  // Local cells as text, columns first..last of one row.
  std::string Cells(int row, int first, int last) const {
    return screen.RowText(row).substr(first - 1, last - first + 1);
  }

  struct Arrival {
    int32_t tick;
    std::string bytes;
  };
  std::vector<Arrival> later;

  FakeSerialKit kit;
  TextScreen screen;
  NoDisplay display;
  Console console{kit, screen, display};
  ScriptedKeyboard keyboard;
  ManualTickClock clock{1000};
  DoorSettings settings;
  DoorMessages messages;
  ConsoleInput input{console, kit, keyboard, clock, settings, messages};
  Widgets widgets{console, input};
};

}  // namespace scribble::testing
