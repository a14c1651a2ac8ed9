/*
 * Exercises tryRunInline, which either runs a block on the caller's thread as if it were an
 * operation of the queue, or returns false without running it. While the block runs it occupies a
 * slot, so on a queue of width one the operations added meanwhile have to wait. The tests cover
 * when the call is accepted, when it is refused, and that the slot is given back even after a
 * throw.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

TEST(OperationQueueInline, RunsOnTheCallingThreadWhenIdle) {
    auto queue = OperationQueue::create("test.ops.inline", 1);
    std::thread::id ranOn;
    std::size_t countInside = 0;
    bool hasCurrentQueue = false;
    EXPECT_TRUE(queue->tryRunInline([&] {
        ranOn = std::this_thread::get_id();
        countInside = queue->operationCount();
        hasCurrentQueue = Queue::current() != nullptr;
    }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(countInside, 1u); // the block holds the queue's slot
    EXPECT_TRUE(hasCurrentQueue);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueInline, OperationsAddedMeanwhileRunAfterTheBlockInOrder) {
    auto queue = OperationQueue::create("test.ops.inline.order", 1);
    std::vector<int> order; // written one at a time: the queue has width one
    std::atomic<bool> overlapped{false}, inside{false};
    EXPECT_TRUE(queue->tryRunInline([&] {
        inside = true;
        for (int i = 1; i <= 3; ++i)
            queue->addOperation([&, i] {
                if (inside) overlapped = true;
                order.push_back(i);
            });
        // The many yields give a worker ample time to start an added operation too early. Since 0
        // is pushed only after them, an early start would show up both in overlapped and in the
        // order.
        for (int i = 0; i < 10000; ++i) // a worker must not start them meanwhile
            std::this_thread::yield();
        order.push_back(0);
        inside = false;
    }));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OperationQueueInline, RefusesWhenBusySuspendedOrOnTheMainQueue) {
    auto queue = OperationQueue::create("test.ops.inline.busy", 1);
    Semaphore started(0), release(0);
    queue->addOperation([&] {
        started.signal();
        release.wait();
    });
    // Waits until the operation is really running, so the slot is taken when the inline attempt is
    // made.
    started.wait();
    bool ran = false;
    EXPECT_FALSE(queue->tryRunInline([&] { ran = true; }));
    release.signal();
    // The queue must be idle before it is suspended, so that the next refusal can only come from
    // the suspension.
    queue->waitUntilAllOperationsAreFinished();

    queue->setSuspended(true);
    EXPECT_FALSE(queue->tryRunInline([&] { ran = true; }));
    queue->setSuspended(false);

    // Operations of the main operation queue run on the main thread only.
    EXPECT_FALSE(OperationQueue::mainQueue()->tryRunInline([&] { ran = true; }));
    EXPECT_FALSE(ran);
    // The same queue accepts once it is idle and resumed, which shows that its refusals came from
    // its state at the time.
    EXPECT_TRUE(queue->tryRunInline([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(OperationQueueInline, AThrowingBlockLeavesTheQueueUsable) {
    auto queue = OperationQueue::create("test.ops.inline.throw", 1);
    // True means that the block was started, not that it succeeded; the exception does not reach
    // the caller.
    EXPECT_TRUE(queue->tryRunInline([] { throw std::runtime_error("boom"); }));
    EXPECT_EQ(queue->operationCount(), 0u);
    std::atomic<bool> ran{false};
    queue->addOperation([&] { ran = true; });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran);
}

} // namespace
