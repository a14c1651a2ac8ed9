/*
 * Carries one unit of work from set-up to its end. The owning queue asks isReady, runs main and
 * calls finish, which runs the completion block, sets finished_, then wakes waiters and calls the
 * observers that whenFinished stored. attach registers the queue's pump as such an observer on
 * each dependency. The mutex in Done guards the lists and the completion block; completion blocks
 * and observers are called with it released.
 */
#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"

namespace qx::dispatch {

struct Operation::Done {
    mutable std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::function<void()>> observers;
};

Operation::Operation(Block block) : block_(std::move(block)), done_(std::make_shared<Done>()) {}

void Operation::main() {
    if (block_) block_();
}

void Operation::addDependency(std::shared_ptr<Operation> op) {
    if (!op || op.get() == this) return;
    std::lock_guard lock(done_->mutex);
    dependencies_.push_back(std::move(op));
}

void Operation::setCompletionBlock(Block block) {
    std::lock_guard lock(done_->mutex);
    completion_ = std::move(block);
}

void Operation::waitUntilFinished() {
    auto isDone = [this] { return finished_.load(); };
    if (Queue::isMainThread()) {
        // The operation may need the main queue (its queue may be the main operation queue):
        // keep pumping it while waiting.
        while (!MainLoop::runUntil(isDone, std::chrono::hours(1))) {
        }
        return;
    }
    detail::BlockingScope blocking;
    std::unique_lock lock(done_->mutex);
    done_->finished.wait(lock, isDone);
}

bool Operation::isReady() const {
    std::lock_guard lock(done_->mutex);
    for (const auto& weak : dependencies_) {
        auto dependency = weak.lock();
        if (dependency && !dependency->isFinished()) return false;
    }
    return true;
}

void Operation::attach(std::function<void()> pump) {
    std::vector<std::shared_ptr<Operation>> pending;
    {
        std::lock_guard lock(done_->mutex);
        for (const auto& weak : dependencies_)
            if (auto dependency = weak.lock()) pending.push_back(std::move(dependency));
    }
    // Registered with the mutex released: a dependency that has already finished calls pump at
    // once, and pump may lock this same mutex through isReady.
    for (auto& dependency : pending)
        dependency->whenFinished(pump);
}

void Operation::whenFinished(std::function<void()> observer) {
    {
        std::lock_guard lock(done_->mutex);
        // Checked under the mutex that finish holds to set finished_, so an observer is either
        // stored in time or called below, never lost.
        if (!finished_) {
            done_->observers.push_back(std::move(observer));
            return;
        }
    }
    observer();
}

void Operation::finishAsynchronously() {
    finish();
}

void Operation::finish() {
    // Only the first caller passes, so the completion block and the observers run once.
    if (finishing_.exchange(true)) return;
    Block completion;
    {
        std::lock_guard lock(done_->mutex);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    // The completion runs before waiters wake, so a caller that waited sees its effects.
    if (completion) completion();
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(done_->mutex);
        finished_ = true;
        observers = std::move(done_->observers);
        done_->observers.clear();
    }
    done_->finished.notify_all();
    for (auto& observer : observers)
        observer();
}

} // namespace qx::dispatch
