#include "platform/system_tick_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace scribble {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TickArithmeticTest, CountsFromMidnight) {
  EXPECT_EQ(TicksSinceMidnight(microseconds(0)), 0);
  EXPECT_EQ(TicksSinceMidnight(microseconds(54925)), 0);  // one tick is 54.9254 ms
  EXPECT_EQ(TicksSinceMidnight(microseconds(54926)), 1);
  EXPECT_EQ(TicksSinceMidnight(seconds(1)), 18);
  EXPECT_EQ(TicksSinceMidnight(seconds(100)), 1820);
  EXPECT_EQ(TicksSinceMidnight(hours(12)), 786520);
  EXPECT_EQ(TicksSinceMidnight(hours(24) - microseconds(1)), kBiosTicksPerDay - 1);
  EXPECT_EQ(TicksSinceMidnight(hours(24)), 0);
  EXPECT_EQ(TicksSinceMidnight(microseconds(-1)), kBiosTicksPerDay - 1);
}

TEST(TickArithmeticTest, TheMonotonicClockMovesTheCountFromTheStartTime) {
  const nanoseconds start = hours(1000);  // the monotonic clock's own origin is arbitrary
  const TickCounter counter(hours(12), start);
  EXPECT_EQ(counter.TicksAt(start), 786520);
  EXPECT_EQ(counter.TicksAt(start + seconds(100)), 786520 + 1820);
  EXPECT_EQ(counter.TicksAt(start - seconds(5)), 786520);  // never before the start
  // Twelve hours on it is midnight, and a whole day on the count is where it began.
  EXPECT_EQ(counter.TicksAt(start + hours(12)), 0);
  EXPECT_EQ(counter.TicksAt(start + hours(12) - nanoseconds(1)), kBiosTicksPerDay - 1);
  EXPECT_EQ(counter.TicksAt(start + hours(24 * 400) + seconds(1)), 786520 + 18);
}

// At many instants, near midnight and far from the start too: the next change of the count
// is one tick on, and just before it the count has not yet changed.
TEST(TickArithmeticTest, NextTickIsWhereTheCountChanges) {
  for (const microseconds time_of_day :
       {microseconds(0), microseconds(hours(12)) + microseconds(500),
        microseconds(hours(24)) - milliseconds(120)}) {
    const nanoseconds start = seconds(12345) + nanoseconds(678);
    const TickCounter counter(time_of_day, start);
    for (int64_t step = 0; step < 400; ++step) {
      const nanoseconds now = start + nanoseconds(step * 7919113) + hours(24 * 30 * (step % 3));
      const nanoseconds next = counter.NextTickAt(now);
      const int32_t ticks = counter.TicksAt(now);
      ASSERT_GT(next, now);
      ASSERT_LE(next - now, microseconds(54926));
      EXPECT_EQ(counter.TicksAt(next), (ticks + 1) % kBiosTicksPerDay) << step;
      EXPECT_EQ(counter.TicksAt(next - nanoseconds(1)), ticks) << step;
    }
  }
}

TEST(SystemTickClockTest, WaitsSleepUntilTheCountHasChanged) {
  SystemTickClock clock;
  int hooks = 0;
  // What must not wait for a pause is served at each of its ticks.
  std::vector<int32_t> served_at;
  clock.SetBeforeSleepHook([&] { ++hooks; });
  clock.SetEachTickOfAPauseHook([&] { served_at.push_back(clock.ReadTickCount()); });
  clock.WaitTicks(0);
  EXPECT_EQ(hooks, 0);
  EXPECT_TRUE(served_at.empty());

  for (const int n : {2, -3}) {
    served_at.clear();
    const int32_t before = clock.ReadTickCount();
    clock.WaitTicks(n);
    const int32_t passed = (clock.ReadTickCount() - before + kBiosTicksPerDay) % kBiosTicksPerDay;
    EXPECT_GE(passed, std::abs(n));
    ASSERT_EQ(served_at.size(), static_cast<size_t>(std::abs(n)));
    EXPECT_NE(served_at.front(), served_at.back());
  }
  EXPECT_EQ(hooks, 2);
}

TEST(SystemTickClockTest, TimeSliceEndsAtTheNextTickOrWhenInputWaits) {
  SystemTickClock clock;
  int hooks = 0;
  clock.SetBeforeSleepHook([&] { ++hooks; });
  const int32_t before = clock.ReadTickCount();
  clock.ReleaseTimeSlice({}, 1);
  EXPECT_NE(clock.ReadTickCount(), before);
  // A slice of several ticks with nothing to read sleeps until all of them have begun.
  const int32_t three_before = clock.ReadTickCount();
  clock.ReleaseTimeSlice({}, 3);
  EXPECT_GE((clock.ReadTickCount() - three_before + kBiosTicksPerDay) % kBiosTicksPerDay, 3);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "k", 1), 1);
  const int fds[] = {-1, pipe_fds[0]};
  // Forty slices that each waited for a tick would take two seconds of ticks.
  const int32_t start = clock.ReadTickCount();
  for (int i = 0; i < 40; ++i)
    clock.ReleaseTimeSlice(fds, 18);
  EXPECT_LT((clock.ReadTickCount() - start + kBiosTicksPerDay) % kBiosTicksPerDay, 30);
  EXPECT_EQ(hooks, 42);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace scribble
