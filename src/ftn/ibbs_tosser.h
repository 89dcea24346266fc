#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftn/interbbs_config.h"
#include "ftn/msgid_history.h"

namespace scribble {

// Packets and bundles that were refused go here, under the door's directory.
inline constexpr const char* kBadPacketDirectory = "bad";
// Bundles are unpacked here, under the door's directory, and it is emptied by every toss.
inline constexpr const char* kTossWorkDirectory = "unpacked";

struct TossReport {
  struct Refused {
    std::string packet;  // where it is now
    std::string reason;
  };
  int packets = 0;         // packets tossed (a bundle's each count)
  int bundles = 0;         // bundles unpacked and tossed
  int entries = 0;         // entries added to the wall
  int duplicates = 0;      // oneliners (or whole messages, by MSGID) already there
  int own = 0;             // our own messages come back
  int other_messages = 0;  // messages of another area or for another addressee
  int not_for_us = 0;      // packets addressed to another board, left where they are
  int not_placed = 0;      // new entries that did not fit on the full wall
  std::vector<Refused> refused;
  // What else the sysop should hear of: files left alone, a history that could not be read,
  // a full wall. Each a line; names in them as they are, to be shown escaped.
  std::vector<std::string> notes;
};

// The steps of a toss that has found entries for the wall, in order. Stopped at any of them
// (or inside one), the next toss leaves each message on the wall once.
enum class TossStep {
  KeysNoted,       // the messages' keys are in INTERBBS.DUP, marked as coming
  EntriesWritten,  // the entries are on the wall
  KeysKept,        // the keys count
  PacketsGone,     // the tossed packets and bundles are gone from the inbound
  Done,
};
// Told of each step as it is reached: the seam where a test stops a toss.
using TossSteps = std::function<void(TossStep)>;

// Tosses every packet and ZIP bundle in the inbound addressed to this board onto the shared
// wall. A packet with the wrong password or malformed, or a bundle that cannot be read, is
// moved to bad/ whole; a packet whose entries do not all fit on a full wall goes there too,
// after what fits is on the wall. A tossed packet or bundle is removed once its entries are on
// the disk. Names in the inbound are never followed as links. Throws DoorError when the wall
// or the inbound cannot be read or written (the packets are then left for the next toss).
TossReport TossInbound(const InterBbsConfig& config, const TossSteps& steps = {});

}  // namespace scribble
