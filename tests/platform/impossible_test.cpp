/*
 * Checks in a child process that calling ImpossiblePath ends it with SIGABRT.
 */
#include "platform/impossible.h"

#include <gtest/gtest.h>

namespace scribble {
namespace {

TEST(ImpossiblePathDeathTest, EndsTheProgramWithAnAbort) {
  EXPECT_EXIT(ImpossiblePath("a test of the way out"), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace scribble
