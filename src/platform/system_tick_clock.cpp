/*
 * Turns the local time of day into a tick count and sleeps until that count changes. A TickCounter
 * pairs one time of day with one monotonic instant; later readings add the monotonic time elapsed
 * since then and wrap at a day. NextTickAt goes the other way, from a tick back to the instant it
 * begins, and both waits sleep towards that instant, after the BeforeSleep hook has run.
 */
#include "platform/system_tick_clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

namespace scribble {
namespace {

// A negative duration becomes zero, so a wake time already past gives no wait. 1,500,000,000 ns
// becomes 1 s and 500,000,000 ns.
timespec ToTimespec(std::chrono::nanoseconds duration) {
  const int64_t ns = duration.count() < 0 ? 0 : duration.count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The first microsecond of the day at which tick `tick` has begun.
int64_t TickStart(int64_t tick) {
  // Rounds up, to match the rounding down in TicksSinceMidnight. Tick 1 begins at 54,925.49
  // microseconds, so this gives 54,926; at 54,925 the count is still 0 and a sleeper would wake
  // too early.
  return (tick * TickCounter::kMicrosecondsPerDay + kBiosTicksPerDay - 1) / kBiosTicksPerDay;
}

}  // namespace

int32_t TicksSinceMidnight(std::chrono::microseconds time_of_day) {
  int64_t us = time_of_day.count() % TickCounter::kMicrosecondsPerDay;
  if (us < 0)
    us += TickCounter::kMicrosecondsPerDay;
  // At most 86,400,000,000 x 1,573,040, well inside 64 bits.
  return static_cast<int32_t>(us * kBiosTicksPerDay / TickCounter::kMicrosecondsPerDay);
}

TickCounter::TickCounter(std::chrono::microseconds time_of_day, std::chrono::nanoseconds start)
    : time_of_day_us_(time_of_day.count() % kMicrosecondsPerDay), start_(start) {
  if (time_of_day_us_ < 0)
    time_of_day_us_ += kMicrosecondsPerDay;
}

int64_t TickCounter::TimeOfDay(std::chrono::nanoseconds monotonic,
                               int64_t* extra_nanoseconds) const {
  int64_t elapsed = (monotonic - start_).count();
  if (elapsed < 0)
    elapsed = 0;
  *extra_nanoseconds = elapsed % 1000;
  return (time_of_day_us_ + elapsed / 1000 % kMicrosecondsPerDay) % kMicrosecondsPerDay;
}

int32_t TickCounter::TicksAt(std::chrono::nanoseconds monotonic) const {
  int64_t extra = 0;
  return TicksSinceMidnight(std::chrono::microseconds(TimeOfDay(monotonic, &extra)));
}

std::chrono::nanoseconds TickCounter::NextTickAt(std::chrono::nanoseconds monotonic) const {
  int64_t extra = 0;
  const int64_t now_us = TimeOfDay(monotonic, &extra);
  const int64_t tick = now_us * kBiosTicksPerDay / kMicrosecondsPerDay;
  // Tick 1573040 begins at the end of the day, when the count goes back to 0.
  const int64_t next_us = TickStart(tick + 1);
  // TimeOfDay counts an instant before start_ as start_ itself, so the result must build on the
  // same instant.
  if (monotonic < start_)
    monotonic = start_;
  // now_us is rounded down, so the nanoseconds past it come off: 500 ns after midnight the wait is
  // 54,926,000 - 500 ns.
  return monotonic + std::chrono::nanoseconds((next_us - now_us) * 1000 - extra);
}

std::chrono::microseconds LocalTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second (tm_sec 60) counts as the last second of its minute.
  const int64_t seconds =
      int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + (local.tm_sec > 59 ? 59 : local.tm_sec);
  return std::chrono::microseconds(seconds * 1000000 + now.tv_nsec / 1000);
}

std::chrono::nanoseconds MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

SystemTickClock::SystemTickClock() : counter_(LocalTimeOfDay(), MonotonicNow()) {}

int32_t SystemTickClock::ReadTickCount() {
  return counter_.TicksAt(MonotonicNow());
}

void SystemTickClock::BeforeSleep() {
  if (before_sleep_)
    before_sleep_();
}

void SystemTickClock::WaitTicks(int n) {
  if (n == 0)
    return;
  BeforeSleep();
  // Widened before the sign changes, since the lowest int has no positive counterpart.
  const int64_t changes = n < 0 ? -int64_t{n} : int64_t{n};
  for (int64_t i = 0; i < changes; ++i) {
    if (each_tick_)
      each_tick_();
    // Read after the hook, so ticks that pass while it runs are not counted.
    const int32_t start = counter_.TicksAt(MonotonicNow());
    for (;;) {
      const std::chrono::nanoseconds now = MonotonicNow();
      // Tests for a difference, not a larger count, because the count falls to 0 at midnight.
      if (counter_.TicksAt(now) != start)
        break;
      // A signal cuts the sleep short; the wait goes on to the tick.
      const timespec wake = ToTimespec(counter_.NextTickAt(now));
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
  }
}

void SystemTickClock::ReleaseTimeSlice(std::span<const int> fds, int ticks) {
  BeforeSleep();
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (const int fd : fds)
    polled.push_back(pollfd{fd, POLLIN, 0});
  const std::chrono::nanoseconds now = MonotonicNow();
  // The loop below steps on from one tick to the next, so 3 ends the wait at the third tick from
  // now; a count below 1 still waits for one.
  std::chrono::nanoseconds wake = counter_.NextTickAt(now);
  for (int tick = 1; tick < ticks; ++tick)
    wake = counter_.NextTickAt(wake);
  const timespec timeout = ToTimespec(wake - now);
  // EINTR is an answer too: a signal (a hang-up, SIGTERM) should be seen at once.
  ppoll(polled.data(), polled.size(), &timeout, nullptr);
}

}  // namespace scribble
