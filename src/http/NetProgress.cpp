/*
 * Keeps the unit counts of a transfer under a mutex and reports movement to one observer. Both
 * setters note the fraction before the change, store the new count, release the lock and let
 * changed() decide whether to notify. Cancelling, pausing and resuming only pass the request on to
 * the handlers.
 */
#include "http/NetProgress.h"

namespace {
double fraction(std::int64_t completed, std::int64_t total) {
    // 50 of 200 gives 0.25; a total of 0 or -1 gives 0 and avoids a division by zero.
    return total > 0 ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
}
} // namespace

std::int64_t NetProgress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}
std::int64_t NetProgress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completed_;
}
double NetProgress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    return fraction(completed_, total_);
}

void NetProgress::setTotalUnitCount(std::int64_t count) {
    double before;
    {
        std::lock_guard lock(mutex_);
        before = fraction(completed_, total_);
        total_ = count;
    }
    changed(before);
}

void NetProgress::setCompletedUnitCount(std::int64_t count) {
    double before;
    bool moved;
    {
        std::lock_guard lock(mutex_);
        before = fraction(completed_, total_);
        // While the total is unknown the fraction stays 0: the count itself is the progress
        // (a reply streamed without a length still moves).
        moved = total_ <= 0 && count != completed_;
        completed_ = count;
    }
    changed(before, moved);
}

void NetProgress::changed(double before, bool moved) {
    std::function<void(NetProgress&)> observer;
    {
        std::lock_guard lock(mutex_);
        if (!moved && fraction(completed_, total_) == before) return;
        // The observer is copied under the lock but called outside it, because it may read the
        // counts, and those getters lock the same non-recursive mutex.
        observer = observer_;
    }
    if (observer) observer(*this);
}

void NetProgress::setFractionObserver(std::function<void(NetProgress&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void NetProgress::cancel() {
    // The flag is set before the handler runs, so the handler already sees isCancelled() as true.
    cancelled_ = true;
    if (cancellable && cancellationHandler) cancellationHandler();
}
void NetProgress::pause() {
    if (pausable && pausingHandler) pausingHandler();
}
void NetProgress::resume() {
    if (resumingHandler) resumingHandler();
}
