/*
 * Checks how an operation queue treats operations that end later than their main(), and in which
 * order it starts waiting ones. Each queue here runs one operation at a time. A ManualOperation,
 * added first, occupies that slot until the test calls end(), so the operations behind it can be
 * cancelled or given priorities and dependencies while they wait. Waiting for the queue to empty
 * then makes the results ready to check.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace qx::dispatch;
using namespace std::chrono_literals;

namespace {

// Ends only when the test calls end(); records that main ran.
class ManualOperation : public Operation {
public:
    // Makes the return of main() not count as the end; the operation stays unfinished until
    // finishAsynchronously() is called.
    bool isAsynchronous() const override { return true; }
    void main() override {
        started = true;
        startedSignal.signal();
    }
    void end() { finishAsynchronously(); }
    // The limit turns an operation that never starts into a failed check instead of a hang.
    bool waitStarted() { return startedSignal.wait(std::chrono::seconds(10)); }
    std::atomic<bool> started{false};
    // Keeps its signal, so it does not matter whether main() runs before or after waitStarted() is
    // called.
    Semaphore startedSignal;
};

} // namespace

TEST(AsyncOperation, HoldsItsSlotUntilItEnds) {
    auto queue = OperationQueue::create("test.async.slot", 1);
    auto first = std::make_shared<ManualOperation>();
    std::atomic<bool> secondRan{false};
    queue->addOperation(first);
    queue->addOperation([&] { secondRan = true; });
    ASSERT_TRUE(first->waitStarted());
    EXPECT_FALSE(secondRan);
    // Both the running operation and the waiting one are counted.
    EXPECT_EQ(queue->operationCount(), 2u);
    first->end();
    first->end(); // a second end does nothing
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(first->isFinished());
}

TEST(AsyncOperation, CancelledBeforeStartEndsWithoutMain) {
    auto queue = OperationQueue::create("test.async.cancel", 1);
    // Fills the single slot, so the other operation is still waiting when it is cancelled.
    auto gate = std::make_shared<ManualOperation>();
    auto cancelled = std::make_shared<ManualOperation>();
    queue->addOperation(gate);
    queue->addOperation(cancelled);
    cancelled->cancel();
    gate->end();
    // Returns although nobody calls end() on the cancelled operation, so the queue itself must
    // finish it.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(cancelled->started);
    EXPECT_TRUE(cancelled->isFinished());
}

TEST(OperationQueuePriority, HigherPriorityStartsFirstEqualInOrder) {
    auto queue = OperationQueue::create("test.priority", 1);
    auto gate = std::make_shared<ManualOperation>();
    queue->addOperation(gate);
    std::mutex lock;
    std::vector<int> order;
    auto add = [&](int tag, int priority) {
        // The tag is copied because the parameter is gone when the operation runs; lock and order
        // outlive the queue's work.
        auto op = std::make_shared<Operation>([&, tag] {
            std::lock_guard guard(lock);
            order.push_back(tag);
        });
        op->setQueuePriority(priority);
        queue->addOperation(op);
    };
    add(1, OperationQueuePriorityLow);
    add(2, OperationQueuePriorityNormal);
    add(3, OperationQueuePriorityHigh);
    add(4, OperationQueuePriorityNormal);
    add(5, OperationQueuePriorityVeryHigh);
    ASSERT_TRUE(gate->waitStarted());
    auto snapshot = queue->operations();
    // The running gate plus the five waiting operations.
    ASSERT_EQ(snapshot.size(), 6u);
    EXPECT_EQ(snapshot.front(), gate);
    gate->end();
    queue->waitUntilAllOperationsAreFinished();
    // Very high (5) comes first, then high (3), the two normal ones in the order they were added
    // (2, 4), and low (1) last.
    EXPECT_EQ(order, (std::vector<int>{5, 3, 2, 4, 1}));
    EXPECT_TRUE(queue->operations().empty());
}

TEST(OperationQueuePriority, DependenciesStillHold) {
    auto queue = OperationQueue::create("test.priority.deps", 1);
    std::mutex lock;
    std::vector<int> order;
    auto gate = std::make_shared<ManualOperation>();
    queue->addOperation(gate);
    auto low = std::make_shared<Operation>([&] {
        std::lock_guard guard(lock);
        order.push_back(1);
    });
    auto high = std::make_shared<Operation>([&] {
        std::lock_guard guard(lock);
        order.push_back(2);
    });
    high->setQueuePriority(OperationQueuePriorityVeryHigh);
    // Priority alone would start this one first; the dependency must hold it back until low has
    // finished.
    high->addDependency(low);
    queue->addOperation(low);
    queue->addOperation(high);
    gate->end();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
