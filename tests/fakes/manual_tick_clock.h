#pragma once

#include <functional>

#include "platform/tick_clock.h"

namespace scribble {

// A clock that moves only when told to. Waiting advances it, so a wait loop driven by it runs
// in simulated time; the hook lets a test make things happen at a given tick.
class ManualTickClock : public TickClock {
 public:
  explicit ManualTickClock(int32_t start = 0) : ticks_(start) {}

  int32_t ReadTickCount() override { return ticks_; }
  void WaitTicks(int n) override;
  // A slice in simulated time is one tick, however many the door would sleep for at most: a
  // real wait ends at once when input arrives, and a script's keys are always there.
  void ReleaseTimeSlice(std::span<const int> fds, int ticks) override;

  void Advance(int32_t ticks);
  void Set(int32_t ticks) { ticks_ = ticks; }
  void OnAdvance(std::function<void(int32_t ticks)> hook) { hook_ = std::move(hook); }

  int64_t TimeSlicesReleased() const { return slices_; }
  // The longest sleep the last slice asked for, in ticks.
  int LastSliceTicks() const { return last_slice_ticks_; }

 private:
  int32_t ticks_;
  int64_t slices_ = 0;
  int last_slice_ticks_ = 0;
  std::function<void(int32_t)> hook_;
};

}  // namespace scribble
