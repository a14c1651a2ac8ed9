/*
 * Tests how cancellation reaches observers, at once or after a delay, and how a token behaves once
 * it is disposed. Observers are registered on a token; a cancel, made through the source or
 * directly on the token, notifies them one time. The immediate cases need no waiting, while the
 * delayed ones install a manual clock in the fixture and move it by hand, so that they do not
 * depend on real time. Where a timer's work may run on another thread, a semaphore is waited on
 * before the flag is read.
 */
#include "objectstore/task/CSCancellationToken.h"
#include "objectstore/task/CSException.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Group.h"

#include <gtest/gtest.h>

TEST(CSCancellationTokenTest, CancelTwiceNotifiesOnce) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    int a = 0, b = 0;
    source->token()->registerCancellationObserverWithBlock([&] { ++a; });
    auto rb = source->token()->registerCancellationObserverWithBlock([&] { ++b; });
    source->cancel();
    source->cancel();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(source->isCancellationRequested());
    // An observer registered after the cancel is not called retroactively, so code that registers
    // late must also check isCancellationRequested.
    int late = 0;
    source->token()->registerCancellationObserverWithBlock([&] { ++late; });
    EXPECT_EQ(late, 0);
}

TEST(CSCancellationTokenTest, DisposedRegistrationIsNotNotified) {
    auto token = CSCancellationToken::create();
    int n = 0;
    auto r = token->registerCancellationObserverWithBlock([&] { ++n; });
    // Disposing the registration removes only this observer; the token itself stays usable and can
    // still be cancelled.
    r->dispose();
    token->cancel();
    EXPECT_EQ(n, 0);
}

TEST(CSCancellationTokenTest, DisposedTokenRefusesUse) {
    auto token = CSCancellationToken::create();
    token->dispose();
    for (auto call : std::vector<std::function<void()>>{[&] { token->isCancellationRequested(); },
                                                        [&] { token->cancel(); },
                                                        [&] { token->cancelAfterDelay(10); }}) {
        try {
            call();
            // Reached only if the call did not throw; without it a token that accepted the call
            // would pass unnoticed.
            ADD_FAILURE();
        } catch (const CSException& e) {
            EXPECT_EQ(e.name, CSInternalInconsistencyException);
            EXPECT_EQ(e.reason, "Object already disposed");
        }
    }
    // A null token counts as not cancelled, so callers with an optional token need no check of
    // their own.
    EXPECT_FALSE(csIsCancellationRequested(nullptr));
}

TEST(CSCancellationTokenTest, DelayBelowMinusOneIsRefused) {
    auto token = CSCancellationToken::create();
    try {
        token->cancelAfterDelay(-2);
        ADD_FAILURE();
    } catch (const CSException& e) {
        EXPECT_EQ(e.name, CSInvalidArgumentException);
        EXPECT_EQ(e.reason, "Delay must be >= -1");
    }
    // The refused -2 leaves the token usable, and a delay of 0 cancels before the call returns,
    // with no clock involved.
    token->cancelAfterDelay(0);
    EXPECT_TRUE(token->isCancellationRequested());
}

class CSCancellationClockTest : public ::testing::Test {
protected:
    void SetUp() override { qx::dispatch::Clock::setCurrent(clock); }
    // Takes the manual clock out again, so that later tests do not inherit a clock nobody
    // advances.
    void TearDown() override { qx::dispatch::Clock::setCurrent(nullptr); }
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
};

TEST_F(CSCancellationClockTest, DelayedCancelFiresOnTheClock) {
    auto token = CSCancellationToken::create();
    qx::dispatch::Semaphore fired;
    token->registerCancellationObserverWithBlock([&] { fired.signal(); });
    token->cancelAfterDelay(200);
    // One millisecond short of the delay nothing may happen; the next step reaches exactly 200 and
    // must fire.
    clock->advance(std::chrono::milliseconds(199));
    EXPECT_FALSE(token->isCancellationRequested());
    clock->advance(std::chrono::milliseconds(1));
    // Advancing the clock makes the timer due but its work may run on another thread, so the flag
    // is read only after the observer has signalled.
    fired.wait();
    EXPECT_TRUE(token->isCancellationRequested());
}

TEST_F(CSCancellationClockTest, MinusOneDropsThePendingDelayedCancel) {
    auto token = CSCancellationToken::create();
    token->cancelAfterDelay(200);
    // -1 is the one negative delay that is accepted: it withdraws the cancel due at 200 ms and
    // schedules none in its place.
    token->cancelAfterDelay(-1);
    clock->advance(std::chrono::milliseconds(500));
    // A later timer on the same clock runs after any timer the clock has made due.
    qx::dispatch::Semaphore later;
    qx::dispatch::after(std::chrono::milliseconds(1), qx::dispatch::Queue::global(),
                        [&] { later.signal(); });
    clock->advance(std::chrono::milliseconds(1));
    later.wait();
    EXPECT_FALSE(token->isCancellationRequested());
}
