#pragma once
#include "platform/dispatch/Timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CSCancellationToken;

// One observer of a token: its callback runs once when the token is cancelled, unless the
// registration was disposed first.
class CSCancellationTokenRegistration
    : public std::enable_shared_from_this<CSCancellationTokenRegistration> {
public:
    static std::shared_ptr<CSCancellationTokenRegistration>
    registrationWithToken(const std::shared_ptr<CSCancellationToken>& token,
                          std::function<void()> delegate);
    // Marks the registration disposed (once), unregisters it from its token and drops the
    // callback.
    void dispose();
    // Calls the callback under the registration's lock unless disposed.
    void notifyDelegate();

private:
    std::weak_ptr<CSCancellationToken> token_;
    std::function<void()> cancellationObserverBlock_;
    std::mutex lock_;
    bool disposed_ = false;
};

// A cancellation flag that observers can watch. Cancelled by its source, by cancel or by a
// delayed cancel (a timer on the replaceable clock). Using a disposed token is a programming
// error: an internal-inconsistency CSException "Object already disposed".
class CSCancellationToken : public std::enable_shared_from_this<CSCancellationToken> {
public:
    static std::shared_ptr<CSCancellationToken> create();

    bool isCancellationRequested() const;
    void cancel();
    // Observers registered after cancellation are never called.
    std::shared_ptr<CSCancellationTokenRegistration>
    registerCancellationObserverWithBlock(std::function<void()> block);
    void unregisterRegistration(const std::shared_ptr<CSCancellationTokenRegistration>& r);
    // Cancels after the delay (milliseconds) on the replaceable clock; 0 cancels now, -1 only
    // drops a pending delayed cancel; below -1 is an invalid-argument CSException.
    void cancelAfterDelay(std::int32_t millis);
    void dispose();

private:
    CSCancellationToken() = default;
    void throwIfDisposedLocked() const;
    void dropDelayedCancelLocked();

    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<CSCancellationTokenRegistration>> registrations_;
    std::shared_ptr<qx::dispatch::Timer> cancelTimer_;
    bool disposed_ = false;
    bool cancellationRequested_ = false;
};

// Owns a token and forwards to it.
class CSCancellationTokenSource {
public:
    static std::shared_ptr<CSCancellationTokenSource> cancellationTokenSource();
    const std::shared_ptr<CSCancellationToken>& token() const { return token_; }
    bool isCancellationRequested() const { return token_->isCancellationRequested(); }
    void cancel() { token_->cancel(); }
    void cancelAfterDelay(std::int32_t millis) { token_->cancelAfterDelay(millis); }
    void dispose() { token_->dispose(); }

private:
    std::shared_ptr<CSCancellationToken> token_ = CSCancellationToken::create();
};

// An absent token never counts as cancelled.
inline bool csIsCancellationRequested(const std::shared_ptr<CSCancellationToken>& token) {
    return token && token->isCancellationRequested();
}
