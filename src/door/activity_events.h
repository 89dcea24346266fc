#pragma once

#include <string>

#include "door/command_line.h"
#include "door/session.h"

namespace scribble {

// The node the activity log names for this call. The drop files give no node number, so it
// is the caller's port ("0" for a local session), or "-" when the drop file has none; every
// log line takes it from here.
std::string ActivityLogNode(const Session& session);

// The event that starts a call's lines: the drop file's kind and the caller's line.
std::string DoorStartEvent(const CommandLine& command_line, const Session& session);

}  // namespace scribble
