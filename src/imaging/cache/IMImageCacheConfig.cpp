/*
 * Implements the parts of the cache settings that need more than a plain field: the shared
 * default, the copy and the two memory limits. One lock guards both limits, while the other
 * settings are open fields without a lock. A limit setter stores its value, lets go of the lock
 * and then calls the observers, whose callbacks take no argument and so have to read the new value
 * through the getters.
 */
#include "imaging/cache/IMImageCacheConfig.h"

#include "imaging/IMKeptForProcess.h"
namespace qx::imaging {

IMImageCacheConfigPtr IMImageCacheConfig::defaultCacheConfig() {
    // Made once, on first use. Callers all get the same object, so a change through one pointer
    // shows through the others; copy() gives a separate one.
    static const auto& config = IMKeptForProcess(std::make_shared<IMImageCacheConfig>());
    return config;
}

IMImageCacheConfigPtr IMImageCacheConfig::copy() const {
    auto result = std::make_shared<IMImageCacheConfig>();
    // Fields are copied by hand, so a new setting must be added here too, or copies silently keep
    // its default.
    result->shouldDisableiCloud = shouldDisableiCloud;
    result->shouldCacheImagesInMemory = shouldCacheImagesInMemory;
    result->shouldUseWeakMemoryCache = shouldUseWeakMemoryCache;
    result->shouldRemoveExpiredDataWhenEnterBackground = shouldRemoveExpiredDataWhenEnterBackground;
    result->shouldRemoveExpiredDataWhenTerminate = shouldRemoveExpiredDataWhenTerminate;
    result->diskCacheReadingOptions = diskCacheReadingOptions;
    result->diskCacheWritingOptions = diskCacheWritingOptions;
    result->maxDiskAge = maxDiskAge;
    result->maxDiskSize = maxDiskSize;
    result->diskCacheExpireType = diskCacheExpireType;
    result->ioQueueAttributes = ioQueueAttributes;
    result->memoryCacheClass = memoryCacheClass;
    result->diskCacheClass = diskCacheClass;
    // Only the source needs locking, as no other thread knows the result yet.
    std::lock_guard guard(lock_);
    result->maxMemoryCost_ = maxMemoryCost_;
    result->maxMemoryCount_ = maxMemoryCount_;
    return result;
}

std::uint64_t IMImageCacheConfig::maxMemoryCost() const {
    std::lock_guard guard(lock_);
    return maxMemoryCost_;
}

void IMImageCacheConfig::setMaxMemoryCost(std::uint64_t cost) {
    {
        // The inner block frees the lock before the observers run. A callback that calls
        // maxMemoryCost() would otherwise lock the same non-recursive mutex twice on one thread.
        std::lock_guard guard(lock_);
        maxMemoryCost_ = cost;
    }
    notifyMemoryLimits();
}

std::uint64_t IMImageCacheConfig::maxMemoryCount() const {
    std::lock_guard guard(lock_);
    return maxMemoryCount_;
}

void IMImageCacheConfig::setMaxMemoryCount(std::uint64_t count) {
    {
        std::lock_guard guard(lock_);
        maxMemoryCount_ = count;
    }
    // Observers are told even when the new count equals the old one.
    notifyMemoryLimits();
}

void IMImageCacheConfig::observeMemoryLimits(std::weak_ptr<const void> owner,
                                             std::function<void()> callback) {
    observers_.add(std::move(owner), std::move(callback));
}

std::size_t IMImageCacheConfig::memoryLimitObserverCount() const {
    return observers_.count();
}

void IMImageCacheConfig::notifyMemoryLimits() {
    observers_.notify();
}

} // namespace qx::imaging
