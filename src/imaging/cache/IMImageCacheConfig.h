#pragma once
#include "imaging/IMSettingObservers.h"
#include "platform/dispatch/Queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::imaging {

class IMMemoryCacheProtocol;
class IMDiskCacheProtocol;
class IMImageCacheConfig;
using IMImageCacheConfigPtr = std::shared_ptr<IMImageCacheConfig>;

// Which file date decides a disk entry's age and trim order.
using IMDiskExpireDate = std::uint64_t;
enum : IMDiskExpireDate {
    IMDiskExpireByAccessDate = 0,
    IMDiskExpireByModificationDate = 1,
    IMDiskExpireByCreationDate = 2,
    IMDiskExpireByChangeDate = 3,
};

// What an image cache's I/O queue is made of: serial unless concurrent. On a concurrent queue
// disk reads overlap while every write, removal and trim runs alone. The dispatch layer runs
// all queues on one worker pool without priorities, so the quality of service is kept and
// copied but orders nothing.
struct IMDispatchQueueAttributes {
    bool concurrent = false;
    dispatch::Priority qualityOfService = dispatch::Priority::Default;
};

// Every setting of an image cache and of its memory and disk stores. A cache keeps a private
// copy; its memory store follows later changes of the two memory limits on that copy.
class IMImageCacheConfig {
public:
    using MemoryCacheFactory =
        std::function<std::shared_ptr<IMMemoryCacheProtocol>(const IMImageCacheConfigPtr&)>;
    using DiskCacheFactory = std::function<std::shared_ptr<IMDiskCacheProtocol>(
        const std::string& path, const IMImageCacheConfigPtr&)>;

    // The process-wide default configuration, used when a cache is made without one.
    static IMImageCacheConfigPtr defaultCacheConfig();
    // A new configuration equal in every setting (observers are not copied).
    IMImageCacheConfigPtr copy() const;

    bool shouldDisableiCloud = true;
    bool shouldCacheImagesInMemory = true;
    bool shouldUseWeakMemoryCache = false;
    bool shouldRemoveExpiredDataWhenEnterBackground = true;
    bool shouldRemoveExpiredDataWhenTerminate = true;
    // IMDataReadingOptions (IMDiskCacheReading.h) for every disk cache read.
    std::uint64_t diskCacheReadingOptions = 0;
    // Bit 0: write atomically (a temporary renamed over the file).
    std::uint64_t diskCacheWritingOptions = 1;
    double maxDiskAge = 60.0 * 60 * 24 * 7;
    std::uint64_t maxDiskSize = 0;
    IMDiskExpireDate diskCacheExpireType = IMDiskExpireByModificationDate;
    // None: a plain serial I/O queue.
    std::shared_ptr<const IMDispatchQueueAttributes> ioQueueAttributes;
    // Makers of the two stores; empty means IMMemoryCache and IMDiskCache.
    MemoryCacheFactory memoryCacheClass;
    DiskCacheFactory diskCacheClass;

    // 0 means no limit of that kind (the memory cache then applies its own cost limit).
    std::uint64_t maxMemoryCost() const;
    void setMaxMemoryCost(std::uint64_t cost);
    std::uint64_t maxMemoryCount() const;
    void setMaxMemoryCount(std::uint64_t count);

    // Called on the changing thread after either memory limit changed, while the owner lives
    // (the owner is held for the call); a released owner's callback is dropped.
    void observeMemoryLimits(std::weak_ptr<const void> owner, std::function<void()> callback);
    // Observers whose owners live.
    std::size_t memoryLimitObserverCount() const;

private:
    void notifyMemoryLimits();
    mutable std::mutex lock_;
    std::uint64_t maxMemoryCost_ = 0;
    std::uint64_t maxMemoryCount_ = 0;
    IMSettingObservers observers_;
};

} // namespace qx::imaging
