#pragma once

#include <string>

#include "door/command_line.h"
#include "door/session.h"
#include "link/line_options.h"

namespace scribble {

// Whether `fd` is an open stream socket of this process.
bool IsOpenStreamSocket(int fd);

// The caller's line for the session, chosen after the drop file is read: the line the command
// line names wins; else, when a DOOR32.SYS says telnet on line 1 and gives the number of an
// open stream socket on line 2, that socket; else standard input and output. Telnet and UTF-8
// are the command line's in every case.
LineOptions ChooseCallerLine(const CommandLine& command_line, const Session& session);

// Who the session is for: the sysop at the terminal (a local session, with the sysop keys) or
// a caller on a line, and why, in words for --check.
struct SessionRole {
  bool local = false;
  std::string reason;
};

// A local session only when the command line names no line and either gives no drop file at
// all or one whose port text says local; the line a command line names is always a caller's.
SessionRole ChooseSessionRole(const CommandLine& command_line, const Session& session);

// Makes the session's port agree with its role: a caller whose drop file said port 0 (the
// command line named the line) gets the port text of no port.
void ApplySessionRole(const SessionRole& role, Session& session);

// Whether notes for the sysop may go to standard error: not when it is the caller's line (or,
// for a local session without a terminal, the connection that stands where the terminal
// should be). `port` is the session's port number.
bool SysopNotesMayUseStandardError(const LineOptions& line, bool local, int port);

// The chosen line in words for --check ("socket 5, from line 2 of the drop file, telnet").
std::string DescribeCallerLine(const LineOptions& line, const Session& session);

}  // namespace scribble
