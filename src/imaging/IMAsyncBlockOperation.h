#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qx::imaging {

// An operation whose work ends when its callback says so (complete), not when the callback
// returns. start runs the callback on the high-priority global queue; cancel before start
// ends it without running the callback. Observers hear "isExecuting" and "isFinished" changes
// from whichever thread makes them.
class IMAsyncBlockOperation : public std::enable_shared_from_this<IMAsyncBlockOperation> {
public:
    using ExecutionBlock = std::function<void(IMAsyncBlockOperation& operation)>;
    static std::shared_ptr<IMAsyncBlockOperation> blockOperationWithBlock(ExecutionBlock block);

    void start();
    void cancel();
    void complete();
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    bool isAsynchronous() const { return true; }
    // Blocks until finished and the observer has heard of it (for running it inside a queue
    // of limited width).
    void waitUntilFinished();

    std::function<void(const std::string& key)> observer;

private:
    explicit IMAsyncBlockOperation(ExecutionBlock block) : executionBlock_(std::move(block)) {}
    void notify(const char* key);
    void settle();

    ExecutionBlock executionBlock_;
    mutable std::mutex lock_;
    std::condition_variable finishedChanged_;
    bool executing_ = false, finished_ = false, cancelled_ = false;
    // Finished and announced to the observer: what waitUntilFinished waits for.
    bool settled_ = false;
};

// Holds its target weakly; a vanished target answers none.
template <class T> class IMWeakProxy {
public:
    explicit IMWeakProxy(const std::shared_ptr<T>& target) : target_(target) {}
    static std::shared_ptr<IMWeakProxy> proxyWithTarget(const std::shared_ptr<T>& target) {
        return std::make_shared<IMWeakProxy>(target);
    }
    std::shared_ptr<T> target() const { return target_.lock(); }

private:
    std::weak_ptr<T> target_;
};

} // namespace qx::imaging
