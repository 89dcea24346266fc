#pragma once

#include <string>

#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/utc_clock.h"

namespace scribble {

// The program named in PID kludges and tear lines.
inline constexpr const char* kProgramId = "Scribbleboard 1.00";
// The addressee and subject of an InterBBS oneliner.
inline constexpr const char* kOnelinerAddressee = "IBBS1LINE";
inline constexpr const char* kOnelinerSubject = "InterBBS Oneliner";

struct SendReport {
  int sent = 0;         // entries written into the packet
  int not_on_wall = 0;  // queued entries whose records never reached the wall
  int withdrawn = 0;    // queued entries the sysop took off the wall before they went
  bool busy = false;    // the mailer holds the uplink's busy flag: nothing sent, all kept
  std::string packet;   // the file written, when one was
};

// Sends every queued entry of the shared wall, each as one oneliner message, in one packet
// for the uplink: into the outbound as a BinkleyTerm-style mailer expects it (the node's
// .out packet, added to when one is waiting, while the node's .bsy flag is held), or as a
// new .pkt file in the packet directory. Nothing queued writes nothing. The queue is emptied
// once the packet is on the disk. Throws DoorError; the queue then keeps its entries.
SendReport SendQueued(const InterBbsConfig& config, SharedWallQueue& queue, UtcClock& clock);

// The packet file for the uplink in a BinkleyTerm-style outbound: "00010064.out", or
// "00010064.pnt/00000005.out" for a point; the busy flag is the same with ".bsy".
std::string OutboundBase(const std::string& outbound, const FtnAddress& uplink);

}  // namespace scribble
