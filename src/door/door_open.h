#pragma once

#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/door_tables.h"
#include "door/door_config.h"
#include "door/session.h"
#include "door/session_clock.h"
#include "link/serial_kit.h"
#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/text_screen.h"
#include "platform/tick_clock.h"

namespace scribble {

// Driver choices OpenDoor is given: the configuration always asks for the line; OpenDoor
// turns that into Local when the port is 0.
namespace driver {
inline constexpr int Line = 1;
inline constexpr int Local = -1;
}  // namespace driver

// The console's own copies of the door's tables: what everything reads once the door is open.
struct ConsoleTables {
  DoorSettings Settings;
  DoorMessages Messages;
};

// The port of a caller whose drop file names none that reads as a number ("TELNET", "TCP:").
inline constexpr int kUnnumberedPort = -1;

// Whether a drop file's port text says the sysop's own session: it reads exactly 0 ("0",
// "00", "COM0", "COM0:"), blanks around it allowed.
bool PortTextSaysLocal(std::string_view port_text);
// The drop file's port as the door uses it: 0 only for a text that says local, the number
// of a text that is one ("3", "COM3"), and kUnnumberedPort for any other text, which is a
// caller on the line too. A number beyond 16 bits is held at the nearest 16-bit value, so it
// never comes out as 0.
int PortNumber(std::string_view port_text);
// The caller's emulation: 0 plain text, 1 ANSI, 2 or more AVATAR. Negative numbers and text
// that is no number are plain text.
int EmulationNumber(std::string_view emulation_text);

// What OpenDoor brings up.
struct DoorConsole {
  ConsoleTables& tables;
  Console& console;
  SerialKit& kit;
  ConsoleInput& input;
  SessionClock& clock;
};

// Copies the tables into the console, opens the caller's line (or settles on local mode for
// port 0), starts the session clock, draws the status rows with any notice about the line,
// serves a sysop key already typed and clears the screen.
void OpenDoor(const DoorMessages& messages, const DoorSettings& settings, int driver_choice,
              FlowControl flow_control, DoorConsole& door);

// The door's configuration: proper-cases the caller's name in `session`, builds the tables
// (with the sysop's options), opens the door with them, and puts the title line into the
// console's status top line.
void ConfigureDoor(Session& session, DoorConsole& door, const DoorOptions& options = {});

// The door's console as one object: the tables' copies, the console, its input and the
// session clock, wired to each other. Build it in main from the platform's pieces, call
// ConfigureDoor, then run the wall session on Output() and Input(); every way out of the
// door throws DoorExit.
class Door {
 public:
  Door(SerialKit& kit, TextScreen& screen, LocalDisplay& display, LocalKeyboard& keyboard,
       TickClock& clock);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  void ConfigureDoor(Session& session, const DoorOptions& options = {});
  // Where the sysop's keys and the ways out of the door are noted.
  void SetActivityLog(ActivityLog& log) {
    input_.SetActivityLog(&log);
    clock_.SetActivityLog(&log);
  }

  Console& Output() { return console_; }
  ConsoleInput& Input() { return input_; }
  SessionClock& Clock() { return clock_; }
  DoorSettings& Settings() { return tables_.Settings; }
  const DoorMessages& Messages() const { return tables_.Messages; }

 private:
  SerialKit& kit_;
  ConsoleTables tables_;
  Console console_;
  SessionClock clock_;
  ConsoleInput input_;
};

}  // namespace scribble
