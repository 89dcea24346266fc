/*
 * Checks that waits on the fake clock advance the count tick by tick, report each new value and
 * wrap at midnight.
 */
#include "fakes/manual_tick_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace scribble {
namespace {

TEST(ManualTickClockTest, WaitingAdvancesAndWrapsAtMidnight) {
  ManualTickClock clock(kBiosTicksPerDay - 2);
  std::vector<int32_t> seen;
  clock.OnAdvance([&](int32_t ticks) { seen.push_back(ticks); });
  // A negative count waits for its absolute value, here three ticks across midnight.
  clock.WaitTicks(-3);
  EXPECT_EQ(seen, (std::vector<int32_t>{kBiosTicksPerDay - 1, 0, 1}));
  clock.WaitTicks(0);
  EXPECT_EQ(clock.ReadTickCount(), 1);
  clock.ReleaseTimeSlice({}, 1);
  EXPECT_EQ(clock.ReadTickCount(), 2);
  EXPECT_EQ(clock.TimeSlicesReleased(), 1);
}

}  // namespace
}  // namespace scribble
