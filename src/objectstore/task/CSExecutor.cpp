/*
 * Turns a work item into a call on some thread: inline, on a dispatch queue or on an operation
 * queue. execute only passes the item to the stored block, so the factories differ just in the
 * block they build. The default executor also measures the calling thread's stack through
 * csRemainingStackSize, which relies on bounds cached per thread.
 */
#include "objectstore/task/CSExecutor.h"

#include <pthread.h>

#include <cstdint>

namespace {

struct StackBounds {
    std::uintptr_t low = 0; // lowest address of the stack (it grows downwards)
    std::size_t size = 0;
};

// Reading the bounds can be costly (the main thread's come from the process's memory map), so
// each thread reads them once.
const StackBounds& currentStackBounds() {
    thread_local StackBounds bounds = [] {
        StackBounds b;
        pthread_attr_t attr;
        // A failed read leaves size 0 and is cached too: the thread then reports no stack left,
        // and the default executor queues its items.
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            b.low = reinterpret_cast<std::uintptr_t>(addr);
            b.size = size;
        }
        pthread_attr_destroy(&attr);
        return b;
    }();
    return bounds;
}

} // namespace

std::size_t csRemainingStackSize(std::size_t* totalSize) {
    const StackBounds& bounds = currentStackBounds();
    if (totalSize) *totalSize = bounds.size;
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // A frame outside the recorded range gives 0 as well, though totalSize already holds the
    // recorded size.
    if (bounds.size == 0 || frame < bounds.low || frame > bounds.low + bounds.size) return 0;
    return frame - bounds.low;
}

void CSExecutor::execute(WorkItem item) const {
    block_(std::move(item));
}

const std::shared_ptr<CSExecutor>& CSExecutor::defaultExecutor() {
    static const auto executor = std::make_shared<CSExecutor>([](WorkItem item) {
        std::size_t total = 0;
        std::size_t left = csRemainingStackSize(&total);
        // With an 8388608-byte stack the limit is 838860 bytes: 900000 left runs the item inline,
        // 800000 left queues it.
        if (total == 0 || left < total / 10) {
            qx::dispatch::Queue::global()->async(std::move(item));
            return;
        }
        item();
    });
    return executor;
}

const std::shared_ptr<CSExecutor>& CSExecutor::immediateExecutor() {
    static const auto executor = std::make_shared<CSExecutor>([](WorkItem item) { item(); });
    return executor;
}

const std::shared_ptr<CSExecutor>& CSExecutor::mainThreadExecutor() {
    static const auto executor = std::make_shared<CSExecutor>([](WorkItem item) {
        // An item given on the main thread runs at once, ahead of items already waiting in the
        // main queue.
        if (qx::dispatch::Queue::isMainThread()) {
            item();
            return;
        }
        qx::dispatch::Queue::main()->async(std::move(item));
    });
    return executor;
}

std::shared_ptr<CSExecutor> CSExecutor::executorWithBlock(Block block) {
    return std::make_shared<CSExecutor>(std::move(block));
}

std::shared_ptr<CSExecutor> CSExecutor::executorWithDispatchQueue(qx::dispatch::QueuePtr queue) {
    return std::make_shared<CSExecutor>(
        [queue = std::move(queue)](WorkItem item) { queue->async(std::move(item)); });
}

std::shared_ptr<CSExecutor>
CSExecutor::executorWithOperationQueue(std::shared_ptr<qx::dispatch::OperationQueue> queue) {
    return std::make_shared<CSExecutor>(
        [queue = std::move(queue)](WorkItem item) { queue->addOperation(std::move(item)); });
}
