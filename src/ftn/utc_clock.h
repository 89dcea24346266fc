#pragma once

#include <ctime>

#include "ftn/packet.h"

namespace scribble {

// The calendar time packets and messages are stamped with, and the seed of message serials.
class UtcClock {
 public:
  virtual ~UtcClock() = default;
  virtual std::time_t Now() = 0;
  // The local time's offset from UTC at `when`, in seconds (east positive).
  virtual long UtcOffsetSeconds(std::time_t when) = 0;
  // `when` as local time.
  virtual PacketTime LocalTime(std::time_t when) = 0;
};

class SystemUtcClock : public UtcClock {
 public:
  std::time_t Now() override;
  long UtcOffsetSeconds(std::time_t when) override;
  PacketTime LocalTime(std::time_t when) override;
};

// A clock that stands where a test puts it, with a fixed offset from UTC.
class FixedUtcClock : public UtcClock {
 public:
  FixedUtcClock(std::time_t now, long utc_offset_seconds)
      : now_(now), offset_(utc_offset_seconds) {}
  void Set(std::time_t now) { now_ = now; }
  std::time_t Now() override { return now_; }
  long UtcOffsetSeconds(std::time_t) override { return offset_; }
  PacketTime LocalTime(std::time_t when) override;

 private:
  std::time_t now_;
  long offset_;
};

}  // namespace scribble
