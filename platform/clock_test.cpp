/*
 * Checks that ticks never decrease, and that both ways of fixing the wall clock work and can be
 * undone.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qv::platform {
namespace {

TEST(Clock, TicksNeverGoBackwards) {
  uint64_t last = TickCountMs();
  for (int i = 0; i < 100000; ++i) {
    uint64_t now = TickCountMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Clock, WallClockCanBeFixedInProcessAndByEnvironment) {
  SetWallClockForTesting([] { return int64_t{42}; });
  EXPECT_EQ(WallClockMicros(), 42);
  // An empty function restores the real clock for the checks below.
  SetWallClockForTesting(nullptr);

  setenv("QV_NOW", "1700000000", 1);
  EXPECT_EQ(WallClockMicros(), int64_t{1700000000} * 1000000);
  setenv("QV_NOW", "not-a-number", 1);
  // A value that does not parse is ignored rather than read as zero.
  EXPECT_GT(WallClockMicros(), int64_t{1700000000} * 1000000);  // falls back to the real clock
  unsetenv("QV_NOW");
}

}  // namespace
}  // namespace qv::platform
