#pragma once
#include "platform/dispatch/Queue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qx::dispatch {

// Queue priorities: among ready operations the higher starts first, equal ones in order of
// addition.
enum OperationQueuePriority : int {
    OperationQueuePriorityVeryLow = -8,
    OperationQueuePriorityLow = -4,
    OperationQueuePriorityNormal = 0,
    OperationQueuePriorityHigh = 4,
    OperationQueuePriorityVeryHigh = 8,
};

// A unit of work for an OperationQueue; may be cancelled before or while it runs and may
// depend on other operations. An asynchronous operation's work does not end when main
// returns: it holds its queue slot until it calls finishAsynchronously.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    explicit Operation(Block block = {});
    virtual ~Operation() = default;
    virtual void main();
    virtual bool isAsynchronous() const { return false; }
    // Ends an asynchronous operation (once; later calls do nothing). The queue also ends an
    // asynchronous operation that was cancelled before it started, without calling main.
    void finishAsynchronously();
    void setQueuePriority(int priority) { priority_ = priority; }
    int queuePriority() const { return priority_; }
    // Subclasses that run asynchronously override it to stop their work (calling the base).
    virtual void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    void addDependency(std::shared_ptr<Operation> op);
    void setCompletionBlock(Block block);
    // Blocks until this operation has finished.
    void waitUntilFinished();

private:
    friend class OperationQueue;
    // Every dependency has finished (or is gone).
    bool isReady() const;
    // Calls pump whenever a dependency finishes, so the owning queue re-evaluates.
    void attach(std::function<void()> pump);
    // Calls observer once this operation has finished (at once when it has).
    void whenFinished(std::function<void()> observer);
    // Runs the completion block, marks the operation finished and wakes its observers.
    void finish();
    Block block_;
    Block completion_;
    std::atomic<int> priority_{OperationQueuePriorityNormal};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::vector<std::weak_ptr<Operation>> dependencies_;
    struct Done;
    std::shared_ptr<Done> done_;
};

// Runs operations with at most `maxConcurrentOperationCount` at a time (1: one after another,
// in order of addition).
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> create(std::string name, int maxConcurrent = -1);
    // The operation queue that runs on the main queue.
    static std::shared_ptr<OperationQueue> mainQueue();
    ~OperationQueue();
    const std::string& name() const;
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void addOperation(std::shared_ptr<Operation> op);
    void addOperation(Block block);
    // Runs block at once on the calling thread, as an operation of this queue (on its target
    // queue, as far as Queue::current() tells), when nothing is waiting or running, the queue
    // is not suspended and does not run on the main queue. Answers false, without running
    // block, otherwise; callers then add it. Lets an event source skip a thread switch when
    // the queue has nothing else to do; operations added meanwhile start after block.
    bool tryRunInline(const Block& block);
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    std::size_t operationCount() const;
    // A snapshot of the operations not yet finished: the running ones, then the waiting ones in
    // order of addition.
    std::vector<std::shared_ptr<Operation>> operations() const;
    void setSuspended(bool suspended);

private:
    OperationQueue() = default;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qx::dispatch
