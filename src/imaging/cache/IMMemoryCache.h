#pragma once
#include "imaging/cache/IMImageCacheConfig.h"
#include "imaging/coders/IMImageCoder.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qx::imaging {

// What an image cache needs of its memory store. Every operation may be called from any thread.
class IMMemoryCacheProtocol {
public:
    virtual ~IMMemoryCacheProtocol() = default;
    virtual IMImagePtr objectForKey(const std::string& key) = 0;
    virtual void setObject(IMImagePtr image, const std::string& key) { setObject(image, key, 0); }
    virtual void setObject(IMImagePtr image, const std::string& key, std::uint64_t cost) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    virtual void removeAllObjects() = 0;
};
using IMMemoryCachePtr = std::shared_ptr<IMMemoryCacheProtocol>;

// The default memory store: key to image, least recently used out first once the total cost
// or the count passes its limit. The limits follow the configuration's maxMemoryCost and
// maxMemoryCount live. Nothing else evicts (this platform sends no memory-pressure signal), so
// a configured cost limit of 0 stands for defaultCostLimit(): a quarter of physical memory,
// at least 64 MiB.
class IMMemoryCache : public IMMemoryCacheProtocol,
                      public std::enable_shared_from_this<IMMemoryCache> {
public:
    static std::shared_ptr<IMMemoryCache> initWithConfig(IMImageCacheConfigPtr config);
    static std::shared_ptr<IMMemoryCache> create() {
        return initWithConfig(std::make_shared<IMImageCacheConfig>());
    }
    static std::uint64_t defaultCostLimit();

    IMImagePtr objectForKey(const std::string& key) override;
    using IMMemoryCacheProtocol::setObject;
    void setObject(IMImagePtr image, const std::string& key, std::uint64_t cost) override;
    void removeObjectForKey(const std::string& key) override;
    void removeAllObjects() override;

    const IMImageCacheConfigPtr& config() const { return config_; }
    // The limits in force (the default cost limit when the configuration says 0).
    std::uint64_t totalCostLimit() const;
    std::uint64_t countLimit() const;
    std::uint64_t totalCost() const;
    std::size_t count() const;

    explicit IMMemoryCache(IMImageCacheConfigPtr config);

private:
    struct Entry {
        std::string key;
        IMImagePtr image;
        std::uint64_t cost = 0;
    };
    void applyLimits();
    void evictLocked();

    IMImageCacheConfigPtr config_;
    mutable std::mutex lock_;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
    std::uint64_t totalCost_ = 0;
    std::uint64_t costLimit_ = 0;
    std::uint64_t countLimit_ = 0;
};

} // namespace qx::imaging
