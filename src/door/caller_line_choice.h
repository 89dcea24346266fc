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

// The chosen line in words for --check ("socket 5, from line 2 of the drop file, telnet").
std::string DescribeCallerLine(const LineOptions& line, const Session& session);

}  // namespace scribble
