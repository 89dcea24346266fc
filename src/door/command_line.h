#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "door/door_config.h"
#include "link/line_options.h"

namespace scribble {

// `scribbler [options] [DROPFILE]`, as parsed.
struct CommandLine {
  enum class Mode {
    Session,  // run the door for the caller of drop_file (a local session when there is none)
    Check,    // --check: show what the door reads from drop_file
    Render,   // --render: show render_file (standard input when empty) as the sysop sees it
    Help,
    Version,
    Watch,  // --watch: list the doors running in watch_directory, or watch watch_target
  };
  Mode mode = Mode::Session;
  LineOptions line;
  DoorOptions door;
  // The drop-file argument as given; none at all only when the command line has no path.
  std::optional<std::string> drop_file;
  std::string render_file;
  // Watching: the door to watch (a node or pid; empty lists them) and the doors' directory;
  // --read-only sends the door no key.
  std::string watch_target;
  std::string watch_directory = ".";
  bool watch_read_only = false;
  // Publishing: --no-watch turns it off; --watch-group lets one group's members watch too,
  // --watch-read-only-group another's (or the same's) read-only.
  bool publish_watch = true;
  std::string watch_group;
  std::string watch_read_only_group;
  // --log FILE: the activity log; "-" for none, empty for the door directory's own.
  std::string log_file;
};

// The ranges of the settings' values. The warning comes 30 seconds before the inactivity
// hang-up, so a shorter timeout would warn of more time than is left.
inline constexpr int kMinIdleTimeoutSecs = 30;
inline constexpr int kMinLocalMinutes = 1;
inline constexpr int kMaxSettingValue = 32767;

// Parses the arguments after the program name. False with a one-line `error` for a wrong
// option, a missing option argument, a setting out of its range, or an argument where none
// belongs.
bool ParseCommandLine(std::span<const std::string_view> args, CommandLine& parsed,
                      std::string& error);

std::string UsageText();
std::string VersionText();

// RunStartupCommand's answer when main is to go on: with the door session, or with the
// render, as `parsed.mode` says.
inline constexpr int kContinueStartup = -1;

// The whole command line up to the door session: --help and --version print to `out`;
// --check prints what the door reads from the drop file (or the same refusal a session
// gives) to `out`; a bad command line gets one usage line on `err`. Each of these returns
// its exit code (0, or 2 for a bad command line). Otherwise returns kContinueStartup with
// the options in `parsed`.
int RunStartupCommand(int argc, char** argv, std::ostream& out, std::ostream& err,
                      CommandLine& parsed);

}  // namespace scribble
