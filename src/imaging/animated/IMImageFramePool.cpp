/*
 * Keeps one reference-counted pool of decoded frames per provider in a process-wide map. Players
 * register to share a pool, and the map drops it when the last registration is undone. Prefetching
 * makes room if needed, then queues one decode whose result goes into the buffer, where later
 * ticks look for it. mapLock guards the map and the registration counts, while each pool's lock_
 * guards its frames.
 */
#include "imaging/animated/IMImageFramePool.h"

#include "imaging/IMKeptForProcess.h"
namespace qx::imaging {
namespace {

std::mutex mapLock;
std::map<const IMAnimatedImageProvider*, std::shared_ptr<IMImageFramePool>>& poolMap() {
    static auto& map = IMKeptForProcess(
        std::map<const IMAnimatedImageProvider*, std::shared_ptr<IMImageFramePool>>());
    return map;
}

} // namespace

IMImageFramePool::IMImageFramePool(const IMAnimatedImageProviderPtr& provider)
    : provider_(provider), fetchQueue_(qx::dispatch::OperationQueue::create(
                               "com.trelwoven.IMImageFramePool.fetchQueue", 1)) {}

std::shared_ptr<IMImageFramePool>
IMImageFramePool::registerProvider(const IMAnimatedImageProviderPtr& provider) {
    if (!provider) return nullptr;
    std::lock_guard lock(mapLock);
    // A first lookup inserts an empty entry, which the next line fills.
    auto& pool = poolMap()[provider.get()];
    if (!pool) pool = std::make_shared<IMImageFramePool>(provider);
    ++pool->registerCount;
    return pool;
}

void IMImageFramePool::unregisterProvider(const IMAnimatedImageProvider* provider) {
    std::lock_guard lock(mapLock);
    auto it = poolMap().find(provider);
    if (it == poolMap().end()) return;
    // This gives up only the map's reference; a holder of the shared pointer keeps the pool alive.
    if (--it->second->registerCount == 0) poolMap().erase(it);
}

std::shared_ptr<IMImageFramePool>
IMImageFramePool::poolForProvider(const IMAnimatedImageProvider* provider) {
    std::lock_guard lock(mapLock);
    auto it = poolMap().find(provider);
    return it == poolMap().end() ? nullptr : it->second;
}

void IMImageFramePool::prefetchFrameAtIndex(std::uint64_t index) {
    {
        std::lock_guard lock(lock_);
        // Over the limit, only the neighbours of the requested frame go: with a limit of 3 and 4
        // frames held, asking for frame 5 drops 4 and 6 if present. The test for 0 keeps index - 1
        // from wrapping.
        if (frameBuffer_.size() > maxBufferCount) {
            if (index > 0) frameBuffer_.erase(index - 1);
            frameBuffer_.erase(index + 1);
        }
    }
    if (fetchQueue_->operationCount() > 0) return; // the next tick asks again
    auto provider = provider_.lock();
    if (!provider) return;
    std::weak_ptr<IMImageFramePool> weak;
    {
        // The pool finds its own shared pointer through the map. If it is no longer registered,
        // weak stays empty and the queued operation returns without decoding.
        std::lock_guard lock(mapLock);
        auto it = poolMap().find(provider.get());
        if (it != poolMap().end() && it->second.get() == this) weak = it->second;
    }
    // The operation holds the provider strongly so that it outlives the decode, but the pool only
    // weakly. The decode runs before setFrame takes the lock, so readers are not blocked by it.
    fetchQueue_->addOperation([weak, provider, index] {
        auto pool = weak.lock();
        if (!pool) return;
        pool->setFrame(provider->animatedImageFrameAtIndex(index), index);
    });
}

void IMImageFramePool::setFrame(const IMImagePtr& frame, std::uint64_t index) {
    std::lock_guard lock(lock_);
    // A failed decode clears the slot, so the frame reads as missing and can be asked for again.
    if (frame)
        frameBuffer_[index] = frame;
    else
        frameBuffer_.erase(index);
}

IMImagePtr IMImageFramePool::frameAtIndex(std::uint64_t index) const {
    std::lock_guard lock(lock_);
    auto it = frameBuffer_.find(index);
    return it == frameBuffer_.end() ? nullptr : it->second;
}

void IMImageFramePool::removeFrameAtIndex(std::uint64_t index) {
    std::lock_guard lock(lock_);
    frameBuffer_.erase(index);
}

void IMImageFramePool::removeAllFrames() {
    std::lock_guard lock(lock_);
    frameBuffer_.clear();
}

std::uint64_t IMImageFramePool::currentFrameCount() const {
    std::lock_guard lock(lock_);
    return frameBuffer_.size();
}

} // namespace qx::imaging
