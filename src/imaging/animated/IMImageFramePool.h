#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/dispatch/OperationQueue.h"

#include <map>
#include <memory>
#include <mutex>

namespace qx::imaging {

// Decoded frames of one provider, shared by every player of it, fetched ahead one at a time
// on a background queue.
class IMImageFramePool {
public:
    explicit IMImageFramePool(const IMAnimatedImageProviderPtr& provider);

    // The pool of the provider (made when absent); each registration is undone once.
    static std::shared_ptr<IMImageFramePool>
    registerProvider(const IMAnimatedImageProviderPtr& provider);
    static void unregisterProvider(const IMAnimatedImageProvider* provider);
    // The pool registered for the provider, if any.
    static std::shared_ptr<IMImageFramePool>
    poolForProvider(const IMAnimatedImageProvider* provider);

    void prefetchFrameAtIndex(std::uint64_t index);
    void setFrame(const IMImagePtr& frame, std::uint64_t index);
    IMImagePtr frameAtIndex(std::uint64_t index) const;
    void removeFrameAtIndex(std::uint64_t index);
    void removeAllFrames();
    std::uint64_t currentFrameCount() const;
    void didReceiveMemoryWarning() { removeAllFrames(); }

    std::uint64_t registerCount = 0;
    std::uint64_t maxBufferCount = 0;
    void setMaxConcurrentCount(int count) { fetchQueue_->setMaxConcurrentOperationCount(count); }
    const std::shared_ptr<qx::dispatch::OperationQueue>& fetchQueue() const { return fetchQueue_; }

private:
    std::weak_ptr<IMAnimatedImageProvider> provider_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, IMImagePtr> frameBuffer_;
    std::shared_ptr<qx::dispatch::OperationQueue> fetchQueue_;
};

} // namespace qx::imaging
