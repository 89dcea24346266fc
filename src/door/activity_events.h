#pragma once

#include <string>

#include "door/command_line.h"
#include "door/session.h"

namespace scribble {

// The node the activity log names for this call: the drop file's node, or "-" when it gives
// none (and for a local session without one); every log line takes it from here.
std::string ActivityLogNode(const Session& session);

// The event that starts a call's lines: the drop file's kind and the caller's line.
std::string DoorStartEvent(const CommandLine& command_line, const Session& session);

}  // namespace scribble
