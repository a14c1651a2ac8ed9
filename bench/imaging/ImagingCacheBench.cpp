// Memory hits of the image cache (IMImageCache) against a mutex-guarded hash map holding the
// same images (ratio imaging_memory_hit, ours / plain), the rate of whole cache queries and of
// whole manager loads answered from memory, and the rate of disk stores and disk hits of small
// encoded images.
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

using namespace qx::imaging;
using Clock = std::chrono::steady_clock;

namespace {

// Fills one cache and one plain map with the same shared image under the same keys, then times
// them in alternating rounds and prints medians. The same cache then serves direct queries, sits
// behind a manager for whole loads, and finally takes the disk stores and reads. The steps depend
// on that order, because the queries and loads count as hits only while the images stored at the
// start are in memory. Hit counts feed both the printed rates and the exit status.
constexpr int kKeys = 1000;
constexpr int kLookups = 2'000'000;
constexpr int kRounds = 7;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty; with
// the 7 rounds used here index 3 is the true middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Built before any clock starts, so string building is not timed. The same strings are later
// parsed into the manager's URLs, which is why its loads find the images stored here.
std::vector<std::string> makeKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back("http://127.0.0.1:8080/images/" + std::to_string(i) + ".jpg");
    return keys;
}

} // namespace

int main() {
    qx::dispatch::MainLoop::bindToCurrentThread();
    auto keys = makeKeys();
    auto image = std::make_shared<IMImage>(8, 8, qx::Data(8 * 8 * 4, 0x80));

    // The process id keeps runs that overlap from sharing, or deleting, each other's folder.
    std::string folder =
        qx::Paths::temporaryDirectory() + "/bench_imaging_cache_" + std::to_string(::getpid());
    auto cache = IMImageCache::initWithNamespace("bench", &folder);
    std::unordered_map<std::string, IMImagePtr> plain;
    std::mutex plainLock;
    for (const auto& key : keys) {
        cache->storeImageToMemory(image, &key);
        plain.emplace(key, image);
    }
    std::vector<double> ours, theirs;
    std::size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            // True when this pass times the cache, not only when it goes first. Round 0 runs cache
            // then map; in round 1 side 0 gives false == true, so the map runs first. Drift in
            // machine speed thus falls on both sides.
            bool oursFirst = (round % 2 == 0) == (side == 0);
            auto start = Clock::now();
            if (oursFirst) {
                for (int i = 0; i < kLookups; ++i)
                    sink += cache->imageFromMemoryCacheForKey(&keys[i % kKeys]) != nullptr;
                ours.push_back(seconds(start));
            } else {
                for (int i = 0; i < kLookups; ++i) {
                    // Locked per lookup, not per round, so the map pays for its mutex as often as
                    // it is searched.
                    std::lock_guard guard(plainLock);
                    auto found = plain.find(keys[i % kKeys]);
                    sink += found != plain.end() && found->second != nullptr;
                }
                theirs.push_back(seconds(start));
            }
        }
    }
    // A median of 0.1 s would print 2,000,000 / 0.1 / 1e6 = 20.0.
    std::printf("rate imaging_memory_hit_ours %.1f Mlookups/s\n", kLookups / median(ours) / 1e6);
    std::printf("rate imaging_memory_hit_plain %.1f Mlookups/s\n", kLookups / median(theirs) / 1e6);
    std::printf("ratio imaging_memory_hit %.3f\n", median(ours) / median(theirs));

    auto start = Clock::now();
    int hits = 0;
    for (int i = 0; i < kLookups / 4; ++i)
        cache->queryImageForKey(&keys[i % kKeys], 0, nullptr,
                                [&](IMImagePtr found, std::optional<qx::Data>, IMCacheType) {
                                    // The rate is computed from hits, not from queries issued, so
                                    // a miss lowers it.
                                    hits += found != nullptr;
                                });
    std::printf("rate imaging_cache_query_memory %.2f Mqueries/s\n", hits / seconds(start) / 1e6);

    // Whole loads through a manager whose cache holds every URL's image: key, query, delivery
    // on the main queue. The loader is never reached.
    auto manager = IMImageManager::create(cache, IMImageDownloader::create());
    std::vector<std::optional<qx::URL>> urls;
    for (const auto& key : keys)
        urls.push_back(qx::URL::parse(key));
    constexpr int kLoads = 200'000;
    int delivered = 0, loaded = 0;
    start = Clock::now();
    // All loads are issued before the main loop runs. The callbacks hold references to the local
    // counters, so main has to wait for them before going on.
    for (int i = 0; i < kLoads; ++i)
        manager->loadImageWithURL(urls[i % kKeys], 0, nullptr, nullptr,
                                  [&](IMImagePtr found, std::optional<qx::Data>,
                                      std::optional<qx::Error>, IMCacheType type, bool,
                                      const std::optional<qx::URL>&) {
                                      ++delivered;
                                      loaded += found && type == IMCacheTypeMemory;
                                  });
    qx::dispatch::MainLoop::runUntil([&] { return delivered == kLoads; }, std::chrono::minutes(2));
    std::printf("rate imaging_manager_memory_hit %.0f kloads/s\n", loaded / seconds(start) / 1e3);

    qx::Data encoded(12 * 1024, 0x5a);
    start = Clock::now();
    for (const auto& key : keys)
        cache->storeImageDataToDisk(&encoded, &key);
    std::printf("rate imaging_disk_store %.0f files/s\n", kKeys / seconds(start));
    start = Clock::now();
    int found = 0;
    for (const auto& key : keys)
        found += cache->diskImageDataForKey(&key).has_value();
    std::printf("rate imaging_disk_read %.0f files/s\n", found / seconds(start));
    std::filesystem::remove_all(folder);
    // Fails if the timed lookups found nothing, a disk read came back empty, or a load was
    // undelivered or not answered from memory.
    return sink > 0 && found == kKeys && loaded == kLoads ? 0 : 1;
}
