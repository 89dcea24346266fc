/*
 * Words the two pieces of a call's activity log that depend on the session: the node and the
 * opening event.
 */
#include "door/activity_events.h"

#include "door/caller_line_choice.h"
#include "door/door_open.h"
#include "door/drop_file.h"

namespace scribble {

std::string ActivityLogNode(const Session& session) {
  return session.NodeText.empty() ? "-" : session.NodeText;
}

std::string DoorStartEvent(const CommandLine& command_line, const Session& session) {
  const DropFileKindInfo* kind = FindDropFileKind(session.DropFileKind);
  const std::string drop_file = kind != nullptr ? std::string(kind->name) : "no drop file";
  // Port 0 here means a local session; ApplySessionRole clears a caller's 0 beforehand.
  if (PortNumber(session.PortText) == 0)
    return "door start, " + drop_file + ", local session";
  return "door start, " + drop_file + ", " + DescribeCallerLine(command_line.line, session);
}

}  // namespace scribble
