#include "imaging/cache/IMMemoryCache.h"
#include "platform/foundation/SystemMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qx::imaging;

namespace {

IMImagePtr image(int side) {
    return std::make_shared<IMImage>(side, side, qx::Data(side * side * 4, 0x7f));
}

} // namespace

TEST(MemoryCache, UnlimitedConfigurationGetsCostLimitFromPhysicalMemory) {
    auto cache = IMMemoryCache::create();
    std::uint64_t total = qx::SystemMemory::total();
    ASSERT_GT(total, 0u);
    EXPECT_EQ(cache->totalCostLimit(), std::max<std::uint64_t>(total / 4, 64ull << 20));
    EXPECT_EQ(cache->countLimit(), 0u);
}

TEST(MemoryCache, CostLimitEvictsLeastRecentlyUsedFirst) {
    auto config = std::make_shared<IMImageCacheConfig>();
    config->setMaxMemoryCost(300);
    auto cache = IMMemoryCache::initWithConfig(config);
    cache->setObject(image(1), "a", 100);
    cache->setObject(image(1), "b", 100);
    cache->setObject(image(1), "c", 100);
    ASSERT_TRUE(cache->objectForKey("a")); // a is now the most recent
    cache->setObject(image(1), "d", 100);
    EXPECT_FALSE(cache->objectForKey("b"));
    EXPECT_TRUE(cache->objectForKey("a"));
    EXPECT_TRUE(cache->objectForKey("c"));
    EXPECT_TRUE(cache->objectForKey("d"));
    EXPECT_EQ(cache->totalCost(), 300u);
    // Replacing an entry re-counts its cost rather than adding to it.
    cache->setObject(image(1), "d", 50);
    EXPECT_EQ(cache->totalCost(), 250u);
    // One entry above the whole limit does not stay.
    cache->setObject(image(1), "huge", 301);
    EXPECT_FALSE(cache->objectForKey("huge"));
}

TEST(MemoryCache, LimitChangesOnTheHeldConfigurationApplyAtOnce) {
    auto config = std::make_shared<IMImageCacheConfig>();
    auto cache = IMMemoryCache::initWithConfig(config);
    for (int i = 0; i < 5; ++i)
        cache->setObject(image(1), "k" + std::to_string(i), 10);
    config->setMaxMemoryCount(2);
    EXPECT_EQ(cache->count(), 2u);
    EXPECT_TRUE(cache->objectForKey("k4"));
    EXPECT_TRUE(cache->objectForKey("k3"));
    config->setMaxMemoryCost(10);
    EXPECT_EQ(cache->count(), 1u);
    EXPECT_EQ(cache->totalCostLimit(), 10u);
    // A copy of the configuration is independent of the cache.
    auto copy = config->copy();
    copy->setMaxMemoryCost(1000);
    EXPECT_EQ(cache->totalCostLimit(), 10u);
    EXPECT_EQ(copy->maxMemoryCount(), 2u);
}

TEST(MemoryCache, RemoveAndRemoveAllMiss) {
    auto cache = IMMemoryCache::create();
    cache->setObject(image(2), "x");
    cache->setObject(image(2), "y");
    cache->removeObjectForKey("x");
    EXPECT_FALSE(cache->objectForKey("x"));
    EXPECT_TRUE(cache->objectForKey("y"));
    cache->removeAllObjects();
    EXPECT_FALSE(cache->objectForKey("y"));
    EXPECT_EQ(cache->totalCost(), 0u);
}

TEST(MemoryCache, ReleasedCacheStopsObservingItsConfiguration) {
    auto config = std::make_shared<IMImageCacheConfig>();
    auto kept = IMMemoryCache::initWithConfig(config);
    // Caches made and released on one configuration do not pile up as observers, whether or
    // not its limits ever change.
    for (int i = 0; i < 100; ++i)
        IMMemoryCache::initWithConfig(config);
    EXPECT_EQ(config->memoryLimitObserverCount(), 1u);
    config->setMaxMemoryCost(5);
    EXPECT_EQ(kept->totalCostLimit(), 5u);
    kept.reset();
    EXPECT_EQ(config->memoryLimitObserverCount(), 0u);
    config->setMaxMemoryCount(3);
}

// Limits changed from several threads at once all reach the cache: after the changes the
// cache applies what the configuration holds (one change used to take the observers away
// while it ran, and another change then told nobody).
TEST(MemoryCache, ConcurrentLimitChangesAllReachTheCache) {
    for (int round = 0; round < 200; ++round) {
        auto config = std::make_shared<IMImageCacheConfig>();
        auto cache = IMMemoryCache::initWithConfig(config);
        std::atomic<int> ready{0};
        auto change = [&](bool cost) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            if (cost)
                config->setMaxMemoryCost(1000 + round);
            else
                config->setMaxMemoryCount(7);
        };
        std::thread a(change, true), b(change, false);
        a.join();
        b.join();
        ASSERT_EQ(cache->totalCostLimit(), 1000u + round) << round;
        ASSERT_EQ(cache->countLimit(), 7u) << round;
    }
}

TEST(SystemMemory, ReadsMeminfoFields) {
    std::string text = "MemTotal:       16000000 kB\nMemFree:  1000 kB\nMemAvailable:   2048 kB\n";
    EXPECT_EQ(qx::SystemMemory::meminfoField(text, "MemAvailable:"), 2048u * 1024);
    EXPECT_EQ(qx::SystemMemory::meminfoField(text, "MemFree:"), 1000u * 1024);
    EXPECT_FALSE(qx::SystemMemory::meminfoField(text, "Cached:"));
    EXPECT_FALSE(qx::SystemMemory::meminfoField("MemFree: lots\n", "MemFree:"));
    EXPECT_GT(qx::SystemMemory::available(), 0u);
    EXPECT_LE(qx::SystemMemory::available(), qx::SystemMemory::total() * 2);
}
