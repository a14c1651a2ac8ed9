// The guessing limits' counts stay within their bound however many addresses and account texts
// fail, the entry of the oldest failure going first, and leave once their window has passed.
#include <gtest/gtest.h>

#include <string>

#include "ApiError.h"
#include "SignInThrottle.h"

namespace qx::server::test {
namespace {

using Guess = SignInThrottle::Guess;

constexpr std::int64_t kStart = 1'797'237'600'000'000;
constexpr std::int64_t kWindow = 15LL * 60 * 1'000'000;

std::string address(int i) {
    return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
           std::to_string(i & 255);
}

class ThrottleBound : public ::testing::Test {
protected:
    ThrottleBound() : throttle(limits()) {}
    static SignInLimits limits() {
        SignInLimits l;
        l.failuresPerAddress = 1; // one failure locks an address: whether it is held shows
        l.entriesKept = 1000;
        return l;
    }
    bool locked(int i, std::int64_t now) {
        try {
            throttle.refuseWhenOverLimit({Guess::Password}, "nobody@mail.cn", address(i), now);
            return false;
        } catch (const ApiError&) {
            return true;
        }
    }
    SignInThrottle throttle;
};

// 60,000 failed sign-ins at as many account texts from as many addresses, within one window.
TEST_F(ThrottleBound, RotatingAddressesKeepTheCountsAtTheirBoundOldestOutFirst) {
    constexpr int kFailures = 60'000;
    constexpr int kRetouched = 7;
    std::size_t largest = 0;
    for (int i = 0; i < kFailures; ++i) {
        const std::int64_t now = kStart + i * 1000;
        throttle.recordFailure(Guess::Password, std::to_string(13'900'000'000LL + i), address(i),
                               now);
        // An early address failing again late is as new as the late ones.
        if (i == kFailures - 500) throttle.recordFailure(Guess::Code, "", address(kRetouched), now);
        largest = std::max(largest, throttle.entriesHeld());
    }
    EXPECT_EQ(largest, 1000u);
    EXPECT_EQ(throttle.entriesHeld(), 1000u);

    const std::int64_t now = kStart + kFailures * 1000;
    EXPECT_TRUE(locked(kFailures - 1, now));
    EXPECT_TRUE(locked(kFailures - 999, now));
    EXPECT_TRUE(locked(kRetouched, now));
    EXPECT_FALSE(locked(kFailures - 1000, now)) << "the oldest went first";
    EXPECT_FALSE(locked(0, now));
    EXPECT_FALSE(locked(kFailures / 2, now));
}

TEST_F(ThrottleBound, EntriesLeaveOnceTheirWindowHasPassed) {
    for (int i = 0; i < 5; ++i)
        throttle.recordFailure(Guess::Password, "1390000000" + std::to_string(i), address(i),
                               kStart + i);
    EXPECT_EQ(throttle.entriesHeld(), 5u);
    EXPECT_FALSE(locked(0, kStart + kWindow)) << "the window has passed";
    EXPECT_TRUE(locked(4, kStart + kWindow));
    EXPECT_EQ(throttle.entriesHeld(), 4u) << "gone without a flood to sweep them";
    EXPECT_FALSE(locked(4, kStart + kWindow + 4));
    EXPECT_EQ(throttle.entriesHeld(), 0u);
}

} // namespace
} // namespace qx::server::test
