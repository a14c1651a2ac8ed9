/*
 * Checks the ordering and threading rules of serial, concurrent and global queues, and the values
 * attached to a queue by key. Blocks are held at known points with semaphores, so that the outcome
 * depends on the queue's rules and not on timing. Groups or a final sync tell the test when the
 * blocks are done, and only then does it read what they wrote. Atomic counters raised on entry and
 * lowered on exit reveal blocks that overlap.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

// Keeps expected warnings out of the test output; restores the previous sink.
struct QuietLog {
    std::vector<std::string> lines;
    // Lines can arrive from whichever thread logs, including the queues' workers.
    std::mutex mutex;
    qx::Log::Sink previous;
    QuietLog() {
        // The sink captures this, so the object has to stay in place for as long as the sink is
        // installed; the destructor puts the old one back.
        previous = qx::Log::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~QuietLog() { qx::Log::setSink(previous); }
};

TEST(SerialQueue, KeepsPerThreadOrderAndNeverOverlaps) {
    auto queue = Queue::serial("test.serial");
    constexpr int kThreads = 4, kBlocks = 500;
    // One list for each posting thread, because only the order within one thread is fixed; how the
    // four threads interleave is not.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                queue->async([&, t, i] {
                    // fetch_add returns the count before the increment, so a value other than 0
                    // means another block is still inside.
                    if (inFlight.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i); // unsynchronised on purpose: the queue serialises
                    inFlight.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    queue->sync([] {}); // FIFO: every earlier block has run
    EXPECT_FALSE(overlapped);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kBlocks));
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(SerialQueue, SyncWaitsForEarlierAsyncBlocksAndItsOwn) {
    auto queue = Queue::serial("test.sync");
    Semaphore gate;
    std::vector<int> order;
    queue->async([&] {
        // Holds the first block so that later ones pile up behind it; a queue that let them
        // overtake would record 2 or 3 first.
        gate.wait();
        order.push_back(1);
    });
    queue->async([&] { order.push_back(2); });
    // Started after block 2 was posted, so 3 must come after 2. The thread is joined before 4 is
    // submitted, which fixes the last place too.
    std::thread other([&] { queue->sync([&] { order.push_back(3); }); });
    gate.signal();
    other.join();
    queue->sync([&] { order.push_back(4); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialQueue, LivesWhileItHasWork) {
    Group group;
    std::atomic<int> ran{0};
    {
        // The only handle in the test ends with this scope, possibly before the blocks have run;
        // the pending work has to keep the queue going.
        auto queue = Queue::serial("test.dropped");
        for (int i = 0; i < 10; ++i)
            group.async(queue, [&] { ++ran; });
    }
    EXPECT_TRUE(group.wait(10s));
    EXPECT_EQ(ran, 10);
}

TEST(SerialQueue, SyncFromItsOwnBlockRunsInlineInsteadOfHanging) {
    QuietLog quiet;
    auto queue = Queue::serial("test.reentrant");
    bool inner = false;
    // The outer block occupies the serial queue, so an inner sync that waited its turn would wait
    // for itself. It runs at once instead and leaves a log line, which is checked below.
    queue->sync([&] { queue->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(quiet.lines.empty());
}

TEST(SerialQueue, ExceptionInBlockDoesNotStopTheQueue) {
    QuietLog quiet;
    auto queue = Queue::serial("test.throws");
    queue->async([] { throw std::runtime_error("boom"); });
    bool after = false;
    // Queued behind the throwing block, so it can run only if the queue carried on after the
    // exception.
    queue->sync([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(ConcurrentQueue, RunsBlocksInParallel) {
    auto queue = Queue::concurrent("test.parallel");
    constexpr int kBlocks = 4;
    Semaphore arrived, release;
    Group group;
    for (int i = 0; i < kBlocks; ++i) {
        group.async(queue, [&] {
            arrived.signal();
            release.wait(10s);
        });
    }
    // Every block is inside at once: none can finish before release.
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_TRUE(arrived.wait(10s)) << "only " << i << " blocks ran at once";
    for (int i = 0; i < kBlocks; ++i)
        release.signal();
    EXPECT_TRUE(group.wait(10s));
}

TEST(ConcurrentQueue, BlocksWaitingOnSemaphoresDoNotStarveThePool) {
    // Far more simultaneously blocked blocks than cores: the pool must grow.
    auto queue = Queue::concurrent("test.blocking");
    constexpr int kBlocks = 64;
    std::atomic<int> arrived{0};
    Semaphore gate;
    Group group;
    for (int i = 0; i < kBlocks; ++i) {
        group.async(queue, [&] {
            // fetch_add returns the old count, so only the 64th arrival sees 63 + 1 == 64. It then
            // signals 63 times, once for each block that waits, so the group can finish only if
            // all 64 were inside together.
            if (arrived.fetch_add(1) + 1 == kBlocks) {
                for (int j = 0; j < kBlocks - 1; ++j)
                    gate.signal();
            } else {
                gate.wait();
            }
        });
    }
    EXPECT_TRUE(group.wait(30s));
    EXPECT_EQ(arrived, kBlocks);
}

TEST(ConcurrentQueue, BarrierRunsAloneBetweenItsNeighbours) {
    auto queue = Queue::concurrent("test.barrier");
    constexpr int kBlocks = 16;
    std::atomic<int> inFlight{0}, before{0}, afterSawBarrier{0};
    std::atomic<bool> barrierAlone{false}, barrierSawAllBefore{false}, barrierDone{false};
    Group group;
    for (int i = 0; i < kBlocks; ++i)
        group.async(queue, [&] {
            ++inFlight;
            ++before;
            --inFlight;
        });
    // The barrier is not posted through the group, so it is entered by hand and left at the end of
    // the block. Entering before the post makes the wait below cover it.
    group.enter();
    queue->barrierAsync([&] {
        // A previous count of 0 means that no other block was inside when the barrier started.
        barrierAlone = inFlight.fetch_add(1) == 0;
        // All 16 earlier blocks must have counted themselves by now, since the barrier waits for
        // everything posted before it.
        barrierSawAllBefore = before == kBlocks;
        barrierDone = true;
        --inFlight;
        group.leave();
    });
    for (int i = 0; i < kBlocks; ++i)
        group.async(queue, [&] {
            // Each of the 16 later blocks must find the flag set; one that slipped past the
            // barrier would leave the sum below 16.
            if (barrierDone) ++afterSawBarrier;
        });
    ASSERT_TRUE(group.wait(10s));
    EXPECT_TRUE(barrierAlone);
    EXPECT_TRUE(barrierSawAllBefore);
    EXPECT_EQ(afterSawBarrier, kBlocks);
}

TEST(ConcurrentQueue, BarrierSyncWaitsForRunningBlocks) {
    auto queue = Queue::concurrent("test.barrier-sync");
    Semaphore gate;
    std::atomic<bool> earlierDone{false};
    queue->async([&] {
        gate.wait();
        earlierDone = true;
    });
    // The signal comes from another thread, because this one is about to block in barrierSync.
    std::thread releaser([&] { gate.signal(); });
    bool sawEarlier = false;
    // On a concurrent queue a plain block could run beside the one held at the gate; the barrier
    // has to wait until that one has set its flag.
    queue->barrierSync([&] { sawEarlier = earlierDone; });
    releaser.join();
    EXPECT_TRUE(sawEarlier);
}

TEST(ConcurrentQueue, SyncRunsAndReturnsAfterTheBlock) {
    auto queue = Queue::concurrent("test.csync");
    int value = 0;
    // A plain int is enough, since sync returns only after the block has written it.
    queue->sync([&] { value = 42; });
    EXPECT_EQ(value, 42);
}

TEST(GlobalQueue, IsConcurrentAndShared) {
    // Calling global without a priority gives the very same queue object as asking for the default
    // one.
    EXPECT_EQ(Queue::global(), Queue::global(Priority::Default));
    EXPECT_FALSE(Queue::global()->isSerial());
    Group group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i)
        group.async(Queue::global(Priority::Background), [&] { ++ran; });
    EXPECT_TRUE(group.wait(10s));
    EXPECT_EQ(ran, 20);
}

// Only the addresses matter: a key's address names the entry, and a value's address is what gets
// stored and compared.
int keyA, keyB;
int valueA, valueB;

TEST(QueueSpecific, NestedSyncSeesTheInnerQueueThenTheOuterAgain) {
    auto a = Queue::serial("test.a");
    auto b = Queue::serial("test.b");
    a->setSpecific(&keyA, &valueA);
    b->setSpecific(&keyB, &valueB);
    // Outside any queue's block there is neither a current queue nor a value to look up.
    EXPECT_EQ(Queue::currentSpecific(&keyA), nullptr);
    EXPECT_EQ(Queue::current(), nullptr);

    // Busy b forces the nested sync through b's worker, idle b runs it on the caller: check both.
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "b busy" : "b idle");
        Semaphore gate;
        // Occupies b, so that the nested sync has to queue behind this block.
        if (busy) b->async([&] { gate.wait(); });
        std::thread releaser;
        // innerA starts with a value because null is the expected answer; the others start null.
        // Each check therefore fails if its block never ran.
        void *outerBefore = nullptr, *innerA = &valueA, *innerB = nullptr, *outerAfter = nullptr;
        std::shared_ptr<Queue> innerCurrent, outerCurrent;
        a->sync([&] {
            outerBefore = Queue::currentSpecific(&keyA);
            // The gate opens only once a's block is running, and from another thread, because this
            // one is about to wait inside b's sync.
            if (busy) releaser = std::thread([&] { gate.signal(); });
            b->sync([&] {
                innerA = Queue::currentSpecific(&keyA);
                innerB = Queue::currentSpecific(&keyB);
                innerCurrent = Queue::current();
            });
            // Leaving the inner sync must bring back a as the current queue, along with its
            // values.
            outerAfter = Queue::currentSpecific(&keyA);
            outerCurrent = Queue::current();
        });
        if (releaser.joinable()) releaser.join();
        EXPECT_EQ(outerBefore, &valueA);
        EXPECT_EQ(innerA, nullptr);
        EXPECT_EQ(innerB, &valueB);
        EXPECT_EQ(innerCurrent, b);
        EXPECT_EQ(outerAfter, &valueA);
        EXPECT_EQ(outerCurrent, a);
    }
    EXPECT_EQ(Queue::currentSpecific(&keyA), nullptr);
}

TEST(QueueSpecific, AsyncBlocksSeeTheirQueue) {
    auto queue = Queue::concurrent("test.specific");
    queue->setSpecific(&keyA, &valueA);
    EXPECT_EQ(queue->getSpecific(&keyA), &valueA);
    EXPECT_EQ(queue->getSpecific(&keyB), nullptr);
    std::atomic<void*> seen{nullptr};
    Group group;
    group.async(queue, [&] { seen = Queue::currentSpecific(&keyA); });
    ASSERT_TRUE(group.wait(10s));
    EXPECT_EQ(seen, &valueA);
    // Storing null clears the entry, so the lookup answers as it does for a key that was never
    // set.
    queue->setSpecific(&keyA, nullptr);
    EXPECT_EQ(queue->getSpecific(&keyA), nullptr);
}

} // namespace
