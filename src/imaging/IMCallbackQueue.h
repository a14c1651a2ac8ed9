#pragma once
#include "platform/dispatch/Queue.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qx::imaging {

// The queue on which the image library delivers its results. Policy 0 (safe execution) runs
// a callback at once when the caller already runs on the wrapped queue, else submits it;
// 1 always submits; 2 always runs at once on the caller's thread.
class IMCallbackQueue {
public:
    enum Policy : std::uint64_t { kSafeExecute = 0, kDispatch = 1, kInvoke = 2 };
    explicit IMCallbackQueue(std::shared_ptr<qx::dispatch::Queue> queue);

    static std::shared_ptr<IMCallbackQueue> mainQueue();
    static std::shared_ptr<IMCallbackQueue> currentQueue();
    static std::shared_ptr<IMCallbackQueue> globalQueue();

    void sync(const std::function<void()>& block);
    void async(std::function<void()> block);

    std::uint64_t policy() const { return policy_; }
    void setPolicy(std::uint64_t policy) { policy_ = policy; }
    const std::shared_ptr<qx::dispatch::Queue>& queue() const { return queue_; }

private:
    bool runsOnQueue() const;
    std::shared_ptr<qx::dispatch::Queue> queue_;
    std::uint64_t policy_ = kSafeExecute;
};

} // namespace qx::imaging
