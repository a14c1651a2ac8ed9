// The guessing limits' counts stay within their bound however many addresses and account texts
// fail, and leave once their window has passed. Counts of addresses make room oldest first;
// counts that guard an account or a code are never pushed out near their limit, however many
// other accounts fail: past the bound a new account is refused instead (fail closed).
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

// The default limits (10 wrong passwords or codes per account, 20,000 keys per count).
class GuardedCounts : public ::testing::Test {
protected:
    GuardedCounts() : throttle(SignInLimits{}) {}
    bool refused(Guess guess, const std::string& account, const std::string& from,
                 std::int64_t now) {
        try {
            throttle.refuseWhenOverLimit({guess}, account, from, now);
            return false;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code, "TooManyAttempts");
            return true;
        }
    }
    static std::string account(int i) { return std::to_string(13'900'000'000LL + i); }
    SignInThrottle throttle;
    const std::string victim = "13800000001";
};

// A victim locked by ten failures, then 25,000 other accounts failing once each from as many
// addresses: the others push each other out, never the victim.
TEST_F(GuardedCounts, AnAccountAtItsLimitOutlastsAFloodOfOtherAccounts) {
    for (Guess guess : {Guess::Password, Guess::Code}) {
        SignInThrottle fresh{SignInLimits{}};
        for (int i = 0; i < 10; ++i)
            fresh.recordFailure(guess, victim, "127.0.0.1", kStart + i);
        for (int i = 0; i < 25'000; ++i)
            fresh.recordFailure(guess, account(i), address(i), kStart + 100 + i);
        EXPECT_LE(fresh.entriesHeld(), 20'000u);
        try {
            fresh.refuseWhenOverLimit({guess}, victim, "127.0.0.9", kStart + 100'000);
            ADD_FAILURE() << "the victim's count was pushed out";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code, "TooManyAttempts");
        }
    }
}

// Every place taken by accounts near their limit (three failures each, past a quarter of ten):
// none goes, a new account is refused instead, and everything opens once the window passes.
TEST_F(GuardedCounts, AFullCountRefusesNewAccountsRatherThanForgetAnyNearItsLimit) {
    for (int i = 0; i < 9; ++i)
        throttle.recordFailure(Guess::Code, victim, "127.0.0.1", kStart + i);
    for (int i = 0; i < 20'000; ++i)
        for (int n = 0; n < 3; ++n)
            throttle.recordFailure(Guess::Code, account(i), address(i * 3 + n), kStart + 100 + i);
    const std::int64_t now = kStart + 30'000;
    EXPECT_FALSE(refused(Guess::Code, victim, "127.0.0.2", now)) << "nine of ten";
    throttle.recordFailure(Guess::Code, victim, "127.0.0.2", now);
    EXPECT_TRUE(refused(Guess::Code, victim, "127.0.0.2", now)) << "the tenth counted";
    EXPECT_TRUE(refused(Guess::Code, "newcomer@mail.cn", "127.0.0.3", now)) << "fail closed";
    EXPECT_FALSE(refused(Guess::Password, "newcomer@mail.cn", "127.0.0.3", now))
        << "another count has room";
    EXPECT_FALSE(refused(Guess::Code, "newcomer@mail.cn", "127.0.0.3", kStart + 100 + kWindow))
        << "the first of them left the window";
    EXPECT_FALSE(refused(Guess::Code, victim, "127.0.0.2", now + kWindow));
}

// A code's wrong tries stay with it to the end of its life: other codes made and tried by the
// thousand do not revive it. Codes nobody tried make room for new ones; when every place holds
// a tried live code, no new code can be made.
TEST_F(GuardedCounts, ACodesTriesStayWithItUntilItExpires) {
    SignInLimits limits;
    limits.entriesKept = 1000;
    SignInThrottle codes(limits);
    codes.codeMade(victim, kStart, kStart);
    for (int i = 0; i < 5; ++i)
        codes.wrongCode(victim, kStart, kStart + i);
    EXPECT_TRUE(codes.codeIsDead(victim, kStart, kStart + 10));
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t now = kStart + 20 + i;
        codes.countCodeSent("untried-" + std::to_string(i), address(i), now);
        codes.codeMade("untried-" + std::to_string(i), now, now);
    }
    EXPECT_TRUE(codes.codeIsDead(victim, kStart, kStart + 3100));
    int refusedCodes = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t now = kStart + 4000 + i;
        try {
            codes.countCodeSent(account(i), address(i), now);
            codes.codeMade(account(i), now, now);
            codes.wrongCode(account(i), now, now);
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code, "TooManyAttempts");
            ++refusedCodes;
        }
    }
    EXPECT_EQ(refusedCodes, 4001) << "room for 999 codes beside the victim's";
    EXPECT_TRUE(codes.codeIsDead(victim, kStart, kStart + 10'000));
    // A new code for the victim starts again; past its life its place is free.
    const std::int64_t later = kStart + 10LL * 60 * 1'000'000 + 4100;
    codes.codeMade(victim, later, later);
    EXPECT_FALSE(codes.codeIsDead(victim, later, later));
}

} // namespace
} // namespace qx::server::test
