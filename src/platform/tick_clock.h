#pragma once

#include <cstdint>
#include <span>

namespace scribble {

// The PC timer: 18.2 ticks a second, counted from local midnight.
inline constexpr int32_t kBiosTicksPerDay = 1573040;
// The day the door counts in its own reckonings across midnight (the session clock, the idle
// timer), a little shorter than the timer's.
inline constexpr int32_t kDoorTicksPerDay = 1573032;

class TickClock {
 public:
  virtual ~TickClock() = default;

  // Ticks since local midnight; back to 0 after kBiosTicksPerDay.
  virtual int32_t ReadTickCount() = 0;

  // Pauses until the tick count has changed |n| times; n = 0 returns at once.
  virtual void WaitTicks(int n) = 0;

  // Gives up the processor until one of `fds` is readable or `ticks` more ticks (at least one)
  // have begun, so that a waiting door costs next to nothing and still runs its wait loop as
  // often as what it checks needs.
  virtual void ReleaseTimeSlice(std::span<const int> fds, int ticks) = 0;
};

}  // namespace scribble
