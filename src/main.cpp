#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "console/chat_and_shell.h"
#include "console/door_session.h"
#include "console/render.h"
#include "door/caller_line_choice.h"
#include "door/command_line.h"
#include "door/door_open.h"
#include "door/import_drop_file.h"
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/utc_clock.h"
#include "link/caller_line.h"
#include "link/sysop_terminal.h"
#include "link/terminal_shell_runner.h"
#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/shell_runner.h"
#include "platform/system_tick_clock.h"
#include "platform/text_screen.h"
#include "wall/wall_session.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// `scribbler --render [FILE]`: the sysop's view of an ANSI or AVATAR file.
int Render(const std::string& path) {
  std::string bytes;
  if (path.empty()) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "scribbler: cannot read " << path << '\n';
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::cout << RenderScreen(bytes);
  return 0;
}

// The queue of the wall INTERBBS.CFG shares, or nothing when no wall is shared: the file is
// absent, or wrong (then the door runs as ever, and says so on a standard error that is not a
// terminal: one that is may be the caller's).
std::unique_ptr<SharedWallQueue> OpenSharedWallQueue(UtcClock& clock) {
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading)
    return nullptr;
  if (!reading->config) {
    if (isatty(STDERR_FILENO) == 1)
      return nullptr;
    std::cerr << "scribbler: " << kInterBbsConfigFile
              << " has errors ('scribset ibbs check' shows them): no wall is shared\n";
    return nullptr;
  }
  return std::make_unique<SharedWallQueue>(reading->config->wall, clock);
}

// The door for one caller: the one set of objects, wired once, then the wall session until
// one of the exits unwinds back here.
int RunDoor(const CommandLine& command_line, Session& session) {
  SystemTickClock clock;
  TextScreen screen;
  std::unique_ptr<SerialKit> line = MakeCallerLine(command_line.line);

  // Without a terminal of the sysop's the door runs headless: nothing drawn, no sysop keys.
  const SysopTerminal::Options terminal_options{};
  std::unique_ptr<SysopTerminal> terminal;
  if (SysopTerminalAvailable(command_line.line, PortNumber(session.PortText))) {
    std::string reason;
    terminal = SysopTerminal::Open(screen, terminal_options, &reason);
    if (!terminal)
      std::cerr << "scribbler: no sysop display: " << reason << '\n';
  }
  NoDisplay no_display;
  NoKeyboard no_keyboard;
  LocalDisplay& display = terminal ? static_cast<LocalDisplay&>(*terminal) : no_display;
  LocalKeyboard& keyboard = terminal ? static_cast<LocalKeyboard&>(*terminal) : no_keyboard;
  if (terminal)
    clock.SetBeforeSleepHook([&terminal] { terminal->Flush(); });

  Door door(*line, screen, display, keyboard, clock);
  // The chat and the shell are wired before the door opens: a sysop key held at start-up is
  // served by the door-open routine.
  NoShellRunner no_shell;
  std::unique_ptr<TerminalShellRunner> terminal_shell;
  if (terminal)
    terminal_shell = std::make_unique<TerminalShellRunner>(*terminal, terminal_options);
  ShellRunner& shell = terminal_shell ? static_cast<ShellRunner&>(*terminal_shell) : no_shell;
  ChatAndShell chat_and_shell(door.Output(), door.Input(), *line, keyboard, clock, door.Settings(),
                              door.Messages(), door.Clock(), shell);
  door.Input().SetSysopFunctions(&chat_and_shell);
  SystemUtcClock calendar;
  const std::unique_ptr<SharedWallQueue> shared_wall = OpenSharedWallQueue(calendar);
  try {
    door.ConfigureDoor(session);
    Widgets widgets(door.Output(), door.Input());
    WallSession wall(door.Output(), widgets, door.Clock(), clock, session.UserName,
                     shared_wall.get());
    wall.RunWallSession();
  } catch (const DoorExit& exit) {
    clock.SetBeforeSleepHook(nullptr);
    return exit.exit_code;
  }
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  CommandLine command_line;
  const int startup = RunStartupCommand(argc, argv, std::cout, std::cerr, command_line);
  if (startup != kContinueStartup)
    return startup;
  if (command_line.mode == CommandLine::Mode::Render)
    return Render(command_line.render_file);
  // A refused drop file ends the program here, before anything of the door is set up.
  std::optional<Session> session =
      ImportDropFile(command_line.drop_file, std::cout, isatty(STDOUT_FILENO) == 1);
  if (!session)
    return 0;
  // A DOOR32.SYS may name the caller's socket; the command line, when it names a line, wins.
  command_line.line = ChooseCallerLine(command_line, *session);
  return RunDoor(command_line, *session);
}
