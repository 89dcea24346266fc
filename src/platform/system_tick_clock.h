#pragma once

#include <chrono>
#include <functional>

#include "platform/tick_clock.h"

namespace scribble {

// Where an instant of the monotonic clock falls in the PC's day: the local time of day is
// taken once, and from then on only the monotonic clock moves the count, so a change of the
// wall clock or of daylight saving time never makes it jump.
class TickCounter {
 public:
  static constexpr int64_t kMicrosecondsPerDay = int64_t{86400} * 1000000;

  // `time_of_day` is the local time since midnight at the monotonic instant `start`.
  TickCounter(std::chrono::microseconds time_of_day, std::chrono::nanoseconds start);

  // floor(seconds since midnight x 1573040 / 86400), 0 again after a day.
  int32_t TicksAt(std::chrono::nanoseconds monotonic) const;

  // The first monotonic instant after `monotonic` at which the count changes.
  std::chrono::nanoseconds NextTickAt(std::chrono::nanoseconds monotonic) const;

 private:
  // Microseconds since midnight at `monotonic`, and the nanoseconds past that microsecond.
  int64_t TimeOfDay(std::chrono::nanoseconds monotonic, int64_t* extra_nanoseconds) const;

  int64_t time_of_day_us_;
  std::chrono::nanoseconds start_;
};

// The tick count of a time of day.
int32_t TicksSinceMidnight(std::chrono::microseconds time_of_day);

// The local time of day now, from the system clock and the time zone.
std::chrono::microseconds LocalTimeOfDay();

// The monotonic clock, as the counter counts it.
std::chrono::nanoseconds MonotonicNow();

// The PC timer on Linux: 18.2 ticks a second from local midnight, waits that sleep.
class SystemTickClock : public TickClock {
 public:
  SystemTickClock();

  int32_t ReadTickCount() override;
  // Sleeps until the count has changed |n| times.
  void WaitTicks(int n) override;
  // Blocks in poll() on `fds` (negative entries are ignored) until one is readable or reports
  // a hang-up or error, the `ticks`th tick from now is due, or a signal arrives.
  void ReleaseTimeSlice(std::span<const int> fds, int ticks) override;

  // Called right before the clock sleeps or polls, so that what is on the sysop's display is
  // drawn before the door blocks.
  void SetBeforeSleepHook(std::function<void()> hook) { before_sleep_ = std::move(hook); }
  // Called at every tick of a WaitTicks pause, for what must be served all the same (the
  // sysop's watchers, a listing of the doors).
  void SetEachTickOfAPauseHook(std::function<void()> hook) { each_tick_ = std::move(hook); }

 private:
  void BeforeSleep();

  TickCounter counter_;
  std::function<void()> before_sleep_;
  std::function<void()> each_tick_;
};

}  // namespace scribble
