/*
 * Implements a counting semaphore whose wait, on finding no count, enters a BlockingScope before
 * it sleeps, so the worker pool can make up for the blocked thread.
 */
#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Group.h"

namespace qx::dispatch {

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable signalled;
    long value = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) {
    state_->value = value;
}

bool Semaphore::wait(Duration timeout) {
    std::unique_lock lock(state_->mutex);
    if (state_->value <= 0) {
        // Let go because BlockingScope runs deferred blocks, which may signal this same semaphore;
        // the predicate below then sees the new count.
        lock.unlock();
        detail::BlockingScope blocking;
        lock.lock();
        if (!detail::waitFor(state_->signalled, lock, timeout,
                             [this] { return state_->value > 0; }))
            return false;
    }
    --state_->value;
    return true;
}

void Semaphore::signal() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->value;
    }
    state_->signalled.notify_one();
}

} // namespace qx::dispatch
