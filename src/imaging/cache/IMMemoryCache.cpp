/*
 * Keeps images in a list ordered by use, with a map from key to list position, so lookups,
 * promotions and removals need no scan. List, map and running cost total change together under one
 * lock. Each insertion or limit change ends in evictLocked, which drops entries from the back
 * until both limits hold.
 */
#include "imaging/cache/IMMemoryCache.h"

#include "platform/foundation/SystemMemory.h"

namespace qx::imaging {

std::uint64_t IMMemoryCache::defaultCostLimit() {
    constexpr std::uint64_t kFloor = 64ull << 20;
    constexpr std::uint64_t kUnknown = 512ull << 20;
    std::uint64_t total = SystemMemory::total();
    if (total == 0) return kUnknown;
    // With 8 GiB of memory this gives 2 GiB; with 128 MiB a quarter is only 32 MiB, so the floor
    // of 64 MiB applies.
    return std::max(total / 4, kFloor);
}

IMMemoryCache::IMMemoryCache(IMImageCacheConfigPtr config)
    : config_(config ? std::move(config) : std::make_shared<IMImageCacheConfig>()) {}

// Registering with the configuration needs a shared pointer to the cache, which a constructor
// cannot supply, hence this factory.
std::shared_ptr<IMMemoryCache> IMMemoryCache::initWithConfig(IMImageCacheConfigPtr config) {
    auto cache = std::make_shared<IMMemoryCache>(std::move(config));
    cache->applyLimits();
    // The configuration holds the cache while it calls it, so the raw pointer is safe.
    cache->config_->observeMemoryLimits(cache, [raw = cache.get()] { raw->applyLimits(); });
    return cache;
}

void IMMemoryCache::applyLimits() {
    // The limits are read under the cache's lock: of two changes applied at once, the one
    // applied last reads the configuration last, so the newest limits win.
    std::lock_guard guard(lock_);
    std::uint64_t cost = config_->maxMemoryCost();
    std::uint64_t count = config_->maxMemoryCount();
    costLimit_ = cost == 0 ? defaultCostLimit() : cost;
    countLimit_ = count;
    evictLocked();
}

IMImagePtr IMMemoryCache::objectForKey(const std::string& key) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    // Moves the node to the front without copying it, so the iterator stored in the map stays
    // valid.
    order_.splice(order_.begin(), order_, found->second);
    return found->second->image;
}

void IMMemoryCache::setObject(IMImagePtr image, const std::string& key, std::uint64_t cost) {
    // Handled before locking, because removeObjectForKey takes the same non-recursive lock.
    if (!image) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Takes the old cost off first: replacing a cost of 10 with 30 turns a total of 50 into
        // 70.
        totalCost_ -= found->second->cost;
        found->second->image = std::move(image);
        found->second->cost = cost;
        order_.splice(order_.begin(), order_, found->second);
    } else {
        order_.push_front(Entry{key, std::move(image), cost});
        entries_.emplace(key, order_.begin());
    }
    totalCost_ += cost;
    evictLocked();
}

// The caller must hold lock_. An image that alone exceeds the cost limit is evicted too, even when
// just stored.
void IMMemoryCache::evictLocked() {
    while (!order_.empty() &&
           (totalCost_ > costLimit_ || (countLimit_ != 0 && order_.size() > countLimit_))) {
        Entry& oldest = order_.back();
        totalCost_ -= oldest.cost;
        // The map entry goes first, since oldest refers into the node that pop_back destroys.
        entries_.erase(oldest.key);
        order_.pop_back();
    }
}

void IMMemoryCache::removeObjectForKey(const std::string& key) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    totalCost_ -= found->second->cost;
    order_.erase(found->second);
    entries_.erase(found);
}

void IMMemoryCache::removeAllObjects() {
    std::lock_guard guard(lock_);
    order_.clear();
    entries_.clear();
    totalCost_ = 0;
}

std::uint64_t IMMemoryCache::totalCostLimit() const {
    std::lock_guard guard(lock_);
    return costLimit_;
}

std::uint64_t IMMemoryCache::countLimit() const {
    std::lock_guard guard(lock_);
    return countLimit_;
}

std::uint64_t IMMemoryCache::totalCost() const {
    std::lock_guard guard(lock_);
    return totalCost_;
}

std::size_t IMMemoryCache::count() const {
    std::lock_guard guard(lock_);
    return order_.size();
}

} // namespace qx::imaging
