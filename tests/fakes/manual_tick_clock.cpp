/*
 * Steps simulated time one tick at a time, so a hook sees each tick, even across the wrap to 0 at
 * kBiosTicksPerDay.
 */
#include "fakes/manual_tick_clock.h"

#include <cstdlib>

namespace scribble {

void ManualTickClock::WaitTicks(int n) {
  Advance(std::abs(n));
}

void ManualTickClock::ReleaseTimeSlice(std::span<const int>, int ticks) {
  ++slices_;
  last_slice_ticks_ = ticks;
  Advance(1);
}

void ManualTickClock::Advance(int32_t ticks) {
  for (int32_t i = 0; i < ticks; ++i) {
    ticks_ = (ticks_ + 1) % kBiosTicksPerDay;
    if (hook_)
      hook_(ticks_);
  }
}

}  // namespace scribble
