/*
 * Feeds lists of arguments to ParseCommandLine and compares the filled CommandLine, or the error
 * text, with what a table row expects. The parser tests go through Parse and see the arguments
 * without a program name. The startup tests go through RunWith, which puts a name in front, builds
 * a real argv and collects both output streams along with the returned code. Each run gets a fresh
 * CommandLine and error string, so a value left over from one row cannot make the next one pass.
 */
#include "door/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace scribble {
namespace {

using Kind = LineOptions::Kind;
using Mode = CommandLine::Mode;

// Taking the vector by value lets a test write a braced list at the call. The views it holds point
// at string literals, which outlive the parse.
bool Parse(std::vector<std::string_view> args, CommandLine& parsed, std::string& error) {
  return ParseCommandLine(args, parsed, error);
}

// The rows also fix where options end. After "--" the text "--odd name" is a drop file, and so is
// a lone "-". "--help" succeeds although an unknown option follows it, while "--stdio --version"
// still records the line that was named first.
TEST(CommandLineTest, OptionsBeforeTheDropFile) {
  const struct {
    std::vector<std::string_view> args;
    Mode mode;
    Kind kind;
    // Tells a line chosen by an option from the default one: no arguments and "--stdio" both give
    // Kind::Stdio, but only the second sets this.
    bool named;
    // -1 stands for no socket, since 0 is a descriptor a caller may name, as "--socket=0" does.
    int fd;
    std::string device;
    bool telnet;
    // nullopt means no drop file was given; an empty string means an empty argument was. The rows
    // {} and {""} differ in nothing else.
    std::optional<std::string> drop_file;
    // Empty for a bare "--render" and for "--render -" alike, so the two forms ask for the same
    // thing.
    std::string render_file;
  } cases[] = {
      {{}, Mode::Session, Kind::Stdio, false, -1, "", false, std::nullopt, ""},
      {{"/sbbs/node1/door.sys"},
       Mode::Session,
       Kind::Stdio,
       false,
       -1,
       "",
       false,
       "/sbbs/node1/door.sys",
       ""},
      {{"--stdio", "--telnet", "DOOR.SYS"},
       Mode::Session,
       Kind::Stdio,
       true,
       -1,
       "",
       true,
       "DOOR.SYS",
       ""},
      {{"--telnet", "DOOR.SYS"}, Mode::Session, Kind::Stdio, false, -1, "", true, "DOOR.SYS", ""},
      {{"--socket", "5", "--telnet", "chain.txt"},
       Mode::Session,
       Kind::Socket,
       true,
       5,
       "",
       true,
       "chain.txt",
       ""},
      {{"--socket=0", "x"}, Mode::Session, Kind::Socket, true, 0, "", false, "x", ""},
      {{"--serial", "DORINFO1.DEF"},
       Mode::Session,
       Kind::SerialPort,
       true,
       -1,
       "",
       false,
       "DORINFO1.DEF",
       ""},
      {{"--device", "/dev/ttyUSB0", "d"},
       Mode::Session,
       Kind::Device,
       true,
       -1,
       "/dev/ttyUSB0",
       false,
       "d",
       ""},
      {{"--device=/dev/ttyS1"},
       Mode::Session,
       Kind::Device,
       true,
       -1,
       "/dev/ttyS1",
       false,
       std::nullopt,
       ""},
      {{"--", "--odd name"}, Mode::Session, Kind::Stdio, false, -1, "", false, "--odd name", ""},
      {{"-"}, Mode::Session, Kind::Stdio, false, -1, "", false, "-", ""},
      {{""}, Mode::Session, Kind::Stdio, false, -1, "", false, "", ""},
      {{"--check", "/bbs/door.sys"},
       Mode::Check,
       Kind::Stdio,
       false,
       -1,
       "",
       false,
       "/bbs/door.sys",
       ""},
      {{"--check", ""}, Mode::Check, Kind::Stdio, false, -1, "", false, "", ""},
      {{"--socket", "3", "--check=DOOR.SYS"},
       Mode::Check,
       Kind::Socket,
       true,
       3,
       "",
       false,
       "DOOR.SYS",
       ""},
      {{"--render"}, Mode::Render, Kind::Stdio, false, -1, "", false, std::nullopt, ""},
      {{"--render", "art.ans"},
       Mode::Render,
       Kind::Stdio,
       false,
       -1,
       "",
       false,
       std::nullopt,
       "art.ans"},
      {{"--render", "-"}, Mode::Render, Kind::Stdio, false, -1, "", false, std::nullopt, ""},
      {{"--render=art.ans"},
       Mode::Render,
       Kind::Stdio,
       false,
       -1,
       "",
       false,
       std::nullopt,
       "art.ans"},
      {{"--help", "--no-such"}, Mode::Help, Kind::Stdio, false, -1, "", false, std::nullopt, ""},
      {{"--stdio", "--version"}, Mode::Version, Kind::Stdio, true, -1, "", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (std::string_view arg : c.args) {
      joined += std::string(arg) + " ";
    }
    // Names the row in a failure message, since the checks below share their line numbers across
    // the whole table.
    SCOPED_TRACE(joined);
    CommandLine parsed;
    std::string error;
    // A failed parse ends the whole test here, so the later rows do not run and the fields of a
    // half-filled result are not compared.
    ASSERT_TRUE(Parse(c.args, parsed, error)) << error;
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.line.kind, c.kind);
    EXPECT_EQ(parsed.line.named_on_command_line, c.named);
    EXPECT_EQ(parsed.line.socket_fd, c.fd);
    EXPECT_EQ(parsed.line.device_path, c.device);
    EXPECT_EQ(parsed.line.telnet, c.telnet);
    EXPECT_EQ(parsed.drop_file, c.drop_file);
    EXPECT_EQ(parsed.render_file, c.render_file);
    // Success must leave the error text untouched, not just return true.
    EXPECT_EQ(error, "");
  }
}

// Asking for UTF-8 must not count as choosing a line: with "--utf8" alone the kind stays Stdio and
// named stays false, just as without it. A line option beside it, on either side, still takes
// effect.
TEST(CommandLineTest, Utf8IsAnOptionOfTheLineThatNamesNoLine) {
  const struct {
    std::vector<std::string_view> args;
    bool utf8;
    Kind kind;
    bool named;
  } cases[] = {
      {{"DOOR32.SYS"}, false, Kind::Stdio, false},
      {{"--utf8", "DOOR32.SYS"}, true, Kind::Stdio, false},
      {{"--socket", "5", "--utf8", "--telnet", "door.sys"}, true, Kind::Socket, true},
      {{"--utf8", "--stdio"}, true, Kind::Stdio, true},
      {{"--utf8", "--check", "door32.sys"}, true, Kind::Stdio, false},
  };
  for (const auto& c : cases) {
    CommandLine parsed;
    std::string error;
    ASSERT_TRUE(Parse(c.args, parsed, error)) << error;
    EXPECT_EQ(parsed.line.utf8, c.utf8);
    // The two UTF-8 flags are separate, and "--utf8" must not switch on the input one as well;
    // giving both options is an error, checked in WrongCommandLines.
    EXPECT_FALSE(parsed.line.utf8_input);
    EXPECT_EQ(parsed.line.kind, c.kind);
    EXPECT_EQ(parsed.line.named_on_command_line, c.named);
  }
}

// The reverse of the check above: "--utf8-input" sets its own flag and leaves utf8 off.
TEST(CommandLineTest, Utf8InputIsAnOptionOfTheLine) {
  CommandLine parsed;
  std::string error;
  ASSERT_TRUE(Parse({"--utf8-input", "--stdio", "DOOR32.SYS"}, parsed, error)) << error;
  EXPECT_TRUE(parsed.line.utf8_input);
  EXPECT_FALSE(parsed.line.utf8);
  EXPECT_EQ(parsed.line.kind, Kind::Stdio);
}

// Holds the defaults, 120 seconds and 20 minutes, and the ends of both ranges: 30 to 32767 seconds
// and 1 to 32767 minutes. The values just outside, such as 29, 32768 and 0, are refused in
// WrongCommandLines.
TEST(CommandLineTest, SettingsTheSysopMaySet) {
  const struct {
    std::vector<std::string_view> args;
    int idle_timeout_secs;
    int local_minutes;
  } cases[] = {
      {{"DOOR.SYS"}, 120, 20},
      {{"--idle-timeout", "300", "DOOR.SYS"}, 300, 20},
      {{"--idle-timeout=30", "--local-minutes", "1"}, 30, 1},
      {{"--local-minutes=32767", "--idle-timeout", "32767"}, 32767, 32767},
      {{"--local-minutes", "90", "--check", "DOOR.SYS"}, 120, 90},
  };
  for (const auto& c : cases) {
    CommandLine parsed;
    std::string error;
    ASSERT_TRUE(Parse(c.args, parsed, error)) << error;
    // Both settings are checked in every row, so setting one must leave the other at its default:
    // "--local-minutes 90" still gives 120 seconds.
    EXPECT_EQ(parsed.door.idle_timeout_secs, c.idle_timeout_secs);
    EXPECT_EQ(parsed.door.local_minutes, c.local_minutes);
  }
}

// The words plain, ansi and avatar become the digits "0", "1" and "2", kept as text in the form a
// Session's EmulationText has. Without the option the text stays empty, which keeps "nothing asked
// for" apart from plain.
TEST(CommandLineTest, EmulationOverTheDropFile) {
  const struct {
    std::vector<std::string_view> args;
    std::string emulation_text;
  } cases[] = {
      {{"DORINFO1.DEF"}, ""},
      {{"--emulation", "plain", "DORINFO1.DEF"}, "0"},
      {{"--emulation=ansi", "DORINFO1.DEF"}, "1"},
      {{"--emulation", "avatar", "--check", "DORINFO1.DEF"}, "2"},
  };
  for (const auto& c : cases) {
    CommandLine parsed;
    std::string error;
    ASSERT_TRUE(Parse(c.args, parsed, error)) << error;
    EXPECT_EQ(parsed.door.emulation_text, c.emulation_text);
  }
}

// "--watch" may stand without a target, and "--dir" and "--read-only" work on either side of it.
// Without "--dir" the directory is ".", not empty.
TEST(CommandLineTest, WatchingAndPublishing) {
  const struct {
    std::vector<std::string_view> args;
    Mode mode;
    // The target is compared as text, so "3" and "4242" come through just as typed.
    std::string target, directory, group;
    // On by default, even when watching; of these rows only the one with "--no-watch" turns it
    // off.
    bool publish;
    bool read_only;
    std::string read_only_group;
  } cases[] = {
      {{"--watch"}, Mode::Watch, "", ".", "", true, false, ""},
      {{"--watch", "3"}, Mode::Watch, "3", ".", "", true, false, ""},
      {{"--dir", "/bbs/doors/scribble", "--watch", "4242"},
       Mode::Watch,
       "4242",
       "/bbs/doors/scribble",
       "",
       true,
       false,
       ""},
      {{"--watch", "--dir=/bbs"}, Mode::Watch, "", "/bbs", "", true, false, ""},
      {{"--watch", "2", "--read-only"}, Mode::Watch, "2", ".", "", true, true, ""},
      {{"--read-only", "--watch", "2"}, Mode::Watch, "2", ".", "", true, true, ""},
      {{"--no-watch", "DOOR.SYS"}, Mode::Session, "", ".", "", false, false, ""},
      {{"--watch-group", "sysop", "--socket", "3", "DOOR.SYS"},
       Mode::Session,
       "",
       ".",
       "sysop",
       true,
       false,
       ""},
      {{"--watch-read-only-group", "helpers", "--watch-group", "sysop", "DOOR.SYS"},
       Mode::Session,
       "",
       ".",
       "sysop",
       true,
       false,
       "helpers"},
  };
  for (const auto& c : cases) {
    // Reads the first argument unchecked, so a row added here needs at least one.
    SCOPED_TRACE(c.args[0]);
    CommandLine parsed;
    std::string error;
    ASSERT_TRUE(Parse(c.args, parsed, error)) << error;
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.watch_target, c.target);
    EXPECT_EQ(parsed.watch_directory, c.directory);
    EXPECT_EQ(parsed.watch_group, c.group);
    EXPECT_EQ(parsed.publish_watch, c.publish);
    EXPECT_EQ(parsed.watch_read_only, c.read_only);
    EXPECT_EQ(parsed.watch_read_only_group, c.read_only_group);
  }
}

// The messages are compared word for word, so a change of wording in the parser has to be made
// here too. They carry no program name; RunStartupCommand adds that. Naming the line twice is
// refused even when both options are the same, as in "--stdio --stdio".
TEST(CommandLineTest, WrongCommandLines) {
  const struct {
    std::vector<std::string_view> args;
    // A missing value and an empty one, "--socket" and "--socket=", give the same message. A value
    // that is there but wrong is quoted at the end: "2m" is refused whole instead of being read as
    // 2.
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "DOOR.SYS"}, "unknown option '-x'"},
      {{"--socket"}, "option --socket needs the number of the caller's socket"},
      {{"--socket", "abc", "DOOR.SYS"},
       "option --socket needs the number of the caller's socket, not 'abc'"},
      {{"--socket", "-1"}, "option --socket needs the number of the caller's socket, not '-1'"},
      {{"--socket", "99999999999"},
       "option --socket needs the number of the caller's socket, not '99999999999'"},
      {{"--socket="}, "option --socket needs the number of the caller's socket"},
      {{"--device"}, "option --device needs the path of a serial device"},
      {{"--check"}, "option --check needs the path of a drop file"},
      {{"--stdio=1"}, "option --stdio takes no argument"},
      {{"--utf8=yes"}, "option --utf8 takes no argument"},
      {{"DOOR32.SYS", "--utf8"}, "option '--utf8' after the drop file (options come before it)"},
      {{"--socket", "3", "--serial"}, "--serial: the caller's line is already named by --socket"},
      {{"--stdio", "--stdio"}, "--stdio: the caller's line is already named by --stdio"},
      {{"DOOR.SYS", "--stdio"}, "option '--stdio' after the drop file (options come before it)"},
      {{"DOOR.SYS", "EXTRA"},
       "unexpected argument 'EXTRA' after the drop file (options come before it)"},
      {{"--check", "a", "b"}, "unexpected argument 'b'"},
      {{"--render", "a", "b"}, "unexpected argument 'b'"},
      {{"--check", "a", "--render"},
       "--render cannot be combined with --check, --render or --watch"},
      {{"--idle-timeout"}, "option --idle-timeout needs a number of seconds"},
      {{"--idle-timeout="}, "option --idle-timeout needs a number of seconds"},
      {{"--idle-timeout", "29"},
       "option --idle-timeout needs a number of seconds from 30 to 32767, not '29'"},
      {{"--idle-timeout", "32768"},
       "option --idle-timeout needs a number of seconds from 30 to 32767, not '32768'"},
      {{"--idle-timeout", "2m"},
       "option --idle-timeout needs a number of seconds from 30 to 32767, not '2m'"},
      {{"--utf8", "--utf8-input"},
       "--utf8-input cannot be combined with --utf8, which converts what the caller types "
       "already"},
      {{"--utf8-input", "--utf8"},
       "--utf8-input cannot be combined with --utf8, which converts what the caller types "
       "already"},
      {{"--utf8-input=1"}, "option --utf8-input takes no argument"},
      {{"--emulation"}, "option --emulation needs plain, ansi or avatar"},
      {{"--emulation", "ANSI"}, "option --emulation needs plain, ansi or avatar, not 'ANSI'"},
      {{"--emulation", "rip"}, "option --emulation needs plain, ansi or avatar, not 'rip'"},
      {{"--local-minutes", "0"},
       "option --local-minutes needs a number of minutes from 1 to 32767, not '0'"},
      {{"--local-minutes", "-5"},
       "option --local-minutes needs a number of minutes from 1 to 32767, not '-5'"},
      {{"--watch", "1", "DOOR.SYS"}, "unexpected argument 'DOOR.SYS'"},
      {{"--watch", "--check", "a"}, "--check cannot be combined with --check, --render or --watch"},
      {{"--dir"}, "option --dir needs the door's directory"},
      {{"--watch-group"}, "option --watch-group needs the name of a group"},
      {{"--watch-read-only-group"}, "option --watch-read-only-group needs the name of a group"},
      {{"--read-only=yes", "--watch", "1"}, "option --read-only takes no argument"},
      {{"--no-watch=1"}, "option --no-watch takes no argument"},
  };
  for (const auto& c : cases) {
    CommandLine parsed;
    std::string error;
    // Does not stop the test on failure, so one wrong row still lets the others report.
    EXPECT_FALSE(Parse(c.args, parsed, error));
    EXPECT_EQ(error, c.error);
  }
}

// What one startup run left behind, copied out of the streams so that it outlives them.
struct Outcome {
  // Either an exit code for the process or kContinueStartup, when the caller has to carry on with
  // parsed.
  int code;
  std::string out, err;
  CommandLine parsed;
};

// Takes its own copy of the strings, because argv needs writable characters that stay in place
// during the call.
Outcome RunWith(std::vector<std::string> args) {
  // Must come before the pointers are taken: inserting at the front moves the strings, and
  // pointers into them would go stale.
  args.insert(args.begin(), "scribbler");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  // Ends argv with a null pointer, as main gets it. The null is not counted: {"--help"} gives an
  // argc of 2 and three pointers.
  argv.push_back(nullptr);
  std::ostringstream out, err;
  Outcome run;
  run.code = RunStartupCommand(static_cast<int>(args.size()), argv.data(), out, err, run.parsed);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Help and version go to the output stream with code 0. A usage error goes to the error stream
// with code 2 and prints nothing on the other, so a script can tell them apart.
TEST(RunStartupCommandTest, HelpVersionAndUsageErrors) {
  const Outcome help = RunWith({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: scribbler [options] [DROPFILE]\n"));
  for (const char* option :
       {"--stdio", "--socket FD", "--serial", "--device PATH", "--telnet", "--utf8", "--utf8-input",
        "--emulation TYPE", "--idle-timeout SECONDS", "--local-minutes N", "--check DROPFILE",
        "--render [FILE]", "--help", "--version", "DOOR32.SYS"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  std::istringstream lines(help.out);
  // Keeps the help within an 80-column screen; getline drops the newline, so a line of exactly 80
  // characters passes.
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(help.err, "");

  const Outcome version = RunWith({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "scribbler (Scribbleboard) v 1.00\n");

  const Outcome bad = RunWith({"--socket", "x", "DOOR.SYS"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  // The parser's message arrives wrapped: program name in front, a pointer to the help after it.
  EXPECT_EQ(bad.err,
            "scribbler: option --socket needs the number of the caller's socket, not 'x'; try "
            "'scribbler --help'\n");
}

// These two modes are not finished by the startup call. It returns kContinueStartup and hands the
// parsed options back for the caller to act on.
TEST(RunStartupCommandTest, SessionAndRenderGoOnInMain) {
  const Outcome session = RunWith({"--socket", "4", "--telnet", "/sbbs/node1/DOOR.SYS"});
  EXPECT_EQ(session.code, kContinueStartup);
  EXPECT_EQ(session.parsed.mode, Mode::Session);
  EXPECT_EQ(session.parsed.line.socket_fd, 4);
  EXPECT_EQ(session.parsed.drop_file, "/sbbs/node1/DOOR.SYS");
  // Joined so that one check covers both streams: a session start must print nothing.
  EXPECT_EQ(session.out + session.err, "");

  const Outcome render = RunWith({"--render", "art.ans"});
  EXPECT_EQ(render.code, kContinueStartup);
  EXPECT_EQ(render.parsed.mode, Mode::Render);
  EXPECT_EQ(render.parsed.render_file, "art.ans");
}

}  // namespace
}  // namespace scribble
