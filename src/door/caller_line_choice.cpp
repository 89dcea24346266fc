/*
 * Decides which line carries the caller and whether the session is the sysop's own, then puts both
 * choices into words. A line named on the command line wins; otherwise the drop file's fields
 * decide, and a socket number from it is tested against this process's descriptors before it is
 * used. The role is read from the port text as the drop file gave it, so ChooseSessionRole has to
 * run before ApplySessionRole, which may clear that text.
 */
#include "door/caller_line_choice.h"

#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/check_listing.h"
#include "door/door_open.h"
#include "door/drop_file.h"
#include "platform/sysop_notes.h"

namespace scribble {
namespace {

constexpr int kTelnetCommType = 2;

// The socket a DOOR32.SYS names for a telnet caller, if its line 2 is a number.
std::optional<int> Door32Socket(const Session& session) {
  if (session.DropFileKind != kDoor32Kind ||
      WholeNumberOfLine(session.CommTypeText) != kTelnetCommType) {
    return std::nullopt;
  }
  return WholeNumberOfLine(session.CommHandleText);
}

}  // namespace

bool IsOpenStreamSocket(int fd) {
  struct stat status {};
  // fstat fails for a descriptor that is not open, and S_ISSOCK turns away files, pipes and
  // terminals.
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    return false;
  }
  int type = 0;
  socklen_t size = sizeof type;
  // SO_TYPE tells a stream socket from a datagram one; it does not show whether the peer is still
  // there.
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

LineOptions ChooseCallerLine(const CommandLine& command_line, const Session& session) {
  LineOptions line = command_line.line;
  if (line.named_on_command_line) {
    return line;
  }
  // Real files lie: line 1 says 2 for doors on standard input and output too, so the socket
  // is taken only when it is there.
  const std::optional<int> socket = Door32Socket(session);
  if (socket && IsOpenStreamSocket(*socket)) {
    line.kind = LineOptions::Kind::Socket;
    line.socket_fd = *socket;
  } else {
    line.kind = LineOptions::Kind::Stdio;
  }
  return line;
}

SessionRole ChooseSessionRole(const CommandLine& command_line, const Session& session) {
  const std::string port = "\"" + EscapeCheckValue(session.PortText) + "\"";
  if (command_line.line.named_on_command_line) {
    return {false,
            "a caller: the command line names the caller's line, whatever the drop "
            "file's port says"};
  }
  if (!command_line.drop_file) {
    return {true, "local: no drop file was given, so the sysop at the terminal is the caller"};
  }
  // Tested before the port, so the port text of a DOOR32.SYS session has no say in the role.
  if (session.DropFileKind == kDoor32Kind) {
    return {false, "a caller: DOOR32.SYS always names a caller on a line"};
  }
  if (PortTextSaysLocal(session.PortText)) {
    return {true, "local: the drop file's port " + port + " says the sysop's own session"};
  }
  if (PortNumber(session.PortText) == kUnnumberedPort) {
    return {false,
            "a caller: the drop file's port " + port + " is no number, so not the sysop's session"};
  }
  return {false, "a caller: the drop file names port " + port};
}

void ApplySessionRole(const SessionRole& role, Session& session) {
  // DoorStartEvent takes port 0 for a local session, so a caller must not keep it.
  if (!role.local && PortNumber(session.PortText) == 0) {
    session.PortText.clear();
  }
}

bool SysopNotesMayUseStandardError(const LineOptions& line, bool local, int port) {
  using Kind = LineOptions::Kind;
  const int standard_io[] = {0, 1};
  if (local) {
    // With input and output both on a terminal the notes may go there; if either is redirected,
    // standard error is compared with descriptors 0 and 1.
    return isatty(0) == 1 && isatty(1) == 1 ? true : !StandardErrorIsCallers(standard_io);
  }
  switch (line.kind) {
    case Kind::Stdio:
      return !StandardErrorIsCallers(standard_io);
    case Kind::Socket: {
      const int socket[] = {line.socket_fd};
      return !StandardErrorIsCallers(socket);
    }
    case Kind::Device:
      return !StandardErrorIsCallers({}, line.device_path);
    case Kind::SerialPort:
      // COM ports count from 1 and ttyS devices from 0, so port 1 is /dev/ttyS0.
      return !StandardErrorIsCallers({}, "/dev/ttyS" + std::to_string(port - 1));
  }
  return false;
}

std::string DescribeCallerLine(const LineOptions& line, const Session& session) {
  using Kind = LineOptions::Kind;
  std::string text;
  switch (line.kind) {
    case Kind::Stdio:
      text = "standard input and output";
      break;
    case Kind::Socket:
      text = "socket " + std::to_string(line.socket_fd);
      break;
    case Kind::Device:
      text = "serial device " + EscapeCheckValue(line.device_path);
      break;
    case Kind::SerialPort:
      text = "serial device /dev/ttyS" + std::to_string(PortNumber(session.PortText) - 1);
      break;
  }
  if (line.named_on_command_line) {
    text += ", named on the command line";
  } else if (line.kind == Kind::Socket) {
    text += ", from line 2 of the drop file";
  } else if (const std::optional<int> socket = Door32Socket(session)) {
    // Standard input and output were chosen although the drop file gave a socket number, so the
    // text says why that number was passed over.
    text += "; " + std::to_string(*socket) + " on line 2 of the drop file is no open socket here";
  }
  if (line.telnet) {
    text += ", telnet";
  }
  if (line.utf8) {
    text += ", UTF-8";
  }
  if (line.utf8_input) {
    text += ", UTF-8 input";
  }
  return text;
}

}  // namespace scribble
