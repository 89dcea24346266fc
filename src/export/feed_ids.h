#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/exported_wall.h"

namespace scribble {

// The Atom ids of a wall's feed: name-based UUIDs (version 5) as "urn:uuid:..." URNs, worked
// out from what stays the same, so every export gives a feed and its entries the same ids.
class FeedIds {
 public:
  // The feed of wall `base` on the board named `board_name`.
  FeedIds(std::string_view board_name, std::string_view base);

  const std::string& FeedId() const { return feed_id_; }

  // The ids of the wall's entries from index `first` on (0 for the oldest entry), in order.
  // An entry that came with its date and serial has the id of its serial. Any other (one
  // from before its wall kept dates, given a serial only later) has the id of its writer,
  // text and date and of how many identical entries come before it: it stays the same when
  // other entries before it go, and only when an identical one before it goes does the entry
  // take the id that one had.
  std::vector<std::string> EntryIds(const ExportedWall& wall, size_t first) const;

 private:
  std::string IdOf(std::string_view name) const;

  unsigned char space_[16];  // the feed's UUID, the name space of its entries' ids
  std::string feed_id_;
};

}  // namespace scribble
