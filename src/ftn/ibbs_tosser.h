#pragma once

#include <string>
#include <vector>

#include "ftn/interbbs_config.h"

namespace scribble {

// MSGIDs of the messages already tossed, one a line, in the door's directory.
inline constexpr const char* kInterBbsSeenFile = "INTERBBS.DUP";
// Packets that were refused go here, under the door's directory.
inline constexpr const char* kBadPacketDirectory = "bad";

struct TossReport {
  struct Refused {
    std::string packet;  // where it is now
    std::string reason;
  };
  int packets = 0;         // packets tossed
  int entries = 0;         // entries added to the wall
  int duplicates = 0;      // oneliners (or whole messages, by MSGID) already there
  int own = 0;             // our own messages come back
  int other_messages = 0;  // messages of another area or for another addressee
  int not_for_us = 0;      // packets addressed to another board, left where they are
  std::vector<Refused> refused;
};

// Tosses every packet in the inbound addressed to this board onto the shared wall. A packet
// with the wrong password or malformed is moved to bad/ whole; a tossed packet is removed
// once its entries are on the disk. Throws DoorError when the wall cannot be written (the
// packets are then left for the next toss).
TossReport TossInbound(const InterBbsConfig& config);

}  // namespace scribble
