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
#include "export/export_on_change.h"
#include "export/wall_export.h"
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/utc_clock.h"
#include "link/caller_line.h"
#include "link/sysop_terminal.h"
#include "link/terminal_shell_runner.h"
#include "marks/caller_marks.h"
#include "platform/door_error.h"
#include "platform/files.h"
#include "platform/impossible.h"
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
// How long one wait of the door, while the sysop is in a shell at its console, lasts at most
// before it looks whether the shell has ended.
constexpr int kShellServeMs = 100;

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
  const auto group = [&notes](std::string_view option,
                              const std::string& name) -> std::optional<gid_t> {
    if (name.empty())
      return std::nullopt;
    const std::optional<gid_t> found = FindGroup(name);
    if (!found)
      notes.Note(std::string(option) + ": there is no group " + name +
                 "; the door goes on without it");
    return found;
  };
  options.group = group("--watch-group", command_line.watch_group);
  options.read_only_group = group("--watch-read-only-group", command_line.watch_read_only_group);
  return WatchPublisher::Publish(options, notes);
}

// The queue of the wall INTERBBS.CFG shares, or nothing when no wall is shared: the file is
// absent, or wrong (then the door runs as ever, and the sysop is told).
std::unique_ptr<SharedWallQueue> OpenSharedWallQueue(const std::optional<ConfigReading>& reading,
                                                     UtcClock& clock, SysopNotes& notes) {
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

// The walls' web export as SCRIBBLE.CFG sets it up, the board named as INTERBBS.CFG names it
// when BoardName does not.
ExportSettings WebExportSettings(const WallSettings& settings,
                                 const std::optional<ConfigReading>& interbbs) {
  std::optional<std::string> bbs_name;
  if (interbbs && interbbs->config && !interbbs->config->bbs_name.empty())
    bbs_name = interbbs->config->bbs_name;
  return ExportSettingsOf(settings, bbs_name);
}

// What hears of the walls the caller writes: the web export's writers, when there is an
// export. A writer notes its failure in a log of its own, the door's log file opened again
// and naming the same caller.
std::unique_ptr<WallChanges> ExportWallChanges(const WallExport& exporter, ActivityLog& log,
                                               const CommandLine& command_line,
                                               const Session& session) {
  if (exporter.Settings().directory.empty())
    return nullptr;
  Session shown = session;
  ProperCaseUserName(shown);
  auto open_log =
      [path = command_line.log_file.empty() ? std::string(kActivityLogFile) : command_line.log_file,
       node = ActivityLogNode(session), caller = shown.UserName]() -> std::unique_ptr<ActivityLog> {
    if (path == "-")
      return nullptr;
    auto file = std::make_unique<ActivityFile>(path, nullptr);
    file->SetCaller(node, caller);
    return file;
  };
  return std::make_unique<ExportInBackground>(exporter, log, std::move(open_log));
}

// Why a call cannot start at all: nobody could be reached.
std::optional<std::string> StartRefusal(const CommandLine& command_line, const SessionRole& role) {
  if (role.local && (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)) {
    return "a local session needs a terminal on standard input and output; for a caller, give "
           "the drop file and name the caller's line (--stdio, --socket FD, --device PATH)";
  }
  if (command_line.line.kind == LineOptions::Kind::Socket &&
      !IsOpenStreamSocket(command_line.line.socket_fd)) {
    return "--socket " + std::to_string(command_line.line.socket_fd) +
           ": that descriptor is not an open stream socket";
  }
  return std::nullopt;
}

// The sysop's own terminal, or none: without it the door runs headless, nothing drawn and no
// sysop keys.
std::unique_ptr<SysopTerminal> OpenSysopTerminal(const CommandLine& command_line, int port,
                                                 TextScreen& screen,
                                                 const SysopTerminal::Options& options,
                                                 SysopNotes& notes) {
  if (!SysopTerminalAvailable(command_line.line, port))
    return nullptr;
  std::string reason;
  std::unique_ptr<SysopTerminal> terminal = SysopTerminal::Open(screen, options, &reason);
  if (!terminal)
    notes.Note("no sysop display: " + reason);
  return terminal;
}

// The activity log, naming the caller as the door will show them from the first event on;
// nothing for --log -.
std::unique_ptr<ActivityFile> OpenActivityLog(const CommandLine& command_line,
                                              const Session& session, SysopNotes& notes) {
  if (command_line.log_file == "-")
    return nullptr;
  auto log = std::make_unique<ActivityFile>(
      command_line.log_file.empty() ? kActivityLogFile : command_line.log_file,
      [&notes](std::string_view note) { notes.Note(note); });
  Session shown = session;
  ProperCaseUserName(shown);
  log->SetCaller(ActivityLogNode(session), shown.UserName);
  log->Note(DoorStartEvent(command_line, session));
  return log;
}

// The door for one caller: the one set of objects, each given the others it calls, in the
// order they are made.
class DoorGraph {
 public:
  DoorGraph(const CommandLine& command_line, const SessionRole& role, Session& session, int port,
            SysopNotes& notes);
  DoorGraph(const DoorGraph&) = delete;
  DoorGraph& operator=(const DoorGraph&) = delete;

  // The wall session, until one of the exits unwinds back here; the exit's status.
  int Run(const CommandLine& command_line, Session& session);

 private:
  LocalDisplay& OwnDisplay() {
    return terminal_ ? static_cast<LocalDisplay&>(*terminal_) : no_display_;
  }
  LocalKeyboard& OwnKeyboard() {
    return terminal_ ? static_cast<LocalKeyboard&>(*terminal_) : no_keyboard_;
  }
  // The sysop's watchers see what the door's own display shows and type on its keyboard.
  LocalDisplay& Display() {
    return publisher_ ? static_cast<LocalDisplay&>(watched_display_) : OwnDisplay();
  }
  LocalKeyboard& Keyboard() {
    return publisher_ ? static_cast<LocalKeyboard&>(watched_keyboard_) : OwnKeyboard();
  }
  ActivityLog& Log() { return log_file_ ? static_cast<ActivityLog&>(*log_file_) : no_log_; }
  ShellRunner& OwnShell() {
    return terminal_shell_ ? static_cast<ShellRunner&>(*terminal_shell_) : no_shell_;
  }
  ShellRunner& Shell() {
    return publisher_ ? static_cast<ShellRunner&>(watched_shell_) : OwnShell();
  }
  std::unique_ptr<TerminalShellRunner> MakeTerminalShell();
  void WireClock();
  void WireWatchStatus(const Session& session);

  // Read before the sysop's display takes the terminal, so a note about them can be read.
  SysopNotes& notes_;
  SystemUtcClock calendar_;
  const std::optional<ConfigReading> interbbs_ = ReadInterBbsConfig();
  const std::unique_ptr<SharedWallQueue> shared_wall_ =
      OpenSharedWallQueue(interbbs_, calendar_, notes_);
  // The walls' settings are read once, as the door starts.
  WallSettings settings_ = PrepareWalls(notes_);
  const WallExport exporter_{WebExportSettings(settings_, interbbs_)};

  SystemTickClock clock_;
  TextScreen screen_;
  std::unique_ptr<SerialKit> line_;
  const SysopTerminal::Options terminal_options_{};
  std::unique_ptr<SysopTerminal> terminal_;
  NoDisplay no_display_;
  NoKeyboard no_keyboard_;
  WatchServer watch_{screen_, notes_, clock_};
  const std::unique_ptr<WatchPublisher> publisher_;
  WatchedDisplay watched_display_{OwnDisplay(), watch_};
  WatchedKeyboard watched_keyboard_{OwnKeyboard(), watch_};

  NoActivityLog no_log_;
  const std::unique_ptr<ActivityFile> log_file_;
  const std::unique_ptr<WallChanges> wall_changes_;

  Door door_{*line_, screen_, Display(), Keyboard(), clock_};
  // The chat and the shell are wired before the door opens: a sysop key held at start-up is
  // served by the door-open routine.
  NoShellRunner no_shell_;
  const std::unique_ptr<TerminalShellRunner> terminal_shell_ = MakeTerminalShell();
  WatchedShellRunner watched_shell_{OwnShell(), watch_};
  ChatAndShell chat_and_shell_{door_.Output(),   door_.Input(), *line_,
                               Keyboard(),       clock_,        door_.Settings(),
                               door_.Messages(), door_.Clock(), Shell()};

  // The sysop's lists are read once, as the door starts.
  const WallGuard guard_ = WallGuard::Load();
  // Only a caller has marks of what they have seen: a local session is the sysop's.
  std::optional<CallerMarks> marks_;
  const WallSession* wall_now_ = nullptr;
};

DoorGraph::DoorGraph(const CommandLine& command_line, const SessionRole& role, Session& session,
                     int port, SysopNotes& notes)
    : notes_(notes),
      line_(MakeCallerLine(command_line.line)),
      terminal_(OpenSysopTerminal(command_line, port, screen_, terminal_options_, notes)),
      publisher_(PublishDoor(command_line, session, notes)),
      log_file_(OpenActivityLog(command_line, session, notes)),
      wall_changes_(ExportWallChanges(exporter_, Log(), command_line, session)) {
  if (!role.local)
    marks_.emplace(session.UserName);
  watch_.SetPublisher(publisher_.get());
  WireClock();
  door_.SetActivityLog(Log());
  door_.Input().SetSysopFunctions(&chat_and_shell_);
  WireWatchStatus(session);
}

std::unique_ptr<TerminalShellRunner> DoorGraph::MakeTerminalShell() {
  if (!terminal_)
    return nullptr;
  auto shell = std::make_unique<TerminalShellRunner>(*terminal_, terminal_options_);
  // A watcher that comes while the sysop is in the shell still gets the caller's screen.
  if (publisher_)
    shell->WhileWaiting([this] { watch_.ServeWhileAway(kShellServeMs); });
  return shell;
}

void DoorGraph::WireClock() {
  clock_.SetBeforeSleepHook([this] {
    if (terminal_)
      terminal_->Flush();
    watch_.Flush();
  });
  // A door in a pause (the endings after a hang-up, "Done") still answers its watchers.
  clock_.SetEachTickOfAPauseHook([this] { watch_.Service(); });
}

void DoorGraph::WireWatchStatus(const Session& session) {
  watch_.SetChatActive([this] { return door_.Settings()[DoorSetting::ChatActive] != 0; });
  watch_.SetStatusSource([this, &session] {
    WatchStatus status;
    status.node = std::max<int32_t>(TextToLong(session.NodeText), 0);
    status.caller = session.UserName;
    if (wall_now_ != nullptr)
      status.wall = wall_now_->CurrentWall().WallTitle();
    status.minutes_left = door_.Clock().PeekMinutesLeft();
    status.idle_seconds = door_.Input().CallerIdleSeconds();
    return status;
  });
}

int DoorGraph::Run(const CommandLine& command_line, Session& session) {
  try {
    door_.ConfigureDoor(session, command_line.door);
    Widgets widgets(door_.Output(), door_.Input());
    WallSession wall(door_.Output(), widgets, door_.Clock(), clock_, session.UserName, guard_,
                     Log(), shared_wall_.get(), wall_changes_.get(), std::move(settings_),
                     marks_ ? &*marks_ : nullptr);
    wall_now_ = &wall;
    wall.RunWallSession();
  } catch (const DoorExit& exit) {
    wall_now_ = nullptr;
    // The door's last screen goes to the watchers before they see it end.
    watch_.Flush();
    clock_.SetBeforeSleepHook(nullptr);
    clock_.SetEachTickOfAPauseHook(nullptr);
    return exit.exit_code;
  }
  ImpossiblePath("the wall session came back");
}

// The door for one caller: a call that can start gets the object graph, and runs.
int RunDoor(const CommandLine& command_line, const SessionRole& role, Session& session) {
  const int port = PortNumber(session.PortText);
  std::unique_ptr<SysopNotes> notes = MakeSysopNotes(command_line.line, role.local, port);
  // A session that cannot reach anybody ends at once, saying why, rather than sit silent
  // until the inactivity timeout.
  if (const std::optional<std::string> refusal = StartRefusal(command_line, role)) {
    notes->Note(*refusal);
    return 1;
  }
  DoorGraph door(command_line, role, session, port, *notes);
  return door.Run(command_line, session);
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
    return WatchDoor(command_line.watch_directory, command_line.watch_target,
                     command_line.watch_read_only, std::cerr);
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
