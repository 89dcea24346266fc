#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ftn/utc_clock.h"
#include "platform/activity_log.h"
#include "records/wall_changes.h"

namespace scribble {

// `scribset ibbs check|send|toss|sync`, run in the door's directory. `args` are the words
// after "ibbs". What toss and send did goes to `out` and to the activity log, each line as
// plain ASCII (other bytes of names as \xNN escapes). Returns the exit status: 0 done, 1
// failed, 2 a wrong command line. A sync whose toss fails still sends, and then exits 1.
// `changes` is told when a toss put entries on the shared wall.
int RunIbbsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   ActivityLog& log, UtcClock& clock, WallChanges* changes = nullptr);

inline constexpr const char* kIbbsUsage =
    "Usage: scribset [--dir DIR] [--log FILE|-] ibbs check | send | toss | sync\n"
    "\n"
    "Shares a wall with other boards over FTN echomail, as INTERBBS.CFG in the door's\n"
    "directory (the current one, or DIR) says. What toss and send did goes to the\n"
    "activity log too (SCRIBBLE.LOG there, or FILE).\n"
    "\n"
    "  check  report the wrong lines of INTERBBS.CFG, with their line numbers\n"
    "  send   write the entries queued on the shared wall into a packet for the uplink\n"
    "  toss   put the oneliners of the packets and bundles in the inbound onto the\n"
    "         shared wall\n"
    "  sync   toss, then send\n";

}  // namespace scribble
