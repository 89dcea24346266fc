/*
 * Turns the program's arguments into a CommandLine and carries out the modes that need no session:
 * help, version and the check of a drop file. RunStartupCommand is the entry: it hands the
 * arguments to a Parser, which walks them once, looks each option up in a table to learn whether
 * it takes a value, and then stores its effect. Options may come in different orders, but all must
 * precede the drop file, and the first error ends the parse with one message. For the other modes
 * the caller gets kContinueStartup and goes on with the filled CommandLine.
 */
#include "door/command_line.h"

#include <charconv>
#include <optional>
#include <vector>

#include "door/caller_line_choice.h"
#include "door/check_listing.h"
#include "door/door_config.h"
#include "door/drop_file.h"
#include "door/import_drop_file.h"

namespace scribble {
namespace {

enum class Takes { Nothing, Value, OptionalValue };

// Every option, what it takes, and what is missing when a needed value is not given.
struct OptionRow {
  // Without the leading dashes, which TakeOption strips before the lookup.
  std::string_view name;
  Takes takes;
  // Completes the sentence "option --NAME needs ..."; it is empty where no value is ever demanded.
  std::string_view value_needed;
};
// The table decides only whether an option is known and how its value is gathered; its effect is
// in Parser::Apply. A row added here without a branch there would be accepted and do nothing.
constexpr OptionRow kOptions[] = {
    {"stdio", Takes::Nothing, ""},
    {"socket", Takes::Value, "the number of the caller's socket"},
    {"serial", Takes::Nothing, ""},
    {"device", Takes::Value, "the path of a serial device"},
    {"telnet", Takes::Nothing, ""},
    {"utf8", Takes::Nothing, ""},
    {"utf8-input", Takes::Nothing, ""},
    {"idle-timeout", Takes::Value, "a number of seconds"},
    {"local-minutes", Takes::Value, "a number of minutes"},
    {"emulation", Takes::Value, "plain, ansi or avatar"},
    {"log", Takes::Value, "the path of the activity log, or - for none"},
    {"check", Takes::Value, "the path of a drop file"},
    {"render", Takes::OptionalValue, ""},
    {"watch", Takes::OptionalValue, ""},
    {"dir", Takes::Value, "the door's directory"},
    {"read-only", Takes::Nothing, ""},
    {"watch-group", Takes::Value, "the name of a group"},
    {"watch-read-only-group", Takes::Value, "the name of a group"},
    {"no-watch", Takes::Nothing, ""},
    {"help", Takes::Nothing, ""},
    {"version", Takes::Nothing, ""},
};

// Returns a pointer into the static table, or null for an unknown name. Names must match in full
// and in case; abbreviations are not accepted.
const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Reads a non-negative decimal int. The digit test comes first because from_chars would take a
// minus sign; from_chars then refuses what does not fit an int, such as 99999999999. On failure fd
// keeps its value.
bool ParseDescriptor(std::string_view text, int& fd) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), fd);
  return status == std::errc() && end == text.data() + text.size();
}

// The names --emulation takes, and the emulation text each stands for.
struct EmulationName {
  std::string_view name;
  std::string_view emulation_text;
};
// The texts are the numbers ConsoleState::Emulation uses: 0 plain, 1 ANSI, 2 AVATAR.
constexpr EmulationName kEmulationNames[] = {
    {"plain", "0"},
    {"ansi", "1"},
    {"avatar", "2"},
};

// A setting's number: decimal digits only, within [minimum, kMaxSettingValue].
bool ParseSetting(std::string_view text, int minimum, int16_t& setting) {
  int value = 0;
  if (!ParseDescriptor(text, value) || value < minimum || value > kMaxSettingValue) {
    return false;
  }
  // Written only after the range test, so the narrowing loses nothing and a refused value leaves
  // the setting as it was.
  setting = static_cast<int16_t>(value);
  return true;
}

// Parses one command line; the pieces of state the options share live here.
class Parser {
 public:
  // Keeps references and views, so the arguments must outlive the parser. A parser serves for one
  // Parse: the flags for a path, mode or line already taken are not reset.
  Parser(std::span<const std::string_view> args, CommandLine& parsed, std::string& error)
      : args_(args), parsed_(parsed), error_(error) {}

  bool Parse() {
    // Starts from the defaults, so nothing of an earlier parse survives. After a failure the
    // result may be partly filled and should not be used.
    parsed_ = CommandLine{};
    bool options_ended = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string_view arg = args_[i_];
      // An empty argument and a lone "-" are too short to be options and count as paths, as does
      // everything after "--".
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        if (!TakePath(arg)) {
          return false;
        }
      } else if (path_taken_) {
        // This is tested before "--", so "--" after the drop file is refused too.
        return Fail("option " + Quoted(arg) + " after the drop file (options come before it)");
      } else if (arg == "--") {
        options_ended = true;
      } else if (!TakeOption(arg)) {
        return false;
      } else if (parsed_.mode == CommandLine::Mode::Help ||
                 parsed_.mode == CommandLine::Mode::Version) {
        // Help and version win at once and what follows is not looked at: "--help --bogus"
        // succeeds, while "--bogus --help" fails at its first argument.
        return true;
      }
    }
    return true;
  }

 private:
  // Always returns false, so that a caller can record the message and give up in one return
  // statement.
  bool Fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  bool TakePath(std::string_view arg) {
    if (path_taken_) {
      return Fail("unexpected argument " + Quoted(arg) +
                  " after the drop file (options come before it)");
    }
    // Check, render and watch take their operand as the option's value, so a further bare argument
    // has no meaning: in "--check A B" the B is refused.
    if (parsed_.mode != CommandLine::Mode::Session) {
      return Fail("unexpected argument " + Quoted(arg));
    }
    parsed_.drop_file = std::string(arg);
    path_taken_ = true;
    return true;
  }

  bool TakeOption(std::string_view arg) {
    // The dashes are stripped here, but a name after a single dash is never looked up: "-help" is
    // an unknown option.
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> value;
    // Splits at the first equals sign only, so "--log=a=b" sets the log to "a=b". With "--log="
    // the value is present but empty, which is not the same as no value.
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionRow* option = arg.starts_with("--") ? FindOption(name) : nullptr;
    if (option == nullptr) {
      return Fail("unknown option " + Quoted(arg));
    }
    switch (option->takes) {
      case Takes::Nothing:
        // Even an empty value counts, so "--stdio=" is refused.
        if (value) {
          return Fail("option --" + std::string(name) + " takes no argument");
        }
        break;
      case Takes::Value:
        if (!value && i_ + 1 < args_.size()) {
          // Moves Parse's own index, so the loop does not meet the value again as an argument. The
          // next argument is taken whatever it looks like: "--log --check" logs to a file named
          // "--check".
          value = args_[++i_];
        }
        // An empty drop-file path is refused as a file that is not there, as in a session.
        if (!value || (value->empty() && name != "check")) {
          return Fail("option --" + std::string(name) + " needs " +
                      std::string(option->value_needed));
        }
        break;
      case Takes::OptionalValue:
        // An argument that starts with two dashes is left for the loop as the next option, so
        // "--watch --read-only" has no target. A lone "-" is taken. A value that itself begins
        // with two dashes must be given with an equals sign.
        if (!value && i_ + 1 < args_.size() && !args_[i_ + 1].starts_with("--")) {
          value = args_[++i_];
        }
        break;
    }
    return Apply(name, value);
  }

  // Relies on TakeOption having gathered the value: branches for Takes::Value options dereference
  // it without a test, and only those for Takes::OptionalValue must test it first. Changing a
  // row's kind in kOptions therefore means changing its branch here.
  bool Apply(std::string_view name, std::optional<std::string_view> value) {
    using Kind = LineOptions::Kind;
    using Mode = CommandLine::Mode;
    if (name == "help") {
      parsed_.mode = Mode::Help;
    } else if (name == "version") {
      parsed_.mode = Mode::Version;
    } else if (name == "stdio") {
      return NameLine(name, Kind::Stdio);
    } else if (name == "serial") {
      return NameLine(name, Kind::SerialPort);
    } else if (name == "socket") {
      if (!ParseDescriptor(*value, parsed_.line.socket_fd)) {
        return Fail("option --socket needs the number of the caller's socket, not " +
                    Quoted(*value));
      }
      return NameLine(name, Kind::Socket);
    } else if (name == "device") {
      parsed_.line.device_path = std::string(*value);
      return NameLine(name, Kind::Device);
    } else if (name == "telnet") {
      parsed_.line.telnet = true;
    } else if (name == "utf8") {
      parsed_.line.utf8 = true;
      // Both UTF-8 options run the same test after setting their flag, so the conflict is found
      // whichever comes first.
      return Utf8OptionsAgree();
    } else if (name == "utf8-input") {
      parsed_.line.utf8_input = true;
      return Utf8OptionsAgree();
    } else if (name == "idle-timeout") {
      return TakeSetting(name, *value, kMinIdleTimeoutSecs, parsed_.door.idle_timeout_secs);
    } else if (name == "local-minutes") {
      return TakeSetting(name, *value, kMinLocalMinutes, parsed_.door.local_minutes);
    } else if (name == "emulation") {
      return TakeEmulation(*value);
    } else if (name == "log") {
      parsed_.log_file = std::string(*value);
    } else if (name == "check") {
      // Shares the field with a session's drop file. The two cannot clash: once the mode is Check
      // a path is refused, and after a path no option is accepted.
      parsed_.drop_file = std::string(*value);
      return NameMode(name, Mode::Check);
    } else if (name == "render") {
      // "-" is standard input, as for other Linux tools.
      if (value && *value != "-") {
        parsed_.render_file = std::string(*value);
      }
      return NameMode(name, Mode::Render);
    } else if (name == "watch") {
      if (value)
        parsed_.watch_target = std::string(*value);
      return NameMode(name, Mode::Watch);
    } else if (name == "dir") {
      parsed_.watch_directory = std::string(*value);
    } else if (name == "read-only") {
      parsed_.watch_read_only = true;
    } else if (name == "watch-group") {
      parsed_.watch_group = std::string(*value);
    } else if (name == "watch-read-only-group") {
      parsed_.watch_read_only_group = std::string(*value);
    } else if (name == "no-watch") {
      parsed_.publish_watch = false;
    }
    return true;
  }

  // Parses a bounded number and, on failure, builds the message from the option's row. FindOption
  // cannot return null here, because the name was found in the table before Apply ran. For
  // example, "--local-minutes 0" reports "a number of minutes from 1 to 32767, not '0'".
  bool TakeSetting(std::string_view option, std::string_view value, int minimum, int16_t& setting) {
    if (!ParseSetting(value, minimum, setting)) {
      return Fail("option --" + std::string(option) + " needs " +
                  std::string(FindOption(option)->value_needed) + " from " +
                  std::to_string(minimum) + " to " + std::to_string(kMaxSettingValue) + ", not " +
                  Quoted(value));
    }
    return true;
  }

  bool Utf8OptionsAgree() {
    if (parsed_.line.utf8 && parsed_.line.utf8_input) {
      return Fail(
          "--utf8-input cannot be combined with --utf8, which converts what the caller "
          "types already");
    }
    return true;
  }

  // Matches the name exactly and stores the text it stands for, so "avatar" is kept as "2". A new
  // name must also be added to the message below and to the wording in kOptions.
  bool TakeEmulation(std::string_view value) {
    for (const EmulationName& emulation : kEmulationNames) {
      if (value == emulation.name) {
        parsed_.door.emulation_text = std::string(emulation.emulation_text);
        return true;
      }
    }
    return Fail("option --emulation needs plain, ansi or avatar, not " + Quoted(value));
  }

  // Records which option chose the caller's line and allows only one to do so. Repeating the same
  // option is refused as well. For a socket or device the value is already stored when this runs,
  // which does not matter since a refusal ends the parse.
  bool NameLine(std::string_view option, LineOptions::Kind kind) {
    if (!line_named_by_.empty()) {
      return Fail("--" + std::string(option) + ": the caller's line is already named by --" +
                  std::string(line_named_by_));
    }
    line_named_by_ = option;
    parsed_.line.kind = kind;
    // Marks the line as the command line's choice, which wins over the drop file and makes the
    // session a caller's.
    parsed_.line.named_on_command_line = true;
    return true;
  }

  // Lets one of check, render and watch set the mode, once. Help and version set it directly
  // instead, so "--check FILE --help" shows the help.
  bool NameMode(std::string_view option, CommandLine::Mode mode) {
    if (mode_named_) {
      return Fail("--" + std::string(option) +
                  " cannot be combined with --check, --render or --watch");
    }
    mode_named_ = true;
    parsed_.mode = mode;
    return true;
  }

  std::span<const std::string_view> args_;
  CommandLine& parsed_;
  std::string& error_;
  // Index of the argument being read, shared by Parse and TakeOption, which advances it past a
  // value it consumes.
  size_t i_ = 0;
  bool path_taken_ = false;
  bool mode_named_ = false;
  // Name of the option that chose the line, for the message about a second one; empty while none
  // has. It is a view into the arguments.
  std::string_view line_named_by_;
};

}  // namespace

// Returns false with the message in error, which has no program name or line end; on success error
// is left untouched.
bool ParseCommandLine(std::span<const std::string_view> args, CommandLine& parsed,
                      std::string& error) {
  return Parser(args, parsed, error).Parse();
}

// The limits, defaults and exit statuses are plain text here, not taken from the constants, so a
// change to one of those must be repeated in this text.
std::string UsageText() {
  return "Usage: scribbler [options] [DROPFILE]\n"
         "Scribbleboard " +
         std::string(kDoorVersion) +
         ", a graffiti wall door. The BBS starts it with the path of\n"
         "the drop file it writes for the caller (DORINFOx.DEF, DOOR.SYS, INFO.BBS,\n"
         "CALLINFO.BBS, SFDOORS.DAT, CHAIN.TXT, PCBOARD.SYS, DOBBS.BAT or DOOR32.SYS);\n"
         "without one the door runs a local session for the sysop. Options come before\n"
         "DROPFILE.\n"
         "\n"
         "The caller's line; when an option names it, the session is always a caller's.\n"
         "Without one, a drop file whose port reads 0 (COM0) means a local session:\n"
         "  --stdio           standard input and output (the default, unless a DOOR32.SYS\n"
         "                    gives the number of an open socket for a telnet caller)\n"
         "  --socket FD       the connected socket FD that the BBS passes on\n"
         "  --serial          /dev/ttyS<N-1> for the drop file's COM port N\n"
         "  --device PATH     the serial device PATH\n"
         "  --telnet          the line speaks telnet: the door negotiates and filters it\n"
         "  --utf8            the caller's terminal speaks UTF-8, not CP437: the door\n"
         "                    converts what it sends and what the caller types\n"
         "  --utf8-input      the caller types UTF-8 but is sent CP437 (the BBS converts\n"
         "                    it): the door takes each UTF-8 character typed as CP437\n"
         "\n"
         "Settings:\n"
         "  --emulation TYPE  plain, ansi or avatar: the caller's terminal, over what the\n"
         "                    drop file says (DORINFOx.DEF's 2, meant as ANSI by some\n"
         "                    BBSes, is AVATAR)\n"
         "  --idle-timeout SECONDS\n"
         "                    hang up on a caller who types nothing for SECONDS seconds\n"
         "                    (30 to 32767; 120 by default)\n"
         "  --local-minutes N\n"
         "                    the minutes of a local session run without a drop file\n"
         "                    (1 to 32767; 20 by default)\n"
         "\n"
         "Watching (each running door listens on a socket in .watch/ for the sysop):\n"
         "  --watch-group GROUP\n"
         "                    the members of GROUP may watch too, not only this user\n"
         "                    and root\n"
         "  --watch-read-only-group GROUP\n"
         "                    the members of GROUP may watch read-only, also when they\n"
         "                    are in the --watch-group\n"
         "  --no-watch        do not publish the door for watching\n"
         "\n"
         "  --log FILE        the activity log: one line for each event of the call\n"
         "                    (SCRIBBLE.LOG in the door's directory by default; - for\n"
         "                    none)\n"
         "\n"
         "Other uses:\n"
         "  --check DROPFILE  show what the door reads from DROPFILE, then exit\n"
         "  --render [FILE]   show FILE (standard input when absent) as the sysop's screen\n"
         "                    shows it, then exit\n"
         "  --watch [NODE|PID]\n"
         "                    list the doors running in the door's directory, or watch\n"
         "                    one: its screen live, and this terminal its local keyboard\n"
         "                    (Alt-D detaches)\n"
         "  --read-only       with --watch NODE|PID: watch without sending the door a key\n"
         "  --dir DIR         the door's directory for --watch (default: the current one)\n"
         "  --help            show this help, then exit\n"
         "  --version         show the version, then exit\n"
         "\n"
         "Exit status: 0 however the call ends, also when the drop file is refused;\n"
         "2 for a wrong command line; 1 when --render cannot read FILE, when --watch\n"
         "finds no door to list or watch, and when the door cannot start: a local\n"
         "session without a terminal, or a --socket FD that is not an open socket.\n";
}

std::string VersionText() {
  return "scribbler (Scribbleboard) " + std::string(kDoorVersion) + "\n";
}

// Returns the process's exit status when the command is finished, or kContinueStartup when the
// caller must go on with the mode in parsed.
int RunStartupCommand(int argc, char** argv, std::ostream& out, std::ostream& err,
                      CommandLine& parsed) {
  std::vector<std::string_view> args;
  // Starts at 1 to skip the program's name. The views point into argv, and what the parser keeps
  // in its result is copied into strings.
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  std::string error;
  if (!ParseCommandLine(args, parsed, error)) {
    err << "scribbler: " << error << "; try 'scribbler --help'\n";
    return 2;
  }
  switch (parsed.mode) {
    case CommandLine::Mode::Help:
      out << UsageText();
      return 0;
    case CommandLine::Mode::Version:
      out << VersionText();
      return 0;
    case CommandLine::Mode::Check: {
      DropFileImport imported = ReadDropFileArgument(parsed.drop_file);
      if (!imported.refusal.empty()) {
        // A refused drop file is an answer to the check, not a failure: the reason goes to
        // standard output's stream and the status is 0.
        out << imported.refusal << '\n';
        return 0;
      }
      // The options and the name's capitals are applied before the listing is printed, so it shows
      // the session after both, not the raw file.
      ApplyDoorOptions(parsed.door, imported.session);
      ProperCaseUserName(imported.session);
      out << CheckListing(imported.session);
      // Chosen from the session as adjusted above, with the port text still as listed.
      const SessionRole role = ChooseSessionRole(parsed, imported.session);
      out << "Session: " << role.reason << '\n';
      if (!role.local) {
        // This follows the listing on purpose of order: it may replace the port text of a caller
        // whose drop file said port 0, and the listing should show the text from before that. It
        // precedes the choice of line, which then works on the session as corrected. A local
        // session has no caller's line, so none is printed.
        ApplySessionRole(role, imported.session);
        out << "Line: "
            << DescribeCallerLine(ChooseCallerLine(parsed, imported.session), imported.session)
            << '\n';
      }
      return 0;
    }
    // These modes need more than the parsed options, so nothing is printed and the caller carries
    // on.
    case CommandLine::Mode::Session:
    case CommandLine::Mode::Render:
    case CommandLine::Mode::Watch:
      break;
  }
  return kContinueStartup;
}

}  // namespace scribble
