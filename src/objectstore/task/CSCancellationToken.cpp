/*
 * Lets one party request cancellation and others register blocks to run when that happens. The
 * token owns its registrations while each refers back weakly, so the two do not keep each other
 * alive. Each side guards its state with its own lock, and the token calls its registrations only
 * after releasing its lock. Once disposed, a token throws from its calls, except for registering
 * and a repeated dispose().
 */
#include "objectstore/task/CSCancellationToken.h"
#include "objectstore/task/CSException.h"

#include "platform/dispatch/Queue.h"

#include <chrono>

namespace {
[[noreturn]] void throwDisposed() {
    throw CSException(CSInternalInconsistencyException, "Object already disposed");
}
} // namespace

std::shared_ptr<CSCancellationTokenRegistration>
CSCancellationTokenRegistration::registrationWithToken(
    const std::shared_ptr<CSCancellationToken>& token, std::function<void()> delegate) {
    auto r = std::make_shared<CSCancellationTokenRegistration>();
    r->token_ = token;
    r->cancellationObserverBlock_ = std::move(delegate);
    return r;
}

void CSCancellationTokenRegistration::dispose() {
    std::shared_ptr<CSCancellationToken> token;
    {
        // Only the first caller gets past this block. The lock is released before
        // unregisterRegistration() takes the token's lock.
        std::lock_guard guard(lock_);
        if (disposed_) return;
        disposed_ = true;
        token = token_.lock();
        token_.reset();
    }
    if (token) {
        try {
            token->unregisterRegistration(shared_from_this());
        } catch (const CSException&) {
            // The token was disposed meanwhile; it dropped its registrations itself.
        }
    }
    std::lock_guard guard(lock_);
    cancellationObserverBlock_ = nullptr;
}

void CSCancellationTokenRegistration::notifyDelegate() {
    // The block runs with this lock held, so dispose() on another thread waits for it to finish,
    // and after dispose() it no longer starts.
    std::lock_guard guard(lock_);
    if (disposed_ || !cancellationObserverBlock_) return;
    cancellationObserverBlock_();
}

std::shared_ptr<CSCancellationToken> CSCancellationToken::create() {
    return std::shared_ptr<CSCancellationToken>(new CSCancellationToken());
}

void CSCancellationToken::throwIfDisposedLocked() const {
    if (disposed_) throwDisposed();
}

void CSCancellationToken::dropDelayedCancelLocked() {
    if (cancelTimer_) {
        cancelTimer_->cancel();
        cancelTimer_.reset();
    }
}

bool CSCancellationToken::isCancellationRequested() const {
    std::lock_guard guard(lock_);
    throwIfDisposedLocked();
    return cancellationRequested_;
}

void CSCancellationToken::cancel() {
    std::vector<std::shared_ptr<CSCancellationTokenRegistration>> snapshot;
    {
        std::lock_guard guard(lock_);
        throwIfDisposedLocked();
        if (cancellationRequested_) return;
        dropDelayedCancelLocked();
        cancellationRequested_ = true;
        // A copy lets the blocks run without the token's lock, and registrations removed meanwhile
        // do not disturb the loop.
        snapshot = registrations_;
    }
    for (auto& r : snapshot)
        r->notifyDelegate();
}

std::shared_ptr<CSCancellationTokenRegistration>
CSCancellationToken::registerCancellationObserverWithBlock(std::function<void()> block) {
    std::lock_guard guard(lock_);
    auto r = CSCancellationTokenRegistration::registrationWithToken(shared_from_this(),
                                                                    std::move(block));
    // A block registered after cancel() is stored but not run, since cancel() notifies only once;
    // callers need isCancellationRequested() as well. A disposed token returns the registration
    // without storing it.
    if (!disposed_) registrations_.push_back(r);
    return r;
}

void CSCancellationToken::unregisterRegistration(
    const std::shared_ptr<CSCancellationTokenRegistration>& r) {
    std::lock_guard guard(lock_);
    throwIfDisposedLocked();
    std::erase(registrations_, r);
}

void CSCancellationToken::cancelAfterDelay(std::int32_t millis) {
    {
        // Checked before the argument, so a disposed token reports that even when the delay is
        // invalid too.
        std::lock_guard guard(lock_);
        throwIfDisposedLocked();
    }
    if (millis < -1) throw CSException(CSInvalidArgumentException, "Delay must be >= -1");
    if (millis == 0) {
        // Called without the lock, which cancel() takes itself.
        cancel();
        return;
    }
    std::lock_guard guard(lock_);
    // The lock was free in between, so the token may have been disposed since the first check.
    throwIfDisposedLocked();
    // Done before the return below, so -1 calls off an earlier delay. A new delay replaces the old
    // one: 500 and then 2000 leaves only the 2000 ms timer.
    dropDelayedCancelLocked();
    if (millis == -1 || cancellationRequested_) return;
    // The token holds the timer and the timer its block, so a strong pointer here would close a
    // circle and keep the token alive.
    std::weak_ptr<CSCancellationToken> weak = shared_from_this();
    cancelTimer_ = qx::dispatch::Timer::create(qx::dispatch::Queue::global(),
                                               std::chrono::milliseconds(millis),
                                               qx::dispatch::Duration::zero(), [weak] {
                                                   auto token = weak.lock();
                                                   if (!token) return;
                                                   try {
                                                       token->cancel();
                                                   } catch (const CSException&) {
                                                       // Disposed before the delay ended: nothing
                                                       // to cancel.
                                                   }
                                               });
    cancelTimer_->resume();
}

void CSCancellationToken::dispose() {
    std::vector<std::shared_ptr<CSCancellationTokenRegistration>> snapshot;
    {
        std::lock_guard guard(lock_);
        if (disposed_) return;
        snapshot = registrations_;
        dropDelayedCancelLocked();
    }
    // Registrations unregister themselves from the token; the token is not disposed yet.
    for (auto& r : snapshot)
        r->dispose();
    // Clearing also drops registrations added since the snapshot; their blocks cannot run any
    // more, because cancel() throws from here on.
    std::lock_guard guard(lock_);
    registrations_.clear();
    disposed_ = true;
}

std::shared_ptr<CSCancellationTokenSource> CSCancellationTokenSource::cancellationTokenSource() {
    return std::make_shared<CSCancellationTokenSource>();
}
