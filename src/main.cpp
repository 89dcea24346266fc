#include <algorithm>
#include <cerrno>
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
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/utc_clock.h"
#include "link/caller_line.h"
#include "link/sysop_terminal.h"
#include "link/terminal_shell_runner.h"
#include "marks/caller_marks.h"
#include "platform/door_error.h"
#include "platform/files.h"
#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/machine_services.h"
#include "platform/shell_runner.h"
#include "platform/sysop_notes.h"
#include "platform/system_tick_clock.h"
#include "platform/text_screen.h"
#include "records/wall_settings.h"
#include "wall/wall_session.h"
#include "walltools/record_file_change.h"
#include "watch/watch_client.h"
#include "watch/watch_server.h"
#include "watch/watch_sockets.h"
#include "watch/watched_console.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// Far larger than any screen of art; a larger file is refused rather than read into memory.
constexpr size_t kMaxRenderedFileBytes = 64 << 20;

// `scribbler --render [FILE]`: the sysop's view of an ANSI or AVATAR file.
int Render(const std::string& path) {
  std::string bytes;
  if (path.empty()) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    try {
      std::optional<std::string> file = ReadWholeFile(path, kMaxRenderedFileBytes);
      if (!file)
        throw DoorError::FromErrno("read", path, ENOENT);
      bytes = std::move(*file);
    } catch (const DoorError& error) {
      std::cerr << "scribbler: " << error.what() << '\n';
      return 1;
    }
  }
  std::cout << RenderScreen(bytes);
  return 0;
}

// Notes for the sysop go to standard error, unless that is where the caller is.
std::unique_ptr<SysopNotes> MakeSysopNotes(const LineOptions& line, bool local, int port) {
  if (SysopNotesMayUseStandardError(line, local, port))
    return std::make_unique<StandardErrorNotes>();
  return std::make_unique<SystemLogNotes>();
}

// The door's socket for the sysop's watchers, in .watch/ of the door's directory (the
// current one); null when it is turned off or cannot be made, which `notes` is told.
std::unique_ptr<WatchPublisher> PublishDoor(const CommandLine& command_line, const Session& session,
                                            SysopNotes& notes) {
  if (!command_line.publish_watch)
    return nullptr;
  WatchPublisher::Options options;
  options.node = std::max<int32_t>(TextToLong(session.NodeText), 0);
  if (!command_line.watch_group.empty()) {
    options.group = FindGroup(command_line.watch_group);
    if (!options.group)
      notes.Note("--watch-group: there is no group " + command_line.watch_group +
                 "; only this user and root may watch");
  }
  return WatchPublisher::Publish(options, notes);
}

// The queue of the wall INTERBBS.CFG shares, or nothing when no wall is shared: the file is
// absent, or wrong (then the door runs as ever, and the sysop is told).
std::unique_ptr<SharedWallQueue> OpenSharedWallQueue(UtcClock& clock, SysopNotes& notes) {
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading)
    return nullptr;
  if (!reading->config) {
    notes.Note(std::string(kInterBbsConfigFile) +
               " has errors ('scribset ibbs check' shows them): no wall is shared");
    return nullptr;
  }
  return std::make_unique<SharedWallQueue>(reading->config->wall, clock);
}

// SCRIBBLE.CFG, its wrong lines noted for the sysop; and what a wall change stopped by a kill
// left in the door's directory cleared away.
WallSettings PrepareWalls(SysopNotes& notes) {
  WallSettingsReading reading = ReadWallSettings();
  for (const WallSettingsProblem& problem : reading.problems)
    notes.Note(WallSettingsProblemText(problem));
  RemoveLeftovers(".");
  return std::move(reading.settings);
}

// The door for one caller: the one set of objects, wired once, then the wall session until
// one of the exits unwinds back here.
int RunDoor(const CommandLine& command_line, const SessionRole& role, Session& session) {
  const int port = PortNumber(session.PortText);
  std::unique_ptr<SysopNotes> notes = MakeSysopNotes(command_line.line, role.local, port);
  // A session that cannot reach anybody ends at once, saying why, rather than sit silent
  // until the inactivity timeout.
  if (role.local && (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)) {
    notes->Note(
        "a local session needs a terminal on standard input and output; for a caller, give the "
        "drop file and name the caller's line (--stdio, --socket FD, --device PATH)");
    return 1;
  }
  if (command_line.line.kind == LineOptions::Kind::Socket &&
      !IsOpenStreamSocket(command_line.line.socket_fd)) {
    notes->Note("--socket " + std::to_string(command_line.line.socket_fd) +
                ": that descriptor is not an open stream socket");
    return 1;
  }

  // Read before the sysop's display takes the terminal, so a note about it can be read.
  SystemUtcClock calendar;
  const std::unique_ptr<SharedWallQueue> shared_wall = OpenSharedWallQueue(calendar, *notes);

  SystemTickClock clock;
  TextScreen screen;
  std::unique_ptr<SerialKit> line = MakeCallerLine(command_line.line);

  // Without a terminal of the sysop's the door runs headless: nothing drawn, no sysop keys.
  const SysopTerminal::Options terminal_options{};
  std::unique_ptr<SysopTerminal> terminal;
  if (SysopTerminalAvailable(command_line.line, port)) {
    std::string reason;
    terminal = SysopTerminal::Open(screen, terminal_options, &reason);
    if (!terminal)
      notes->Note("no sysop display: " + reason);
  }
  NoDisplay no_display;
  NoKeyboard no_keyboard;
  LocalDisplay& own_display = terminal ? static_cast<LocalDisplay&>(*terminal) : no_display;
  LocalKeyboard& own_keyboard = terminal ? static_cast<LocalKeyboard&>(*terminal) : no_keyboard;

  // The sysop's watchers see what the door's own display shows and type on its keyboard.
  WatchServer watch(screen, *notes);
  const std::unique_ptr<WatchPublisher> publisher = PublishDoor(command_line, session, *notes);
  watch.SetPublisher(publisher.get());
  WatchedDisplay watched_display(own_display, watch);
  WatchedKeyboard watched_keyboard(own_keyboard, watch);
  LocalDisplay& display = publisher ? static_cast<LocalDisplay&>(watched_display) : own_display;
  LocalKeyboard& keyboard =
      publisher ? static_cast<LocalKeyboard&>(watched_keyboard) : own_keyboard;
  clock.SetBeforeSleepHook([&terminal, &watch] {
    if (terminal)
      terminal->Flush();
    watch.Flush();
  });

  // The log names the caller as the door will show them, from the first event on.
  NoActivityLog no_log;
  std::optional<ActivityFile> log_file;
  if (command_line.log_file != "-") {
    log_file.emplace(command_line.log_file.empty() ? kActivityLogFile : command_line.log_file,
                     [&notes](std::string_view note) { notes->Note(note); });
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
  ShellRunner& own_shell = terminal_shell ? static_cast<ShellRunner&>(*terminal_shell) : no_shell;
  WatchedShellRunner watched_shell(own_shell, watch, watched_keyboard);
  ShellRunner& shell = publisher ? static_cast<ShellRunner&>(watched_shell) : own_shell;
  ChatAndShell chat_and_shell(door.Output(), door.Input(), *line, keyboard, clock, door.Settings(),
                              door.Messages(), door.Clock(), shell);
  door.Input().SetSysopFunctions(&chat_and_shell);

  const WallSession* wall_now = nullptr;
  watch.SetChatActive([&door] { return door.Settings()[DoorSetting::ChatActive] != 0; });
  watch.SetStatusSource([&] {
    WatchStatus status;
    status.node = std::max<int32_t>(TextToLong(session.NodeText), 0);
    status.caller = session.UserName;
    if (wall_now != nullptr)
      status.wall = wall_now->CurrentWall().WallTitle();
    status.minutes_left = door.Clock().PeekMinutesLeft();
    status.idle_seconds = door.Input().CallerIdleSeconds();
    return status;
  });

  // The sysop's lists and the walls' settings are read once, as the door starts.
  const WallGuard guard = WallGuard::Load();
  WallSettings settings = PrepareWalls(*notes);
  // Only a caller has marks of what they have seen: a local session is the sysop's.
  std::optional<CallerMarks> marks;
  if (!role.local)
    marks.emplace(session.UserName);
  try {
    door.ConfigureDoor(session, command_line.door);
    Widgets widgets(door.Output(), door.Input());
    WallSession wall(door.Output(), widgets, door.Clock(), clock, session.UserName, guard, log,
                     shared_wall.get(), std::move(settings), marks ? &*marks : nullptr);
    wall_now = &wall;
    wall.RunWallSession();
  } catch (const DoorExit& exit) {
    wall_now = nullptr;
    // The door's last screen goes to the watchers before they see it end.
    watch.Flush();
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
  if (command_line.mode == CommandLine::Mode::Watch) {
    if (command_line.watch_target.empty())
      return ListWatchableDoors(command_line.watch_directory, std::cout, std::cerr);
    return WatchDoor(command_line.watch_directory, command_line.watch_target, std::cerr);
  }
  // A refused drop file ends the program here, before anything of the door is set up.
  std::optional<Session> session =
      ImportDropFile(command_line.drop_file, std::cout, isatty(STDOUT_FILENO) == 1);
  if (!session)
    return 0;
  ApplyDoorOptions(command_line.door, *session);
  // A DOOR32.SYS may name the caller's socket; the command line, when it names a line, wins.
  command_line.line = ChooseCallerLine(command_line, *session);
  const SessionRole role = ChooseSessionRole(command_line, *session);
  ApplySessionRole(role, *session);
  return RunDoor(command_line, role, *session);
}
