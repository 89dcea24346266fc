#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "activity/activity_file.h"
#include "console/chat_and_shell.h"
#include "console/door_session.h"
#include "console/render.h"
#include "door/activity_events.h"
#include "door/caller_line_choice.h"
#include "door/command_line.h"
#include "door/door_config.h"
#include "door/door_open.h"
#include "door/import_drop_file.h"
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

  // The log names the caller as the door will show them, from the first event on.
  NoActivityLog no_log;
  std::optional<ActivityFile> log_file;
  if (command_line.log_file != "-") {
    log_file.emplace(command_line.log_file.empty() ? kActivityLogFile : command_line.log_file,
                     [](std::string_view note) { std::cerr << "scribbler: " << note << '\n'; });
    Session shown = session;
    ProperCaseUserName(shown);
    log_file->SetCaller(ActivityLogNode(session), shown.UserName);
    log_file->Note(DoorStartEvent(command_line, session));
  }
  ActivityLog& log = log_file ? static_cast<ActivityLog&>(*log_file) : no_log;

  Door door(*line, screen, display, keyboard, clock);
  door.SetActivityLog(log);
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
  // The sysop's lists are read once, as the door starts.
  const WallGuard guard = WallGuard::Load();
  try {
    door.ConfigureDoor(session);
    Widgets widgets(door.Output(), door.Input());
    WallSession wall(door.Output(), widgets, door.Clock(), clock, session.UserName, guard, log);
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
