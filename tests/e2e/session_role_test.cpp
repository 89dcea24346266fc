// Who the door is for, as a BBS starts it: the sysop at the terminal only without a drop file
// or with one that truly says port 0 and no line named; every other start is a caller's,
// whose keys never act as sysop keys, and a start that can reach nobody says so at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "door/drop_file_fixtures.h"
#include "support/door_driver.h"
#include "support/process.h"

namespace scribble {
namespace {

using testing::JoinLines;
using testing::TempDir;

std::string Dorinfo(const std::string& port) {
  return JoinLines({"SCRIBBLE TEST BBS", "JOHN", "SYSOP", port, "38400 BAUD,N,8,1", " 0", "ANNA",
                    "LEE", "NOWHERE", "1", "50", "45"});
}

// A $SHELL that leaves a mark, so that a shell started by the caller's keys shows.
void WriteMarkingShell(const TempDir& dir) {
  dir.Write("mark-shell", "#!/bin/sh\ntouch \"$(dirname \"$0\")/shell-ran\"\n");
  ASSERT_EQ(chmod(dir.File("mark-shell").c_str(), 0755), 0);
}

bool ShellRan(const TempDir& dir) {
  struct stat info {};
  return stat(dir.File("shell-ran").c_str(), &info) == 0;
}

// A caller on the door's own pty, as Linux BBSes run a native door: whatever the drop file's
// port text, ESC j from that caller is two keys, never the sysop's Alt-J.
TEST(SessionRoleTest, ACallerOnTheDoorsTerminalNeverGetsTheSysopKeys) {
  const struct {
    std::string name, port;
    std::vector<std::string> options;
  } cases[] = {
      {"port 0 with the line named", "COM0", {"--stdio"}},
      {"a port that is no number", "TELNET", {}},
      {"an empty port", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteMarkingShell(dir);
    dir.Write("DORINFO1.DEF", Dorinfo(c.port));
    std::vector<std::string> args = c.options;
    args.push_back("DORINFO1.DEF");
    testing::ProcessOptions options;
    options.directory = dir.Path();
    options.environment = {"SHELL=" + dir.File("mark-shell")};
    testing::PtyProcess door(SCRIBBLER_PATH, args, options);
    ASSERT_TRUE(door.WaitFor(testing::kMainMenuShown)) << door.Output();
    // The caller's title line, never the sysop's status rows.
    EXPECT_EQ(door.Output().find("Local Mode"), std::string::npos);
    door.Send("\x1bj");
    door.Drain(std::chrono::milliseconds(500));
    door.Send("q");
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_FALSE(ShellRan(dir));
  }
}

// `--socket N` or `--stdio` with a drop file that says COM0: the session is the caller's on
// that line, not a silent local one on the terminal.
TEST(SessionRoleTest, TheLineTheCommandLineNamesIsTheCallersWhateverThePortSays) {
  for (const testing::CallerWire wire : {testing::CallerWire::Pipes, testing::CallerWire::Socket}) {
    TempDir dir;
    dir.Write("DORINFO1.DEF", Dorinfo("COM0"));
    std::vector<std::string> args = {"DORINFO1.DEF"};
    if (wire == testing::CallerWire::Pipes)
      args.insert(args.begin(), "--stdio");
    testing::DoorProcess door(dir.Path(), args, wire);
    ASSERT_TRUE(door.caller->WaitFor(testing::kMainMenuShown)) << door.caller->Received();
    EXPECT_EQ(testing::WriteLine(*door.caller, "on the named line"), testing::WriteOutcome::Done);
    door.caller->Send("q");
    EXPECT_EQ(door.Wait(), 0);
  }
}

// A blank drop-file argument is a BBS placeholder that did not expand: the error line of a
// file that is not there, never the sysop's session.
TEST(SessionRoleTest, ABlankDropFileArgumentIsAFileNotThere) {
  TempDir dir;
  testing::ProcessOptions options;
  options.directory = dir.Path();
  for (const std::string argument : {"", " "}) {
    const testing::ProcessResult result =
        testing::RunProgram(SCRIBBLER_PATH, {"--stdio", argument}, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "\nERROR:  not found or BBS type not recognized.\n");
  }
}

TEST(SessionRoleTest, AStartThatCanReachNobodySaysSoAtOnce) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", Dorinfo("COM0"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "a local session needs a terminal"},
      {{"DORINFO1.DEF"}, "a local session needs a terminal"},
      {{"--socket", "9", "DORINFO1.DEF"},
       "scribbler: --socket 9: that descriptor is not an open stream socket\n"},
  };
  testing::ProcessOptions options;
  options.directory = dir.Path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const testing::ProcessResult result = testing::RunProgram(SCRIBBLER_PATH, c.args, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

// Under inetd standard error is the caller's connection too: the note for the sysop goes to
// the system log, and the caller is sent nothing.
TEST(SessionRoleTest, ANoteForTheSysopNeverReachesTheCallersConnection) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", Dorinfo("COM0"));
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  testing::ProcessOptions options;
  options.directory = dir.Path();
  const int door_end = sockets[1];
  options.in_child = [door_end] {
    for (int fd = 0; fd <= 2; ++fd)
      dup2(door_end, fd);
  };
  const testing::ProcessResult result =
      testing::RunProgram(SCRIBBLER_PATH, {"DORINFO1.DEF"}, options);
  close(sockets[1]);
  EXPECT_EQ(result.exit_code, 1);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(sockets[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<size_t>(n));
  close(sockets[0]);
  EXPECT_EQ(seen, "");
}

}  // namespace
}  // namespace scribble
