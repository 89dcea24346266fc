#include "door/door_open.h"

#include <algorithm>
#include <cstdint>

#include "door/door_config.h"
#include "link/line_options.h"
#include "platform/machine_services.h"

namespace scribble {

namespace {

// The port text without blanks around it, a leading "COM" and a trailing colon.
std::string_view BarePortText(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() >= 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' &&
      (text[2] | 0x20) == 'm')
    text.remove_prefix(3);
  if (text.ends_with(':'))
    text.remove_suffix(1);
  return text;
}

bool IsNumber(std::string_view text) {
  if (text.starts_with('-'))
    text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool PortTextSaysLocal(std::string_view port_text) {
  const std::string_view bare = BarePortText(port_text);
  return !bare.empty() && bare.find_first_not_of('0') == std::string_view::npos;
}

int PortNumber(std::string_view port_text) {
  if (PortTextSaysLocal(port_text))
    return 0;
  const std::string_view bare = BarePortText(port_text);
  if (!IsNumber(bare))
    return kUnnumberedPort;
  // "-0" reads as no number at all: only a text that says 0 is the sysop's session.
  const int32_t port = std::clamp<int32_t>(TextToLong(bare), INT16_MIN, INT16_MAX);
  return port == 0 ? kUnnumberedPort : port;
}

int EmulationNumber(std::string_view emulation_text) {
  return std::clamp<int32_t>(TextToLong(emulation_text), 0, INT16_MAX);
}

void OpenDoor(const DoorMessages& messages, const DoorSettings& settings, int driver_choice,
              FlowControl flow_control, DoorConsole& door) {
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
    door.kit.SetCarrierMode(CarrierMode::Watched);
    link_type = 0;
  } else if (driver_choice == driver::Local) {
    door.kit.Open(0, FlowControl::None);
    door.kit.SetCarrierMode(CarrierMode::Watched);
  }
  door.clock.SetLink(local_mode, link_type);

  door.clock.StartSessionClock();
  door.clock.UpdateStatus(StatusRefresh::AllRows);
  // A line that could not be taken over leaves the door running, as with a dead port; the
  // sysop sees why on the status row for the rest of the call.
  if (link_type >= 0)
    door.clock.HoldStatusNotice(door.kit.OpenNotice());
  door.console.HoldCallerToWindow();
  door.input.PollSysopKeys();
  door.console.ClearScreen();
}

void ConfigureDoor(Session& session, DoorConsole& door, const DoorOptions& options) {
  ProperCaseUserName(session);
  DoorSettings settings;
  DoorMessages messages;
  BuildDoorTables(session, DetectMultitasker(), settings, messages, options);
  OpenDoor(messages, settings, driver::Line, FlowControl::RtsCts, door);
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
