/*
 * Checks delayed blocks and timers, mostly on a clock that moves only when told to. Advancing the
 * clock posts the handlers that have come due to the main queue, and a drain then runs them on the
 * test thread, so a counter changes only after both steps. The current clock is shared state, so
 * the fixture installs a fresh one for each test and removes it afterwards. The last test uses the
 * real clock and pumps the loop instead.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

// Timers on a manual clock posting to the main queue: advance, then drain to run what fired.
class ManualTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::bindToCurrentThread();
        clock = std::make_shared<ManualClock>();
        Clock::setCurrent(clock);
    }
    void TearDown() override {
        // The next test must inherit neither this clock nor blocks that are still queued.
        Clock::setCurrent(nullptr);
        while (MainLoop::drain() > 0) {
        }
    }
    std::shared_ptr<ManualClock> clock;
};

TEST_F(ManualTimerTest, AfterFiresOnceWhenEnoughTimePassed) {
    int fired = 0;
    Queue::main()->after(15s, [&] { ++fired; });
    clock->advance(14s);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
    // 14 s + 1 s lands exactly on the 15 s deadline, which already counts as reached.
    clock->advance(1s);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
    clock->advance(1h);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualTimerTest, EndlessDelayNeverFires) {
    // The block outlives the test (it never runs), so it holds its flag itself.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // Adding the largest Duration to a current time above zero would overflow, so such a delay has
    // to be treated as no deadline at all.
    Queue::main()->after(Duration::max(), [fired] { *fired = true; });
    auto timer =
        Timer::create(Queue::main(), Duration::max(), Duration::max(), [fired] { *fired = true; });
    timer->resume();
    clock->advance(24h * 365);
    // Changing clocks carries pending deadlines over to the new one; an endless delay must stay
    // endless there and back.
    Clock::setCurrent(nullptr);
    Clock::setCurrent(clock);
    clock->advance(24h * 365);
    MainLoop::drain();
    EXPECT_FALSE(*fired);
}

TEST_F(ManualTimerTest, AfterWithoutDelayRunsAtOnce) {
    bool fired = false;
    after(0s, Queue::main(), [&] { fired = true; });
    // The clock has not moved, so a zero delay must have posted the block directly.
    EXPECT_EQ(MainLoop::drain(), 1);
    EXPECT_TRUE(fired);
}

TEST_F(ManualTimerTest, AfterBlocksFireInDeadlineOrder) {
    std::vector<int> order;
    Queue::main()->after(3s, [&] { order.push_back(3); });
    Queue::main()->after(1s, [&] { order.push_back(1); });
    Queue::main()->after(2s, [&] { order.push_back(2); });
    // One step passes all three deadlines, so the result has to be sorted by deadline and not by
    // the order of the calls, which was 3, 1, 2.
    clock->advance(5s);
    MainLoop::drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(ManualTimerTest, RepeatingTimerFiresOncePerInterval) {
    int fired = 0;
    // The first firing comes after 10 s, and later ones follow every 5 s.
    auto timer = Timer::create(Queue::main(), 10s, 5s, [&] { ++fired; });
    timer->resume();
    clock->advance(9s);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
    clock->advance(1s); // t = 10
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
    clock->advance(12s); // t = 22: fires at 15 and 20
    MainLoop::drain();
    // A jump over two deadlines gives two runs, not one merged run: 1 + 2 = 3.
    EXPECT_EQ(fired, 3);
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    clock->advance(1h);
    MainLoop::drain();
    EXPECT_EQ(fired, 3);
}

TEST_F(ManualTimerTest, OneShotTimerFiresOnce) {
    int fired = 0;
    // An interval of 0 means no repeat, so going 8 s past the deadline still gives a single run.
    auto timer = Timer::create(Queue::main(), 2s, 0s, [&] { ++fired; });
    timer->resume();
    clock->advance(10s);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualTimerTest, SuspendedTimerDoesNotFire) {
    int fired = 0;
    auto timer = Timer::create(Queue::main(), 1s, 1s, [&] { ++fired; });
    // The timer has not been resumed, so these 10 s neither fire it nor count towards its first
    // delay.
    clock->advance(10s);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
    timer->resume(); // starts counting from now
    clock->advance(1s);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualTimerTest, DroppedTimerIsCancelled) {
    int fired = 0;
    auto timer = Timer::create(Queue::main(), 1s, 1s, [&] { ++fired; });
    timer->resume();
    // This was the last handle, and the queue must not keep the timer running without it.
    timer.reset();
    clock->advance(10s);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
}

TEST_F(ManualTimerTest, CancelAfterFiringSkipsThePendingHandler) {
    int fired = 0;
    auto timer = Timer::create(Queue::main(), 1s, 0s, [&] { ++fired; });
    timer->resume();
    clock->advance(1s); // posted, not yet run
    // The firing already waits in the main queue, so the cancellation has to take effect when that
    // entry is run.
    timer->cancel();
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
}

TEST_F(ManualTimerTest, TimerHoldingItselfIsFreedByCancel) {
    // Only the handler holds the timer; cancelling from the handler must break that cycle
    // (the leak sanitizer checks it).
    int fired = 0;
    // The handler owns the box, the box owns the timer and the timer owns the handler, which
    // closes the cycle.
    auto box = std::make_shared<std::shared_ptr<Timer>>();
    *box = Timer::create(Queue::main(), 1s, 1s, [&fired, box] {
        if (++fired == 2) (*box)->cancel();
    });
    (*box)->resume();
    std::weak_ptr<Timer> weak = *box;
    box.reset();
    // Five deadlines pass in one step, but the second run cancels the timer, so the other three
    // must not reach the handler.
    clock->advance(5s);
    MainLoop::drain();
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ManualTimerTest, SwitchingClocksKeepsRemainingTime) {
    // Leaves the manual clock, so the delay below starts on the real one and is moved over while
    // pending.
    Clock::setCurrent(nullptr);
    int fired = 0;
    Queue::main()->after(1h, [&] { ++fired; });
    Clock::setCurrent(clock);
    clock->advance(59min);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
    clock->advance(1min);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
}

TEST(RealClockTimer, AfterAndRepeatingTimerFireOnTheSteadyClock) {
    MainLoop::bindToCurrentThread();
    Clock::setCurrent(nullptr);
    EXPECT_FALSE(Clock::current()->isManual());
    // A plain bool will do, because the block runs on this thread inside runUntil. The ticks below
    // are atomic, since global workers raise them.
    bool fired = false;
    Queue::main()->after(1ms, [&] { fired = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return fired; }, 10s));

    std::atomic<int> ticks{0};
    auto timer = Timer::create(Queue::global(), 1ms, 1ms, [&] { ++ticks; });
    timer->resume();
    EXPECT_TRUE(MainLoop::runUntil([&] { return ticks >= 3; }, 10s));
    timer->cancel();
}

} // namespace
