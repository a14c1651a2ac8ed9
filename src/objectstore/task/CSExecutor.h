#pragma once
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"

#include <cstddef>
#include <functional>
#include <memory>

// Decides where a continuation of a task runs: a callable that takes one work item and
// arranges for it to run. The shared executors are made once, on first use.
class CSExecutor {
public:
    using WorkItem = std::function<void()>;
    using Block = std::function<void(WorkItem)>;

    explicit CSExecutor(Block block) : block_(std::move(block)) {}

    // Inline on the calling thread while at least a tenth of its stack is left, else on the
    // global concurrent queue: chains of finished tasks run without a thread switch but can
    // never overflow the stack.
    static const std::shared_ptr<CSExecutor>& defaultExecutor();
    // Always inline on the calling thread.
    static const std::shared_ptr<CSExecutor>& immediateExecutor();
    // Inline on the main thread, else posted to the main queue.
    static const std::shared_ptr<CSExecutor>& mainThreadExecutor();
    static std::shared_ptr<CSExecutor> executorWithBlock(Block block);
    static std::shared_ptr<CSExecutor> executorWithDispatchQueue(qx::dispatch::QueuePtr queue);
    // Each item becomes an operation of the queue, whose width then bounds the concurrency.
    static std::shared_ptr<CSExecutor>
    executorWithOperationQueue(std::shared_ptr<qx::dispatch::OperationQueue> queue);

    // Hands the item to the executor's callable.
    void execute(WorkItem item) const;

private:
    Block block_;
};

// Bytes of stack left below the current frame of the calling thread; the thread's whole stack
// size goes to totalSize. Both 0 when the platform cannot tell.
std::size_t csRemainingStackSize(std::size_t* totalSize);
