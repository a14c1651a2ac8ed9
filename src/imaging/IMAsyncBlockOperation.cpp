/*
 * Runs a block on a global queue and tracks its state until complete or cancel ends it. The flags
 * change under lock_, and the observer is called after the lock is released, so it may ask
 * isFinished itself. settle comes last on each ending path and wakes the waiters.
 */
#include "imaging/IMAsyncBlockOperation.h"

#include "platform/dispatch/Queue.h"

namespace qx::imaging {

std::shared_ptr<IMAsyncBlockOperation>
IMAsyncBlockOperation::blockOperationWithBlock(ExecutionBlock block) {
    return std::shared_ptr<IMAsyncBlockOperation>(new IMAsyncBlockOperation(std::move(block)));
}

void IMAsyncBlockOperation::notify(const char* key) {
    if (observer) observer(key);
}

void IMAsyncBlockOperation::start() {
    {
        std::unique_lock lock(lock_);
        if (cancelled_) {
            // A cancel before start leaves finished_ false, so the end is announced here; a second
            // start finds it true and stays silent.
            bool changed = !finished_;
            finished_ = true;
            lock.unlock();
            if (changed) notify("isFinished");
            settle();
            return;
        }
        finished_ = settled_ = false;
        executing_ = true;
    }
    notify("isExecuting");
    if (!executionBlock_) return; // executing until cancelled or completed
    // The queued block does not keep the operation alive: if the last owner lets go first, the
    // callback is skipped.
    std::weak_ptr<IMAsyncBlockOperation> weak = weak_from_this();
    qx::dispatch::Queue::global(qx::dispatch::Priority::High)->async([weak] {
        if (auto operation = weak.lock()) operation->executionBlock_(*operation);
    });
}

void IMAsyncBlockOperation::cancel() {
    bool ended = false;
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
        if (executing_) {
            executing_ = false;
            finished_ = true;
            ended = true;
        }
    }
    if (ended) {
        notify("isExecuting");
        notify("isFinished");
        settle();
    }
}

void IMAsyncBlockOperation::complete() {
    {
        std::lock_guard lock(lock_);
        // After a cancel, or a first complete, executing_ is false, so the end is announced once.
        if (!executing_) return;
        finished_ = true;
        executing_ = false;
    }
    notify("isFinished");
    notify("isExecuting");
    settle();
}

// Waiters wake only once the observers have heard of the finish: one that then lets go of
// what the observer uses (a caller's locals) never has it used afterwards.
void IMAsyncBlockOperation::settle() {
    {
        std::lock_guard lock(lock_);
        settled_ = true;
    }
    finishedChanged_.notify_all();
}

bool IMAsyncBlockOperation::isExecuting() const {
    std::lock_guard lock(lock_);
    return executing_;
}
bool IMAsyncBlockOperation::isFinished() const {
    std::lock_guard lock(lock_);
    return finished_;
}
bool IMAsyncBlockOperation::isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

void IMAsyncBlockOperation::waitUntilFinished() {
    std::unique_lock lock(lock_);
    finishedChanged_.wait(lock, [this] { return settled_; });
}

} // namespace qx::imaging
