/*
 * Exercises groups, which count work entered and left, and semaphores, which count signals. The
 * group tests use the test thread as the main loop, so a notification sent to the main queue waits
 * until the test drains it, which lets a test check the moment before and after. Work on other
 * threads is joined or waited for before the locals it refers to go away.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override { MainLoop::bindToCurrentThread(); }
    // A drained block may post another, so this repeats until a pass runs nothing and no block is
    // left for the next test.
    void TearDown() override {
        while (MainLoop::drain() > 0) {
        }
    }
};

TEST_F(GroupTest, NotifyRunsOnceAfterTheLastLeave) {
    Group group;
    int notified = 0;
    for (int i = 0; i < 3; ++i)
        group.enter();
    group.notify(Queue::main(), [&] { ++notified; });
    group.leave();
    group.leave();
    // Two of three entries have left, so no notification may be waiting here.
    MainLoop::drain();
    EXPECT_EQ(notified, 0);
    group.leave();
    MainLoop::drain();
    EXPECT_EQ(notified, 1);
    // A later round notifies only the blocks registered for it.
    group.enter();
    group.leave();
    MainLoop::drain();
    EXPECT_EQ(notified, 1);
}

TEST_F(GroupTest, NotifyOnAnEmptyGroupRunsAtOnce) {
    Group group;
    bool notified = false;
    group.notify(Queue::main(), [&] { notified = true; });
    // The count is the number of blocks run, here just the notification.
    EXPECT_EQ(MainLoop::drain(), 1);
    EXPECT_TRUE(notified);
}

TEST_F(GroupTest, WaitTimesOutWhileWorkIsInside) {
    Group group;
    EXPECT_TRUE(group.wait(0ms));
    group.enter();
    EXPECT_FALSE(group.wait(20ms));
    std::thread leaver([&] { group.leave(); });
    EXPECT_TRUE(group.wait());
    leaver.join();
}

TEST_F(GroupTest, ExtraLeaveIsIgnored) {
    // Silences the log during the test; the old sink is put back at the end.
    auto previous = qx::Log::setSink([](const std::string&) {});
    Group group;
    group.leave();
    group.enter();
    // Had the extra leave been counted, it would cancel out this enter and the wait would succeed.
    EXPECT_FALSE(group.wait(1ms));
    group.leave();
    EXPECT_TRUE(group.wait(0ms));
    qx::Log::setSink(previous);
}

TEST_F(GroupTest, AsyncWorkAcrossQueuesIsWaitedFor) {
    Group group;
    std::atomic<int> ran{0};
    auto serial = Queue::serial("test.group");
    for (int i = 0; i < 50; ++i) {
        group.async(serial, [&] { ++ran; });
        group.async(Queue::global(), [&] { ++ran; });
    }
    EXPECT_TRUE(group.wait(10s));
    EXPECT_EQ(ran, 100);
}

TEST(Semaphore, WaitTimesOutWithoutSignalAndCountsSignals) {
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(10ms));
    semaphore.signal();
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_TRUE(semaphore.wait(0ms));
    // Two signals allow two waits; the third finds none left.
    EXPECT_FALSE(semaphore.wait(0ms));
}

TEST(Semaphore, WakesAWaiterOnAnotherThread) {
    Semaphore semaphore;
    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait());
    signaller.join();
}

TEST(Semaphore, InitialValueBoundsConcurrency) {
    Semaphore slots(2);
    std::atomic<int> inside{0}, most{0};
    Group group;
    auto queue = Queue::concurrent("test.slots");
    for (int i = 0; i < 16; ++i) {
        group.async(queue, [&] {
            slots.wait();
            int now = ++inside;
            int seen = most;
            // Raises most to now unless it is already as high. A failed exchange reloads seen, so
            // the loop ends once another thread has stored a larger value.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            --inside;
            slots.signal();
        });
    }
    ASSERT_TRUE(group.wait(10s));
    EXPECT_LE(most, 2);
    EXPECT_GE(most, 1);
}

} // namespace
