/*
 * Wraps a dispatch queue and decides for each block whether to run it in place or submit it. The
 * decision rests on the policy and, for safe execution, on whether the caller is already on the
 * wrapped queue.
 */
#include "imaging/IMCallbackQueue.h"

#include "imaging/IMKeptForProcess.h"
#include <atomic>
#include <cstdint>

namespace qx::imaging {
namespace {

// The key under which each callback queue marks the dispatch queue it wraps; the mark is a
// fresh number per instance, compared by value.
const char kMarkKey = 0;
// Starts at 1 because a null mark means no mark in runsOnQueue.
std::atomic<std::uintptr_t> nextMark{1};

} // namespace

IMCallbackQueue::IMCallbackQueue(std::shared_ptr<qx::dispatch::Queue> queue)
    : queue_(std::move(queue)) {
    if (queue_) queue_->setSpecific(&kMarkKey, reinterpret_cast<void*>(nextMark++));
}

std::shared_ptr<IMCallbackQueue> IMCallbackQueue::mainQueue() {
    static const auto& shared =
        IMKeptForProcess(std::make_shared<IMCallbackQueue>(qx::dispatch::Queue::main()));
    return shared;
}

std::shared_ptr<IMCallbackQueue> IMCallbackQueue::currentQueue() {
    auto current = qx::dispatch::Queue::current();
    // A thread that belongs to no dispatch queue gets the main queue.
    return std::make_shared<IMCallbackQueue>(current ? current : qx::dispatch::Queue::main());
}

std::shared_ptr<IMCallbackQueue> IMCallbackQueue::globalQueue() {
    return std::make_shared<IMCallbackQueue>(
        qx::dispatch::Queue::global(qx::dispatch::Priority::High));
}

bool IMCallbackQueue::runsOnQueue() const {
    if (queue_ == qx::dispatch::Queue::main() && qx::dispatch::Queue::isMainThread()) return true;
    // The queue's present mark is read anew, so several wrappers of one queue agree even after a
    // later one has replaced the mark.
    void* mark = queue_->getSpecific(&kMarkKey);
    return mark && mark == qx::dispatch::Queue::currentSpecific(&kMarkKey);
}

void IMCallbackQueue::sync(const std::function<void()>& block) {
    if (!block) return;
    // Running in place also avoids waiting on the queue the caller occupies.
    if (policy_ == kInvoke || (policy_ == kSafeExecute && runsOnQueue()))
        block();
    else
        queue_->sync(block);
}

void IMCallbackQueue::async(std::function<void()> block) {
    if (!block) return;
    if (policy_ == kInvoke || (policy_ == kSafeExecute && runsOnQueue()))
        block();
    else
        queue_->async(std::move(block));
}

} // namespace qx::imaging
