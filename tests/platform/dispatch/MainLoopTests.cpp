/*
 * Checks how blocks posted to the main queue reach the thread that MainLoop is bound to. Posted
 * blocks wait until that thread pumps them with drain or runUntil, so here worker threads mostly
 * post while the test thread pumps. The main queue outlives each test, so the fixture binds the
 * loop before a test and empties the queue after it; a leftover block would refer to locals that
 * are gone.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override { MainLoop::bindToCurrentThread(); }
    void TearDown() override {
        // The waker goes first, because it may capture locals of the finished test and a block run
        // below could post again and call it.
        MainLoop::setWaker({});
        // One drain runs only what was queued when it began, so blocks that post more blocks need
        // further passes until one returns 0.
        while (MainLoop::drain() > 0) {
        }
    }
};

TEST_F(MainLoopTest, RunUntilRunsPostedBlocksOnTheMainThreadUntilThePredicateHolds) {
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{true};
    std::shared_ptr<Queue> current;
    std::thread poster([&] {
        EXPECT_FALSE(Queue::isMainThread());
        for (int i = 0; i < 3; ++i)
            Queue::main()->async([&] {
                if (!Queue::isMainThread()) onMain = false;
                current = Queue::current();
                ++ran;
            });
    });
    EXPECT_TRUE(MainLoop::runUntil([&] { return ran == 3; }, 10s));
    poster.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(current, Queue::main());
    EXPECT_TRUE(Queue::isMainThread());
}

// A fresh process (the thread-safe death-test style re-runs only this test) knows its main
// thread before anything has run the main loop, so a blocking call made there can pump it.
TEST(MainLoopStart, TheMainThreadIsKnownBeforeTheLoopFirstRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if its main thread answers true and the second thread answers
    // false; either wrong answer gives 1.
    EXPECT_EXIT(
        {
            bool onOtherThread = true;
            std::thread([&] { onOtherThread = Queue::isMainThread(); }).join();
            std::exit(Queue::isMainThread() && !onOtherThread ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MainLoopTest, RunUntilAnswersFalseAfterTheTimeout) {
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 20ms));
}

TEST_F(MainLoopTest, RunUntilNoticesAPredicateTurnedTrueElsewhere) {
    std::atomic<bool> flag{false};
    // Nothing is posted here, so runUntil has to look at the predicate again by itself instead of
    // relying on a new block.
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return flag.load(); }, 10s));
    setter.join();
}

TEST_F(MainLoopTest, DrainRunsOnlyWhatWasQueued) {
    int ran = 0;
    Queue::main()->async([&] {
        ++ran;
        // Posted while drain is already running, so it is left for the next pass: the counts go 2,
        // then 1, then 0.
        Queue::main()->async([&] { ++ran; });
    });
    Queue::main()->async([&] { ++ran; });
    EXPECT_EQ(MainLoop::drain(), 2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(MainLoop::drain(), 1);
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(MainLoop::drain(), 0);
}

TEST_F(MainLoopTest, WakerIsCalledForEveryPost) {
    std::atomic<int> wakes{0};
    MainLoop::setWaker([&] { ++wakes; });
    std::thread poster([] { Queue::main()->async([] {}); });
    poster.join();
    Queue::main()->async([] {});
    EXPECT_EQ(wakes, 2);
    MainLoop::setWaker({});
    // Without a waker the post is still queued, so wakes stays at 2 while the drain below finds
    // all 3 blocks.
    Queue::main()->async([] {});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(MainLoop::drain(), 3);
}

TEST_F(MainLoopTest, SyncFromAnotherThreadWaitsForTheMainLoop) {
    std::atomic<bool> returned{false};
    bool ranOnMain = false;
    // The sync is made on another thread because this one must stay free to pump; the caller
    // returns only once the block has run here.
    std::thread caller([&] {
        Queue::main()->sync([&] { ranOnMain = Queue::isMainThread(); });
        returned = true;
    });
    EXPECT_TRUE(MainLoop::runUntil([&] { return returned.load(); }, 10s));
    caller.join();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(MainLoopTest, SyncFromTheMainThreadRunsInline) {
    auto previous = qx::Log::setSink([](const std::string&) {});
    bool ran = false;
    // Nothing pumps the loop after this call, so ran can only be true if sync ran the block
    // itself.
    Queue::main()->sync([&] { ran = true; });
    qx::Log::setSink(previous);
    EXPECT_TRUE(ran);
}

TEST_F(MainLoopTest, WorkerThreadsAreNotMain) {
    // Starts true so that the check fails if the block never stores its answer.
    std::atomic<bool> isMain{true};
    Group group;
    group.async(Queue::global(), [&] { isMain = Queue::isMainThread(); });
    ASSERT_TRUE(group.wait(10s));
    EXPECT_FALSE(isMain);
}

TEST_F(MainLoopTest, GroupNotifyOnMainRunsWhenPumped) {
    Group group;
    bool notified = false;
    group.async(Queue::global(), [] {});
    group.notify(Queue::main(), [&] { notified = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return notified; }, 10s));
}

} // namespace
