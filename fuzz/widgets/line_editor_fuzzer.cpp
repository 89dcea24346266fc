// A caller typing anything into the line editor. The first byte is the line's maximum length
// (low six bits, up to 63, so the field fits on one row; the top bit asks for upper case);
// the rest is what the caller sends, then Enter. Whatever is typed, the line returned holds
// only text bytes and no more than the maximum, and the caller's terminal and the sysop's
// screen both show exactly that line in the field.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/screen_emulator.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "widgets/widgets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace scribble;
  if (size == 0)
    return 0;
  const int length = data[0] & 0x3F;
  const bool upper_case = (data[0] & 0x80) != 0;
  const std::string_view typed(reinterpret_cast<const char*>(data) + 1, size - 1);

  FakeSerialKit kit;
  kit.Open(1, FlowControl::RtsCts);
  TextScreen screen;
  NoDisplay display;
  Console console(kit, screen, display);
  console.Setup(1, 23, 1);
  ScriptedKeyboard keyboard;
  ManualTickClock clock;
  DoorSettings settings;
  settings[DoorSetting::IdleTimeoutSecs] = 2;
  settings[DoorSetting::WatchCarrier] = 1;
  settings[DoorSetting::MultitaskerIdle] = 1;
  DoorMessages messages;
  ConsoleInput input(console, kit, keyboard, clock, settings, messages);
  Widgets widgets(console, input);

  // An Enter for every byte: a sequence or an ESC may take one.
  kit.QueueInput(typed);
  kit.QueueInput(std::string(typed.size() + 1, '\r'));
  int maximum_length = upper_case ? -length : length;
  std::string text;
  try {
    text = widgets.EditLine(">", 14, 1, maximum_length);
  } catch (const DoorExit&) {
    std::abort();
  }

  if (maximum_length != length || text.size() > static_cast<size_t>(length))
    std::abort();
  for (char byte : text) {
    if (!IsTextByte(static_cast<uint8_t>(byte)) || (upper_case && byte >= 'a' && byte <= 'z'))
      std::abort();
  }

  TextScreen caller_screen;
  ScreenEmulator caller(caller_screen);
  caller.ResetEmulator(25);
  caller.Emulate(kit.Sent());
  const std::string shown = text + std::string(static_cast<size_t>(length) - text.size(), ' ');
  for (const TextScreen* view : {&screen, &caller_screen}) {
    if (view->RowText(1).substr(1, static_cast<size_t>(length)) != shown)
      std::abort();
  }
  return 0;
}
