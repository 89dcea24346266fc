#include "link/terminal_shell_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/line_test_support.h"
#include "link/vterm_view.h"
#include "platform/text_screen.h"
#include "support/process.h"

namespace scribble {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;
using testing::ReadFor;
using testing::WriteAll;

using Findings = std::map<std::string, std::string>;

Findings Parse(const std::string& text) {
  Findings findings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      findings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return findings;
}

struct DoorOptions {
  // The pty is the door's controlling terminal with the door in its foreground, as when the
  // sysop starts the door at a terminal; otherwise it is just a terminal the door was given.
  bool controlling = false;
  std::string shell = FAKE_SHELL_PATH;
  std::vector<std::string> environment = {};
  // Typed at the shell's prompt; nothing means the shell is not expected to start.
  std::optional<std::string> command = std::nullopt;
  // The door serves what it must while the shell runs, through the runner's hook.
  bool serves_while_waiting = false;
};

// The door's side of a shell, in a child process on the pty's slave: it holds what a door
// holds (the sysop's terminal drawn, an inherited caller's socket, the carrier signals caught,
// a signal ignored and one blocked), runs the shell and writes down what it finds afterwards.
class TerminalShellRunnerTest : public ::testing::Test {
 protected:
  struct Outcome {
    Findings door;   // the door's side after the shell
    Findings shell;  // the fake shell's report
    std::u32string prompt_row;
    std::u32string banner_row;
    bool alt_screen_during = true;
    bool door_screen_back = false;
  };

  Outcome Run(const DoorOptions& options) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(pty.master.Get(), TIOCSWINSZ, &size);
    testing::Pipe results;
    testing::Pipe go;
    const std::string report = dir.File("report");
    const pid_t door = fork();
    if (door == 0) {
      results.read_end.Reset();
      go.write_end.Reset();
      DoorSide(options, report, results.write_end.Get(), go.read_end.Get());
    }
    results.write_end.Reset();
    go.read_end.Reset();

    Outcome outcome;
    {
      testing::VTermView view(pty.master.Get(), 25, 80);
      if (options.command) {
        int prompt = 0;
        EXPECT_TRUE(view.WaitFor(
            [&] {
              for (int row = 1; row <= 25 && prompt == 0; ++row)
                prompt = view.Row(row, 1, 6) == U"fake$ " ? row : 0;
              return prompt != 0;
            },
            20s));
        if (prompt > 1) {
          outcome.prompt_row = view.Row(prompt, 1, 6);
          outcome.banner_row = view.Row(prompt - 1, 1, 19);
        }
        outcome.alt_screen_during = view.AltScreen();
        WriteAll(pty.master.Get(), *options.command + "\r");
      }
      outcome.door = Parse(ReadFor(results.read_end.Get(), SIZE_MAX, 20s));
      outcome.door_screen_back = view.WaitFor(
          [&] { return view.AltScreen() && view.Row(1, 1, 11) == U"DOOR SCREEN"; }, 10s);
      go.write_end.Reset();
      int status = 0;
      waitpid(door, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    outcome.shell = Parse(options.command ? dir.Read("report") : "");
    return outcome;
  }

  [[noreturn]] void DoorSide(const DoorOptions& options, const std::string& report, int results_fd,
                             int go_fd) {
    const int tty = pty.slave.Get();
    if (options.controlling) {
      setsid();
      ioctl(tty, TIOCSCTTY, 0);
    }
    for (const std::string& entry : options.environment)
      putenv(strdup(entry.c_str()));
    setenv("FAKE_SHELL_REPORT", report.c_str(), 1);
    // A caller's socket as a BBS passes it: no close-on-exec.
    int caller[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, caller);
    signal(SIGQUIT, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);

    TextScreen screen;
    for (int i = 0; i < 11; ++i)
      screen.Put(1, 1 + i, static_cast<uint8_t>("DOOR SCREEN"[i]), 0x1F);
    SysopTerminal::Options terminal_options;
    terminal_options.input_fd = tty;
    terminal_options.output_fd = tty;
    terminal_options.term = "xterm-256color";
    terminal_options.refresh_interval = 0ms;
    auto terminal = SysopTerminal::Open(screen, terminal_options);
    if (!terminal)
      _exit(2);
    terminal->Refresh();
    terminal->Flush();

    TerminalShellRunner runner(*terminal, terminal_options, options.shell);
    int waits = 0;
    if (options.serves_while_waiting) {
      runner.WhileWaiting([&waits] {
        ++waits;
        usleep(10000);
      });
    }
    const std::vector<std::string> banner = {"", "Sysop Shell:", "", "Type EXIT to return"};
    const std::optional<std::string> failure = runner.RunShell(banner, KeySource{});

    std::string findings = "failure=" + failure.value_or("") + "\n";
    termios mode{};
    tcgetattr(tty, &mode);
    findings += std::string("canonical=") + ((mode.c_lflag & ICANON) ? "1" : "0") + "\n";
    findings += std::string("echo=") + ((mode.c_lflag & ECHO) ? "1" : "0") + "\n";
    findings += std::string("foreground=") + (tcgetpgrp(tty) == getpgrp() ? "1" : "0") + "\n";
    findings += std::string("suspended=") + (terminal->Suspended() ? "1" : "0") + "\n";
    findings += std::string("served=") + (waits > 0 ? "1" : "0") + "\n";
    WriteAll(results_fd, findings);
    close(results_fd);
    // Until the test has seen the door's screen back.
    char byte;
    [[maybe_unused]] ssize_t ignored = read(go_fd, &byte, 1);
    terminal.reset();
    _exit(0);
  }

  PtyPair pty;
  testing::TempDir dir;
};

TEST_F(TerminalShellRunnerTest, TheShellHasTheTerminalInItsOwnModeAndNothingOfTheDoors) {
  const Outcome outcome = Run({.command = "dir /w"});

  EXPECT_EQ(outcome.shell.at("argc"), "1");
  EXPECT_EQ(outcome.shell.at("argv0"), FAKE_SHELL_PATH);
  // The terminal as its three standard streams and nothing else: not the caller's socket,
  // not the door's own descriptors.
  EXPECT_EQ(outcome.shell.at("fds"), "0,1,2");
  EXPECT_EQ(outcome.shell.at("tty0"), pty.slave_name);
  EXPECT_EQ(outcome.shell.at("tty1"), pty.slave_name);
  EXPECT_EQ(outcome.shell.at("tty2"), pty.slave_name);
  EXPECT_EQ(outcome.shell.at("canonical"), "1");
  EXPECT_EQ(outcome.shell.at("echo"), "1");
  EXPECT_EQ(outcome.shell.at("not_default"), "");
  EXPECT_EQ(outcome.shell.at("blocked"), "0");
  EXPECT_EQ(outcome.shell.at("typed"), "dir /w");
  // The terminal's own screen with the banner above the prompt while the shell runs.
  EXPECT_FALSE(outcome.alt_screen_during);
  EXPECT_EQ(outcome.banner_row, U"Type EXIT to return");

  // Afterwards the door has its raw terminal and its screen back, drawn whole.
  EXPECT_EQ(outcome.door.at("failure"), "");
  EXPECT_EQ(outcome.door.at("canonical"), "0");
  EXPECT_EQ(outcome.door.at("echo"), "0");
  EXPECT_EQ(outcome.door.at("suspended"), "0");
  EXPECT_TRUE(outcome.door_screen_back);
}

TEST_F(TerminalShellRunnerTest, InTheForegroundTheShellGetsItsOwnGroupAndTheDoorTakesItBack) {
  const Outcome outcome = Run({.controlling = true, .command = "exit"});
  EXPECT_EQ(outcome.shell.at("own_group"), "1");
  EXPECT_EQ(outcome.shell.at("foreground"), "1");
  EXPECT_EQ(outcome.shell.at("fds"), "0,1,2");
  EXPECT_EQ(outcome.door.at("foreground"), "1");
  EXPECT_EQ(outcome.door.at("failure"), "");
  EXPECT_TRUE(outcome.door_screen_back);
}

TEST_F(TerminalShellRunnerTest, AShellThatStopsItselfIsWokenAndItsExitStatusIsNoFailure) {
  const Outcome outcome =
      Run({.environment = {"FAKE_SHELL_STOP=1", "FAKE_SHELL_EXIT=3"}, .command = "exit 3"});
  EXPECT_EQ(outcome.shell.at("typed"), "exit 3");
  EXPECT_EQ(outcome.door.at("failure"), "");
  EXPECT_TRUE(outcome.door_screen_back);
}

// A door with watchers serves them while the shell runs, and a shell that stops itself is
// still woken.
TEST_F(TerminalShellRunnerTest, WhileTheShellRunsTheDoorServesWhatItMust) {
  const Outcome outcome =
      Run({.environment = {"FAKE_SHELL_STOP=1"}, .command = "exit", .serves_while_waiting = true});
  EXPECT_EQ(outcome.shell.at("typed"), "exit");
  EXPECT_EQ(outcome.door.at("served"), "1");
  EXPECT_EQ(outcome.door.at("failure"), "");
  EXPECT_TRUE(outcome.door_screen_back);
}

TEST_F(TerminalShellRunnerTest, AShellThatCannotStartGivesItsReasonAndTheTerminalBack) {
  const Outcome outcome = Run({.shell = "/nonexistent/shell"});
  EXPECT_EQ(outcome.door.at("failure"), "Cannot run /nonexistent/shell: No such file or directory");
  EXPECT_EQ(outcome.door.at("canonical"), "0");
  EXPECT_EQ(outcome.door.at("suspended"), "0");
  EXPECT_TRUE(outcome.door_screen_back);
}

TEST(SysopShellPathTest, TheSysopsShellElseTheSystemOne) {
  const char* saved = std::getenv("SHELL");
  const std::optional<std::string> original =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;  // null: unset
    const char* path;
  };
  for (const Case& c :
       {Case{"/usr/bin/zsh", "/usr/bin/zsh"}, Case{"", "/bin/sh"}, Case{nullptr, "/bin/sh"}}) {
    if (c.value != nullptr)
      setenv("SHELL", c.value, 1);
    else
      unsetenv("SHELL");
    EXPECT_EQ(TerminalShellRunner::SysopShellPath(), c.path) << (c.value ? c.value : "unset");
  }
  if (original)
    setenv("SHELL", original->c_str(), 1);
  else
    unsetenv("SHELL");
}

}  // namespace
}  // namespace scribble
