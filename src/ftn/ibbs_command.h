#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ftn/utc_clock.h"
#include "records/wall_changes.h"

namespace scribble {

// `scribset ibbs check|send|toss|sync`, run in the door's directory. `args` are the words
// after "ibbs". Returns the exit status: 0 done, 1 failed, 2 a wrong command line. `changes`
// is told when a toss put entries on the shared wall.
int RunIbbsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   UtcClock& clock, WallChanges* changes = nullptr);

inline constexpr const char* kIbbsUsage =
    "Usage: scribset ibbs check | send | toss | sync\n"
    "\n"
    "Shares a wall with other boards over FTN echomail, as INTERBBS.CFG in the current\n"
    "directory (the door's) says.\n"
    "\n"
    "  check  report the wrong lines of INTERBBS.CFG, with their line numbers\n"
    "  send   write the entries queued on the shared wall into a packet for the uplink\n"
    "  toss   put the oneliners of the packets in the inbound onto the shared wall\n"
    "  sync   toss, then send\n";

}  // namespace scribble
