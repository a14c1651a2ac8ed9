/*
 * Swaps the clock behind Date::now for a fixed time and back; passing nullptr restores the system
 * clock, which later tests would otherwise miss.
 */
#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

TEST(Date, NowFollowsAReplacedWallClockUntilRestored) {
    const qx::Date before = qx::Date::now();
    qx::Date::setWallClock([] { return qx::Date(1924992000.5); });
    EXPECT_EQ(qx::Date::now(), qx::Date(1924992000.5));
    qx::Date::setWallClock(nullptr);
    const qx::Date after = qx::Date::now();
    EXPECT_GE(after, before); // the system clock again
    EXPECT_NE(after, qx::Date(1924992000.5));
}
