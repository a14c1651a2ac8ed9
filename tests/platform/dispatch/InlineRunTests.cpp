/*
 * Checks where and when blocks of a serial queue run: in place on the caller's thread, after
 * waiting their turn, or as actions kept until the running block ends or waits. Semaphores hold a
 * queue busy at a known point, and an empty sync at the end serves as a barrier, since it returns
 * after the blocks posted before it. The last test covers a hook, set per thread, that is called
 * before the thread waits inside dispatch. Several tests yield many times to give a wrongly
 * started block the chance to show itself.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

// Just its address is used, as a unique key; the value is never read.
char Key;

TEST(TryRunInline, RunsOnTheCallingThreadAsABlockOfAnIdleSerialQueue) {
    auto queue = Queue::serial("test.inline");
    int marker = 0;
    queue->setSpecific(&Key, &marker);
    std::thread::id ranOn;
    void* specific = nullptr;
    Queue* current = nullptr;
    bool ran = queue->tryRunInline([&] {
        ranOn = std::this_thread::get_id();
        specific = Queue::currentSpecific(&Key);
        current = Queue::current().get();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(specific, &marker);
    // Inside the block the queue counts as current even though no worker thread is involved.
    EXPECT_EQ(current, queue.get());
    EXPECT_EQ(Queue::current(), nullptr); // the frame ends with the block
}

TEST(TryRunInline, RefusesABusyQueueAndKeepsOrder) {
    auto queue = Queue::serial("test.inline.busy");
    Semaphore started(0), release(0);
    std::atomic<int> step{0};
    queue->async([&] {
        started.signal();
        release.wait();
        step = 1;
    });
    // Makes sure the block is running and holds the queue before the inline attempt.
    started.wait();
    // A block that ran despite the refusal would leave 99 as a trace.
    bool ran = queue->tryRunInline([&] { step = 99; });
    EXPECT_FALSE(ran);
    // Work posted while a block runs inline waits for it, then runs in order.
    release.signal();
    queue->sync([] {});
    EXPECT_EQ(step.load(), 1);

    // (A fresh queue: the first one's worker may still be finishing its drain.)
    auto idle = Queue::serial("test.inline.order");
    std::atomic<bool> inlineDone{false}, afterRanAfterInline{false};
    EXPECT_TRUE(idle->tryRunInline([&] {
        // Posted while the inline block still runs; it records whether that block had reached its
        // end.
        idle->async([&] { afterRanAfterInline = inlineDone.load(); });
        for (int i = 0; i < 10000; ++i) // a worker must not start the posted block meanwhile
            std::this_thread::yield();
        inlineDone = true;
    }));
    idle->sync([] {});
    EXPECT_TRUE(afterRanAfterInline.load());
}

TEST(TryRunInline, RefusesFromInsideItsOwnBlockAndOnOtherKindsOfQueue) {
    auto queue = Queue::serial("test.inline.nested");
    // Starts as true, so the false below proves that the inner call was made and refused.
    bool nested = true;
    queue->sync([&] { nested = queue->tryRunInline([] {}); });
    EXPECT_FALSE(nested);
    bool ranOnMain = false, ranOnConcurrent = false;
    EXPECT_FALSE(Queue::main()->tryRunInline([&] { ranOnMain = true; }));
    EXPECT_FALSE(Queue::concurrent("test.c")->tryRunInline([&] { ranOnConcurrent = true; }));
    EXPECT_FALSE(ranOnMain);
    EXPECT_FALSE(ranOnConcurrent);
}

// The first block holds the queue while 2 is posted, so the sync has to queue up behind both. It
// then keeps the queue to itself until it returns: 4 is posted between 3 and 5 but runs after 5,
// which gives 1, 2, 3, 5, 4.
TEST(SerialQueueSync, OnABusyQueueWaitsItsTurnThenRunsOnTheCallersThread) {
    auto queue = Queue::serial("test.sync.turn");
    Semaphore started(0), release(0);
    std::vector<int> order;
    queue->async([&] {
        started.signal();
        release.wait();
        order.push_back(1);
    });
    started.wait();
    queue->async([&] { order.push_back(2); });
    // Releases from another thread, so that this one can go on into the sync and wait there.
    std::thread releaser([&] { release.signal(); });
    std::thread::id ranOn;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        order.push_back(3);
        queue->async([&] { order.push_back(4); }); // waits for this block to end
        for (int i = 0; i < 10000; ++i)
            std::this_thread::yield();
        order.push_back(5);
    });
    releaser.join();
    queue->sync([] {});
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5, 4}));
}

TEST(SerialQueueSync, ManyThreadsSyncingAndPostingNeverOverlap) {
    auto queue = Queue::serial("test.sync.many");
    std::atomic<int> inside{0}, overlaps{0}, ran{0};
    auto body = [&] {
        // fetch_add returns the value from before, so anything but 0 means another body was inside
        // at the same time.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++ran;
        inside.fetch_sub(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The thread number shifts the pattern, so different threads use different ways in
                // at the same step. With i = 0, thread 0 posts, thread 1 syncs and thread 2 tries
                // to run inline.
                if ((i + t) % 3 == 0)
                    queue->async(body);
                else if ((i + t) % 3 == 1)
                    queue->sync(body);
                else if (!queue->tryRunInline(body))
                    queue->async(body);
            }
        });
    for (auto& t : threads)
        t.join();
    // All posting threads have ended, so this barrier comes after their last block.
    queue->sync([] {});
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(ran.load(), 6 * 300);
}

TEST(DeferToBlockEnd, RunsRightAfterTheBlockOnItsThreadAsPartOfIt) {
    EXPECT_FALSE(Queue::deferToBlockEnd([] {})); // no block runs here
    auto queue = Queue::serial("test.defer");
    std::vector<std::string> steps;
    Queue* currentAtEnd = nullptr;
    queue->sync([&] {
        EXPECT_TRUE(Queue::deferToBlockEnd([&] {
            steps.push_back("deferred");
            currentAtEnd = Queue::current().get();
            // An action kept by a kept action joins the same block end and is not lost.
            Queue::deferToBlockEnd([&] { steps.push_back("kept by a kept action"); });
        }));
        steps.push_back("block");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"block", "deferred", "kept by a kept action"}));
    // The queue is still current during the kept action, so it counts as part of the block.
    EXPECT_EQ(currentAtEnd, queue.get());
}

TEST(DeferToBlockEnd, RunsBeforeTheBlockWaitsSoWhatItWaitsForCanHappen) {
    auto queue = Queue::serial("test.defer.wait");
    auto other = Queue::serial("test.defer.other");
    Semaphore done(0);
    bool ranBeforeWait = false;
    queue->sync([&] {
        Queue::deferToBlockEnd([&] { other->async([&] { done.signal(); }); });
        // If kept actions ran just at the end of the block, nothing would signal and this would
        // time out after 5 seconds.
        ranBeforeWait = done.wait(5s); // the kept action posts what signals
    });
    other->sync([] {}); // the signalling block is over before the semaphore goes
    EXPECT_TRUE(ranBeforeWait);
}

TEST(DeferToBlockEnd, ANestedMainLoopRunsThemBeforeWaiting) {
    bool kept = false, seen = false;
    Queue::main()->async([&] {
        Queue::deferToBlockEnd([&] { kept = true; });
        // The condition depends on the block's own kept action, so the nested loop must run that
        // action before it starts waiting.
        seen = MainLoop::runUntil([&] { return kept; }, 5s);
    });
    // Longer than the inner limit, so a failing inner wait ends first and seen shows its result.
    MainLoop::runUntil([&] { return seen; }, 10s);
    EXPECT_TRUE(seen);
}

TEST(ThreadBlockingHook, CalledWhenTheThreadWaitsInsideDispatchOnlyOnThatThread) {
    auto queue = Queue::serial("test.hook");
    std::atomic<int> calls{0};
    std::thread worker([&] {
        // Declared before the hook that signals it and used by the block that keeps the queue
        // busy.
        Semaphore release(0);
        Queue::setThreadBlockingHook([&] {
            ++calls;
            release.signal(); // lets the busy queue go on, so the sync below can end
        });
        queue->sync([] {}); // idle: runs in place, no wait
        EXPECT_EQ(calls.load(), 0);
        Semaphore started(0);
        queue->async([&] {
            started.signal();
            release.wait();
        });
        started.wait();     // may wait too, and so call the hook (which then releases early)
        queue->sync([] {}); // still busy until released: waits, so the hook runs first
        // At least one rather than exactly one, because the wait for started may have called the
        // hook too.
        EXPECT_GE(calls.load(), 1);
        int before = calls.load();
        // Never signalled, so a wait on it has to block and time out, which calls the hook exactly
        // once more.
        Semaphore never(0);
        EXPECT_FALSE(never.wait(1ms));
        EXPECT_EQ(calls.load(), before + 1);
        // Null removes the hook; the same wait then leaves the count unchanged.
        Queue::setThreadBlockingHook(nullptr);
        EXPECT_FALSE(never.wait(1ms));
        EXPECT_EQ(calls.load(), before + 1);
        Queue::setThreadBlockingHook([&] { ++calls; }); // left installed: ends with the thread
    });
    worker.join();
    // Read after the join, so the worker can no longer change it.
    int seen = calls.load();
    Semaphore never(0);
    EXPECT_FALSE(never.wait(1ms)); // another thread never calls it
    EXPECT_EQ(calls.load(), seen);
}

} // namespace
