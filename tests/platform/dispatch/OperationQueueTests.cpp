/*
 * Checks how an OperationQueue schedules its operations: the width limit, suspension,
 * cancellation, dependencies and the queue tied to the main thread. Operations record what they
 * did in atomics or in the locked Order, and the test reads the results after waiting for the
 * queue to finish. Where a test needs operations to stay pending, it suspends the queue first and
 * resumes it once the scene is set.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

// Records the order operations ran in.
struct Order {
    std::mutex mutex;
    std::vector<int> values;
    void add(int value) {
        // Operations of a wide queue may call this from several threads at once. The tests read
        // values without the lock, but only after waiting for the queue.
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
};

TEST(OperationQueue, WidthOneRunsInOrderOneAtATime) {
    auto queue = OperationQueue::create("test.ops.serial", 1);
    Order order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 100; ++i) {
        queue->addOperation([&, i] {
            // The increment returns the new count, so anything above 1 means another operation is
            // between its own increment and decrement.
            if (++inside > 1) overlapped = true;
            order.add(i);
            --inside;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_FALSE(overlapped);
    // Stops the test on a wrong size, because the loop below indexes all 100 entries.
    ASSERT_EQ(order.values.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order.values[i], i);
}

TEST(OperationQueue, WidthTwoRunsTwoAtOnceAndNoMore) {
    auto queue = OperationQueue::create("test.ops.two", 2);
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 2);
    Semaphore arrived, release;
    std::atomic<int> inside{0}, most{0};
    constexpr int kOps = 6;
    for (int i = 0; i < kOps; ++i) {
        queue->addOperation([&] {
            int now = ++inside;
            int seen = most;
            // Raises most to now without losing a larger value from another thread. A failed
            // exchange reloads seen: with most at 1 and now at 2 it stores 2, but if another
            // thread has stored 2 first, the loop ends.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            arrived.signal();
            release.wait();
            --inside;
        });
    }
    // Two operations arrive and then block on release, so both slots stay taken while the third
    // wait runs into its timeout.
    ASSERT_TRUE(arrived.wait(10s));
    ASSERT_TRUE(arrived.wait(10s));
    EXPECT_FALSE(arrived.wait(50ms)); // the third waits for a slot
    // One signal for each of the six operations, given in advance, so the four that start later
    // pass straight through.
    for (int i = 0; i < kOps; ++i)
        release.signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most, 2);
}

TEST(OperationQueue, CancelledBeforeStartIsSkippedButFinishes) {
    auto queue = OperationQueue::create("test.ops.cancel", 1);
    // Suspending first keeps the operation waiting; otherwise a worker could start it before
    // cancel is called.
    queue->setSuspended(true);
    bool ran = false, completed = false;
    auto op = std::make_shared<Operation>([&] { ran = true; });
    op->setCompletionBlock([&] { completed = true; });
    queue->addOperation(op);
    // An operation that waits in a suspended queue already counts.
    EXPECT_EQ(queue->operationCount(), 1u);
    op->cancel();
    queue->setSuspended(false);
    // Returns although the work was skipped: a cancelled operation still finishes, and its
    // completion block still runs.
    op->waitUntilFinished();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
}

TEST(OperationQueue, CancelAllSkipsWaitingOperations) {
    auto queue = OperationQueue::create("test.ops.cancel-all");
    queue->setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        queue->addOperation([&] { ++ran; });
    // All five are still waiting, so none gets to raise the counter, yet each must leave the queue
    // for the wait below to return.
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, DependenciesRunFirstWhateverTheOrderOfAddition) {
    auto queue = OperationQueue::create("test.ops.deps");
    Order order;
    auto a = std::make_shared<Operation>([&] { order.add(1); });
    auto b = std::make_shared<Operation>([&] { order.add(2); });
    auto c = std::make_shared<Operation>([&] { order.add(3); });
    // The chain is c after b after a, and they are added in reverse. Running them in the order of
    // addition would give 3, 2, 1.
    c->addDependency(b);
    b->addDependency(a);
    queue->addOperation(c);
    queue->addOperation(b);
    queue->addOperation(a);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order.values, (std::vector<int>{1, 2, 3}));
}

TEST(OperationQueue, DependencyOnAnotherQueueHoldsTheOperationBack) {
    auto first = OperationQueue::create("test.ops.first");
    auto second = OperationQueue::create("test.ops.second");
    // Keeps a from running, so b must stay unfinished although its own queue is free to start it.
    first->setSuspended(true);
    Order order;
    auto a = std::make_shared<Operation>([&] { order.add(1); });
    auto b = std::make_shared<Operation>([&] { order.add(2); });
    b->addDependency(a);
    second->addOperation(b);
    first->addOperation(a);
    EXPECT_FALSE(b->isFinished());
    EXPECT_EQ(second->operationCount(), 1u);
    first->setSuspended(false);
    // Waiting for the second queue is enough, because b can finish only after a has run in the
    // first.
    second->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order.values, (std::vector<int>{1, 2}));
}

// An operation subclass overriding main, checking cancellation while it runs.
class CountingOperation : public Operation {
public:
    // Held by reference, so the counter must outlive the operation; the test waits for the queue
    // before its counter goes out of scope.
    std::atomic<int>& counter;
    explicit CountingOperation(std::atomic<int>& c) : counter(c) {}
    void main() override {
        if (!isCancelled()) ++counter;
    }
};

TEST(OperationQueue, SubclassMainRuns) {
    auto queue = OperationQueue::create("test.ops.subclass", 3);
    std::atomic<int> counter{0};
    for (int i = 0; i < 10; ++i)
        queue->addOperation(std::make_shared<CountingOperation>(counter));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(counter, 10);
}

TEST(OperationQueue, MainQueueRunsOnTheMainThreadInOrder) {
    // The main queue's operations run on the thread bound here. It has to be this one, since the
    // wait below does the pumping.
    MainLoop::bindToCurrentThread();
    auto queue = OperationQueue::mainQueue();
    EXPECT_EQ(queue, OperationQueue::mainQueue());
    Order order;
    std::atomic<bool> allOnMain{true};
    for (int i = 0; i < 5; ++i) {
        queue->addOperation([&, i] {
            if (!Queue::isMainThread()) allOnMain = false;
            order.add(i);
        });
    }
    queue->waitUntilAllOperationsAreFinished(); // pumps the main loop meanwhile
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(order.values, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(OperationQueue, WaitForAnEmptyQueueReturnsAtOnce) {
    auto queue = OperationQueue::create("test.ops.empty");
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->name(), "test.ops.empty");
}

} // namespace
