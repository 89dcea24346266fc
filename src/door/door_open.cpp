#include "door/door_open.h"

#include <algorithm>
#include <cstdint>

#include "door/door_config.h"
#include "link/line_options.h"
#include "platform/machine_services.h"

namespace scribble {

int PortNumber(std::string_view port_text) {
  return std::clamp<int32_t>(TextToLong(port_text), INT16_MIN, INT16_MAX);
}

int EmulationNumber(std::string_view emulation_text) {
  return std::clamp<int32_t>(TextToLong(emulation_text), 0, INT16_MAX);
}

void OpenDoor(const DoorMessages& messages, const DoorSettings& settings, int driver_choice,
              int flow_control, DoorConsole& door) {
  TextScreen& screen = door.console.Screen();
  screen.ScrollUp(1, 1, TextScreen::kRows, TextScreen::kColumns, 0, TextScreen::kBlankAttribute);
  screen.SetCursor(1, 1);

  door.tables.Messages = messages;
  door.tables.Settings = settings;
  DoorSettings& copy = door.tables.Settings;

  int screen_rows = copy[DoorSetting::DoorWindowRows];
  if (screen_rows > 24) {
    screen_rows = TextScreen::kRows;
    copy[DoorSetting::StatusLinesOn] = 0;
  }

  // The colour codes, control texts and key texts are constants of the console; the
  // multitasker answers plain DOS and the local screen is always the text screen.
  DetectMultitasker();

  const int port = PortNumber(door.tables.Messages[DoorMessage::PortText]);
  const int emulation = EmulationNumber(door.tables.Messages[DoorMessage::EmulationText]);
  door.console.Setup(emulation, screen_rows, copy[DoorSetting::LocalAvatar]);

  const bool local_mode = port == 0;
  if (local_mode)
    driver_choice = driver::Local;
  int link_type = -1;
  if (driver_choice == driver::Line) {
    door.kit.Open(port, flow_control);
    door.kit.SetCarrierMode(1);
    link_type = 0;
  } else if (driver_choice == driver::Local) {
    door.kit.Open(0, flow::None);
    door.kit.SetCarrierMode(1);
  }
  door.clock.SetLink(local_mode, link_type);

  door.clock.StartSessionClock();
  door.clock.UpdateStatus(1);
  // A line that could not be taken over leaves the door running, as with a dead port; the
  // sysop sees why on the status row for the rest of the call.
  if (link_type >= 0)
    door.clock.HoldStatusNotice(door.kit.OpenNotice());
  door.input.PollSysopKeys();
  door.console.ClearScreen();
}

void ConfigureDoor(Session& session, DoorConsole& door, const DoorOptions& options) {
  ProperCaseUserName(session);
  DoorSettings settings;
  DoorMessages messages;
  BuildDoorTables(session, DetectMultitasker(), settings, messages, options);
  OpenDoor(messages, settings, driver::Line, flow::RtsCts, door);
  door.tables.Messages[DoorMessage::StatusTopLine] = TitleLine();
}

Door::Door(SerialKit& kit, TextScreen& screen, LocalDisplay& display, LocalKeyboard& keyboard,
           TickClock& clock)
    : kit_(kit),
      console_(kit, screen, display),
      clock_(console_, kit, clock, tables_.Settings, tables_.Messages),
      input_(console_, kit, keyboard, clock, tables_.Settings, tables_.Messages) {
  console_.SetSession(&clock_);
  input_.SetSession(&clock_);
}

void Door::ConfigureDoor(Session& session, const DoorOptions& options) {
  DoorConsole parts{tables_, console_, kit_, input_, clock_};
  scribble::ConfigureDoor(session, parts, options);
}

}  // namespace scribble
