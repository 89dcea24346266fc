/*
 * Checks how the door picks the line to the caller from the command line and the drop file, and
 * how it words that choice. Real socket pairs, pipes and files are opened, because the choice
 * depends on what a descriptor number refers to in this process. Drop file text goes through
 * ReadDropFileFields into a Session, ChooseCallerLine turns that and a CommandLine into
 * LineOptions, and DescribeCallerLine puts the result into words. Descriptors must therefore stay
 * open until the choice has been made.
 */
#include "door/caller_line_choice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/drop_file.h"
#include "door/drop_file_fixtures.h"

namespace scribble {
namespace {

using Kind = LineOptions::Kind;

// Both ends of a connected pair of sockets, closed at the end.
struct SocketPair {
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed
  // socketpair is reported and the test goes on. The pair owns both descriptors; a copy would
  // close them a second time.
  explicit SocketPair(int type = SOCK_STREAM) { EXPECT_EQ(socketpair(AF_UNIX, type, 0, fd), 0); }
  ~SocketPair() {
    close(fd[0]);
    close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

// A DOOR32.SYS session as the door reads it from the file.
Session Door32(std::string_view comm_type, std::string_view handle) {
  Session session;
  session.DropFileKind = kDoor32Kind;
  // Only the first two lines vary: the connection type and the handle. The other nine are fixed
  // filler. Going through the real reader means odd text such as " 2" reaches the choice just as
  // it would from a file.
  const std::string bytes =
      testing::JoinLines({std::string(comm_type), std::string(handle), "38400", "BBS", "1", "John",
                          "jp", "10", "45", "1", "1"});
  EXPECT_EQ(ReadDropFileFields(kDoor32Kind, bytes, false, session), "");
  return session;
}

Session AsKind(int16_t kind, Session session) {
  // Only the kind changes. The type and the open socket's number stay, so a different choice can
  // come from the kind alone.
  session.DropFileKind = kind;
  return session;
}

// A descriptor number that is certainly not open.
int ClosedDescriptor() {
  // The number stays unused only until the next open, because POSIX hands out the lowest free one.
  // Call this after the test has opened its own descriptors, as both callers do.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

TEST(CallerLineChoiceTest, OnlyAnOpenStreamSocketCounts) {
  SocketPair stream;
  SocketPair datagram(SOCK_DGRAM);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(IsOpenStreamSocket(stream.fd[0]));
  // A datagram socket is a socket too, so the check has to look at the socket's type and not just
  // at whether the descriptor is a socket.
  EXPECT_FALSE(IsOpenStreamSocket(datagram.fd[0]));
  EXPECT_FALSE(IsOpenStreamSocket(pipe_fds[0]));
  EXPECT_FALSE(IsOpenStreamSocket(file));
  EXPECT_FALSE(IsOpenStreamSocket(ClosedDescriptor()));
  EXPECT_FALSE(IsOpenStreamSocket(-1));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(file);
}

TEST(CallerLineChoiceTest, TheDropFilesSocketWhenItIsOpenElseStandardInputAndOutput) {
  SocketPair socket;
  const std::string open_socket = std::to_string(socket.fd[0]);
  const std::string closed = std::to_string(ClosedDescriptor());
  // The socket is taken only when the kind is DOOR32.SYS, the type is 2 and the handle is the
  // number of an open stream socket. Each refused row breaks one of these and falls back to Stdio
  // with descriptor -1. Blanks around a number are accepted, but a trailing "x" is not.
  const struct {
    const char* what;
    Session session;
    Kind kind;
    int fd;
  } cases[] = {
      {"telnet, open socket", Door32("2", open_socket), Kind::Socket, socket.fd[0]},
      {"blanks around the number", Door32(" 2", " " + open_socket + " "), Kind::Socket,
       socket.fd[0]},
      {"telnet, number not open", Door32("2", closed), Kind::Stdio, -1},
      {"telnet, no handle", Door32("2", "-1"), Kind::Stdio, -1},
      {"telnet, handle 0 of a pipe or terminal", Door32("2", "0"), Kind::Stdio, -1},
      {"telnet, handle not a number", Door32("2", open_socket + "x"), Kind::Stdio, -1},
      {"local type with an open socket", Door32("0", open_socket), Kind::Stdio, -1},
      {"serial type with an open socket", Door32("1", open_socket), Kind::Stdio, -1},
      {"another kind", AsKind(2, Door32("2", open_socket)), Kind::Stdio, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLine command_line;
    // These options name no line, so they must come through unchanged whether the socket or
    // standard input and output is chosen.
    command_line.line.telnet = true;
    command_line.line.utf8 = true;
    const LineOptions line = ChooseCallerLine(command_line, c.session);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.socket_fd, c.fd);
    // A socket from the drop file does not set this flag; it stands for the command line alone.
    EXPECT_FALSE(line.named_on_command_line);
    EXPECT_TRUE(line.telnet);
    EXPECT_TRUE(line.utf8);
  }
}

TEST(CallerLineChoiceTest, TheLineTheCommandLineNamesWins) {
  SocketPair socket;
  const Session session = Door32("2", std::to_string(socket.fd[0]));
  // The drop file offers fd[0], which is open and would be chosen otherwise. The Socket row names
  // fd[1], the other end, so the result shows which of the two sources was used.
  const struct {
    Kind kind;
    int fd;
    std::string device;
  } cases[] = {{Kind::Stdio, -1, ""},
               {Kind::Socket, socket.fd[1], ""},
               {Kind::Device, -1, "/dev/ttyUSB0"},
               {Kind::SerialPort, -1, ""}};
  for (const auto& c : cases) {
    CommandLine command_line;
    command_line.line.kind = c.kind;
    command_line.line.named_on_command_line = true;
    command_line.line.socket_fd = c.fd;
    command_line.line.device_path = c.device;
    const LineOptions line = ChooseCallerLine(command_line, session);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.socket_fd, c.fd);
    EXPECT_EQ(line.device_path, c.device);
    EXPECT_TRUE(line.named_on_command_line);
  }
}

TEST(CallerLineChoiceTest, DescriptionSaysWhereTheLineComesFrom) {
  SocketPair socket;
  const std::string fd = std::to_string(socket.fd[0]);
  const Session with_socket = Door32("2", fd);
  // The test counts on descriptor 987 not being open in the test process.
  const Session closed = Door32("2", "987");
  const Session local_type = Door32("0", "0");
  CommandLine plain;
  EXPECT_EQ(DescribeCallerLine(ChooseCallerLine(plain, with_socket), with_socket),
            "socket " + fd + ", from line 2 of the drop file");
  EXPECT_EQ(DescribeCallerLine(ChooseCallerLine(plain, closed), closed),
            "standard input and output; 987 on line 2 of the drop file is no open socket here");
  // With type 0 the handle is not mentioned at all; the remark about a socket that is not open
  // belongs to type 2.
  EXPECT_EQ(DescribeCallerLine(ChooseCallerLine(plain, local_type), local_type),
            "standard input and output");

  LineOptions named;
  named.named_on_command_line = true;
  named.telnet = true;
  named.utf8 = true;
  named.kind = Kind::Socket;
  named.socket_fd = 3;
  // The same session gave the remark about 987 above. Once the command line names the line, the
  // drop file is left out of the text.
  EXPECT_EQ(DescribeCallerLine(named, closed),
            "socket 3, named on the command line, telnet, UTF-8");
  named.kind = Kind::SerialPort;
  // `named` is reused from here on, so the suffixes are switched off. The old socket_fd of 3 stays
  // set but must not show for other kinds.
  named.telnet = named.utf8 = false;
  EXPECT_EQ(DescribeCallerLine(named, closed),
            "serial device /dev/ttyS0, named on the command line");
  named.kind = Kind::Device;
  // The path ends in a real escape byte. The description must show it as the four characters \x1B,
  // so that no control byte reaches the terminal.
  named.device_path = "/dev/tty\x1B";
  EXPECT_EQ(DescribeCallerLine(named, closed),
            "serial device /dev/tty\\x1B, named on the command line");
  named.kind = Kind::Stdio;
  EXPECT_EQ(DescribeCallerLine(named, with_socket),
            "standard input and output, named on the command line");
}

}  // namespace
}  // namespace scribble
