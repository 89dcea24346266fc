#include "door/command_line.h"

#include <charconv>
#include <climits>
#include <optional>
#include <vector>

#include "door/check_listing.h"
#include "door/door_config.h"
#include "door/import_drop_file.h"

namespace scribble {
namespace {

struct LineOption {
  std::string_view name;
  LineOptions::Kind kind;
};

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// An option's value: given with "=" or as the next argument.
std::optional<std::string_view> TakeValue(std::span<const std::string_view> args, size_t& i,
                                          std::optional<std::string_view> inline_value) {
  if (inline_value) {
    return inline_value;
  }
  if (i + 1 < args.size()) {
    return args[++i];
  }
  return std::nullopt;
}

bool ParseDescriptor(std::string_view text, int& fd) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), fd);
  return status == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseCommandLine(std::span<const std::string_view> args, CommandLine& parsed,
                      std::string& error) {
  parsed = CommandLine{};
  std::string_view line_named_by;
  bool mode_named = false;
  bool path_taken = false;

  auto name_line = [&](std::string_view option, LineOptions::Kind kind) {
    if (!line_named_by.empty()) {
      error = "--" + std::string(option) + ": the caller's line is already named by --" +
              std::string(line_named_by);
      return false;
    }
    line_named_by = option;
    parsed.line.kind = kind;
    parsed.line.named_on_command_line = true;
    return true;
  };
  auto name_mode = [&](std::string_view option, CommandLine::Mode mode) {
    if (mode_named) {
      error = "--" + std::string(option) + " cannot be combined with --check or --render";
      return false;
    }
    mode_named = true;
    parsed.mode = mode;
    return true;
  };

  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (path_taken || parsed.mode != CommandLine::Mode::Session) {
        error = "unexpected argument " + Quoted(arg) +
                (path_taken ? " after the drop file (options come before it)" : "");
        return false;
      }
      parsed.drop_file = std::string(arg);
      path_taken = true;
      continue;
    }
    if (path_taken) {
      error = "option " + Quoted(arg) + " after the drop file (options come before it)";
      return false;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      error = "unknown option " + Quoted(arg);
      return false;
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> inline_value;
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const bool takes_value = name == "socket" || name == "device" || name == "check";
    if (inline_value && !takes_value && name != "render") {
      error = "option --" + std::string(name) + " takes no argument";
      return false;
    }

    if (name == "help" || name == "version") {
      parsed.mode = name == "help" ? CommandLine::Mode::Help : CommandLine::Mode::Version;
      return true;
    }
    if (name == "stdio" || name == "serial") {
      if (!name_line(name,
                     name == "stdio" ? LineOptions::Kind::Stdio : LineOptions::Kind::SerialPort)) {
        return false;
      }
    } else if (name == "telnet") {
      parsed.line.telnet = true;
    } else if (takes_value) {
      const std::optional<std::string_view> value = TakeValue(args, i, inline_value);
      // An empty drop-file path is a local session, as it is without --check.
      if (!value || (value->empty() && name != "check")) {
        error = "option --" + std::string(name) +
                (name == "socket"   ? " needs the number of the caller's socket"
                 : name == "device" ? " needs the path of a serial device"
                                    : " needs the path of a drop file");
        return false;
      }
      if (name == "socket") {
        if (!ParseDescriptor(*value, parsed.line.socket_fd)) {
          error = "option --socket needs the number of the caller's socket, not " + Quoted(*value);
          return false;
        }
        if (!name_line(name, LineOptions::Kind::Socket)) {
          return false;
        }
      } else if (name == "device") {
        parsed.line.device_path = std::string(*value);
        if (!name_line(name, LineOptions::Kind::Device)) {
          return false;
        }
      } else {
        if (!name_mode(name, CommandLine::Mode::Check)) {
          return false;
        }
        parsed.drop_file = std::string(*value);
      }
    } else if (name == "render") {
      if (!name_mode(name, CommandLine::Mode::Render)) {
        return false;
      }
      std::optional<std::string_view> file = inline_value;
      if (!file && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        file = args[++i];
      }
      // "-" is standard input, as for other Linux tools.
      if (file && *file != "-") {
        parsed.render_file = std::string(*file);
      }
    } else {
      error = "unknown option " + Quoted(arg);
      return false;
    }
  }
  return true;
}

std::string UsageText() {
  return "Usage: scribbler [options] [DROPFILE]\n"
         "Scribbleboard " +
         std::string(kDoorVersion) +
         ", a graffiti wall door. The BBS starts it with the path of the drop file\n"
         "it writes for the caller (DORINFOx.DEF, DOOR.SYS, INFO.BBS, CALLINFO.BBS,\n"
         "SFDOORS.DAT, CHAIN.TXT, PCBOARD.SYS or DOBBS.BAT); without one the door runs a\n"
         "local session for the sysop. Options come before DROPFILE.\n"
         "\n"
         "The caller's line (a drop file's port 0 always means a local session):\n"
         "  --stdio           standard input and output (the default)\n"
         "  --socket FD       the connected socket FD that the BBS passes on\n"
         "  --serial          /dev/ttyS<N-1> for the drop file's COM port N\n"
         "  --device PATH     the serial device PATH\n"
         "  --telnet          the line speaks telnet: the door negotiates and filters it\n"
         "\n"
         "Other uses:\n"
         "  --check DROPFILE  show what the door reads from DROPFILE, then exit\n"
         "  --render [FILE]   show FILE (standard input when absent) as the sysop's screen\n"
         "                    shows it, then exit\n"
         "  --help            show this help, then exit\n"
         "  --version         show the version, then exit\n"
         "\n"
         "Exit status: 0 however the call ends, also when the drop file is refused;\n"
         "2 for a wrong command line; 1 when --render cannot read FILE.\n";
}

std::string VersionText() {
  return "scribbler (Scribbleboard) " + std::string(kDoorVersion) + "\n";
}

int RunStartupCommand(int argc, char** argv, std::ostream& out, std::ostream& err,
                      CommandLine& parsed) {
  std::vector<std::string_view> args;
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
        out << imported.refusal << '\n';
        return 0;
      }
      ProperCaseUserName(imported.session);
      out << CheckListing(imported.session);
      return 0;
    }
    case CommandLine::Mode::Session:
    case CommandLine::Mode::Render:
      break;
  }
  return kContinueStartup;
}

}  // namespace scribble
