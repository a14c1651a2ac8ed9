/*
 * Drives the caches manager over two fake caches, and checks the blocks that make cache keys and
 * cache data. The fakes log each call in one shared list and answer at once or, when deferred,
 * only on release, so a test can fix the order in which answers reach the manager. The
 * expectations are about which caches are asked, in what order, and that a completion runs once,
 * or not at all after a cancel. The last test releases both fakes from two threads at the same
 * moment to race those completions.
 */
#include "imaging/cache/IMImageCacheKeyFilter.h"
#include "imaging/cache/IMImageCachesManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace qx::imaging;
using qx::Data;

namespace {

// A cache that answers from a set of keys and logs the calls it gets. With `deferred` its
// answers wait until release() so tests choose the order in which caches answer.
class FakeCache : public IMImageCacheProtocol {
public:
    FakeCache(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    std::string name;
    // Not owned; the list has to outlive the cache.
    std::vector<std::string>* log;
    std::set<std::string> keys;
    bool deferred = false;
    std::vector<std::function<void()>> pending;

    void answer(std::function<void()> block) {
        if (deferred)
            pending.push_back(std::move(block));
        else
            block();
    }
    // The list is moved out before the blocks run, so a block that leads to another call on this
    // cache adds to a fresh list instead of the one being walked. Such an answer waits for the
    // next release.
    void release() {
        auto blocks = std::move(pending);
        for (auto& b : blocks)
            b();
    }
    IMImageOperationPtr queryImageForKey(const std::string* key, IMLoadOptions,
                                         const IMLoadContext*, IMCacheType,
                                         QueryCompletion completion) override {
        log->push_back(name + ":query");
        // The hit is settled when the call arrives, not when its answer is released. A key removed
        // or cleared in between still answers as a hit, and the key pointer is not needed later.
        bool hit = keys.count(*key) > 0;
        answer([completion, hit] {
            completion(hit ? std::make_shared<IMImage>(1, 1, Data(4, 0)) : nullptr, std::nullopt,
                       hit ? IMCacheTypeMemory : IMCacheTypeNone);
        });
        // No operation is returned, so cancelling cannot stop this cache from answering; whoever
        // asked has to ignore the late answer.
        return nullptr;
    }
    void storeImage(IMImagePtr, std::optional<Data>, const std::string* key, IMLoadOptions,
                    const IMLoadContext*, IMCacheType, Completion completion) override {
        log->push_back(name + ":store");
        // Only the key is kept; image and data are dropped, and a later query makes up a new 1x1
        // image.
        keys.insert(*key);
        answer([completion] {
            if (completion) completion();
        });
    }
    void removeImageForKey(const std::string* key, IMCacheType, Completion completion) override {
        log->push_back(name + ":remove");
        keys.erase(*key);
        answer([completion] {
            if (completion) completion();
        });
    }
    void containsImageForKey(const std::string* key, IMCacheType,
                             ContainsCompletion completion) override {
        log->push_back(name + ":contains");
        bool hit = keys.count(*key) > 0;
        // A hit is reported as disk here but as memory by the query.
        answer([completion, hit] { completion(hit ? IMCacheTypeDisk : IMCacheTypeNone); });
    }
    void clearWithCacheType(IMCacheType, Completion completion) override {
        log->push_back(name + ":clear");
        keys.clear();
        answer([completion] {
            if (completion) completion();
        });
    }
};

struct CachesManagerFixture : ::testing::Test {
    // Declared before the caches, which hold its address, so it is built first and destroyed after
    // the fixture's own references to them.
    std::vector<std::string> log;
    std::shared_ptr<FakeCache> low = std::make_shared<FakeCache>("low", &log);
    std::shared_ptr<FakeCache> high = std::make_shared<FakeCache>("high", &log);
    // The list runs from lowest to highest priority: the cache given last is asked first.
    std::shared_ptr<IMImageCachesManager> manager = IMImageCachesManager::create({low, high});
    std::string key = "k";
    int calls = 0;
    IMImagePtr image;
    IMCacheType type = -1;
    // The returned block writes into the fixture. A second delivery would raise calls to 2 and
    // overwrite the first, which is how the tests notice it.
    IMImageCacheProtocol::QueryCompletion record() {
        return [this](IMImagePtr i, std::optional<Data>, IMCacheType t) {
            ++calls;
            image = std::move(i);
            type = t;
        };
    }
};

} // namespace

TEST_F(CachesManagerFixture, DefaultPoliciesAskHighestFirstAndStoreThereOnly) {
    // Only the low cache has the key, so the serial query has to get past a miss in the high one.
    low->keys.insert(key);
    manager->queryImageForKey(&key, 0, nullptr, record());
    EXPECT_EQ(log, (std::vector<std::string>{"high:query", "low:query"}));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(image);
    log.clear();
    std::string other = "new";
    manager->storeImage(nullptr, Data{1}, &other, 0, nullptr, IMCacheTypeAll, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"high:store"}));
}

TEST_F(CachesManagerFixture, SerialMissEverywhereDeliversNoneOnce) {
    manager->queryImageForKey(&key, 0, nullptr, record());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(image);
    EXPECT_EQ(type, IMCacheTypeNone);
    IMCacheType contained = -1;
    int containsCalls = 0;
    manager->containsImageForKey(&key, IMCacheTypeAll, [&](IMCacheType t) {
        contained = t;
        ++containsCalls;
    });
    EXPECT_EQ(containsCalls, 1);
    EXPECT_EQ(contained, IMCacheTypeNone);
}

TEST_F(CachesManagerFixture, ConcurrentFirstHitWinsLaterAnswersIgnored) {
    manager->queryOperationPolicy = IMCachesPolicyConcurrent;
    low->deferred = high->deferred = true;
    low->keys.insert(key);
    high->keys.insert(key);
    auto op = manager->queryImageForKey(&key, 0, nullptr, record());
    // The fakes return no operation, so this one is the manager's own.
    ASSERT_TRUE(op);
    high->release(); // a hit: delivered
    low->release();  // ignored
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(image);
}

TEST_F(CachesManagerFixture, ConcurrentMissThenHitDeliversTheHitOnce) {
    manager->queryOperationPolicy = IMCachesPolicyConcurrent;
    low->deferred = high->deferred = true;
    low->keys.insert(key);
    manager->queryImageForKey(&key, 0, nullptr, record());
    // The high cache answers with a miss while the low one is still open. Reporting none now would
    // lose the hit to come, so the manager has to hold back until a hit or the last answer.
    high->release();
    EXPECT_EQ(calls, 0);
    low->release();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(image);
}

TEST_F(CachesManagerFixture, CancelledConcurrentQueryDeliversNothing) {
    manager->queryOperationPolicy = IMCachesPolicyConcurrent;
    low->deferred = high->deferred = true;
    low->keys.insert(key);
    auto op = manager->queryImageForKey(&key, 0, nullptr, record());
    op->cancel();
    // Both answers still arrive after the cancel, the low one as a hit, and the manager has to
    // drop them.
    high->release();
    low->release();
    EXPECT_EQ(calls, 0);
}

TEST_F(CachesManagerFixture, NilKeyEmptyListAndUnknownPolicyCallNothing) {
    EXPECT_FALSE(manager->queryImageForKey(nullptr, 0, nullptr, record()));
    // A value that is no known policy leads to no query at all, not to a fallback.
    manager->queryOperationPolicy = 99;
    EXPECT_FALSE(manager->queryImageForKey(&key, 0, nullptr, record()));
    manager->setCaches({});
    EXPECT_FALSE(manager->queryImageForKey(&key, 0, nullptr, record()));
    bool cleared = false;
    // With no caches the completion is not called, so callers must not rely on it to continue.
    manager->clearWithCacheType(IMCacheTypeAll, [&] { cleared = true; });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(cleared);
    EXPECT_TRUE(log.empty());
    manager->addCache(nullptr);
    EXPECT_TRUE(manager->caches().empty());
}

TEST_F(CachesManagerFixture, ConcurrentClearCompletesAfterEveryCache) {
    low->deferred = high->deferred = true;
    int cleared = 0;
    manager->clearWithCacheType(IMCacheTypeAll, [&] { ++cleared; });
    high->release();
    // One of two answers is in; the completion belongs to the last one.
    EXPECT_EQ(cleared, 0);
    low->release();
    EXPECT_EQ(cleared, 1);
    // Serial remove visits both, highest first, then completes once.
    log.clear();
    // With immediate answers the whole removal finishes inside the call, so the log and the count
    // can be checked right after it.
    low->deferred = high->deferred = false;
    manager->removeOperationPolicy = IMCachesPolicySerial;
    int removed = 0;
    manager->removeImageForKey(&key, IMCacheTypeAll, [&] { ++removed; });
    EXPECT_EQ(log, (std::vector<std::string>{"high:remove", "low:remove"}));
    EXPECT_EQ(removed, 1);
    manager->removeCache(high);
    EXPECT_EQ(manager->caches().size(), 1u);
}

TEST(CacheKeyFilter, BlockAnswersAndNilBlockGivesNone) {
    std::string suffix = "-a";
    auto filter = IMImageCacheKeyFilter::cacheKeyFilterWithBlock(
        [suffix](const std::string& url) { return std::optional(url + suffix); });
    suffix = "-b"; // the filter holds its own copy
    EXPECT_EQ(filter->cacheKeyForURL("u"), "u-a");
    // An empty block means no key; calling an empty std::function would throw instead.
    EXPECT_FALSE(IMImageCacheKeyFilter(nullptr).cacheKeyForURL("u"));
    auto serializer = IMImageCacheSerializer::cacheSerializerWithBlock(
        [](const IMImagePtr&, const std::optional<Data>& data, const std::string*) {
            return data ? std::optional(Data{9}) : std::nullopt;
        });
    EXPECT_EQ(serializer->cacheDataWithImage(nullptr, Data{1}, nullptr), (Data{9}));
    EXPECT_FALSE(IMImageCacheSerializer(nullptr).cacheDataWithImage(nullptr, Data{1}, nullptr));
}

namespace {

// Two workers that each run one block at the same moment, as many times as asked.
struct SimultaneousAnswers {
    std::atomic<int> arrived{0};
    // Runs the first block on the calling thread and the second on a new one. Each side counts
    // itself in and spins until the count is 2, so neither block starts before both threads are
    // ready.
    void run(std::function<void()> first, std::function<void()> second) {
        // Reset before the thread starts: with the 2 left from the round before, neither side
        // would wait.
        arrived = 0;
        auto answer = [this](const std::function<void()>& block) {
            ++arrived;
            while (arrived < 2)
                std::this_thread::yield();
            block();
        };
        std::thread other(answer, std::move(second));
        answer(first);
        // After the join both blocks are done, so the caller may read its counters and let them go
        // out of scope.
        other.join();
    }
};

} // namespace

// Answers from two caches arriving at once (a memory hit on one thread, a disk answer on
// another) end a concurrent query once: a hit racing the last miss, or two hits, never deliver
// twice; the same holds for a concurrent contains and a concurrent clear.
TEST_F(CachesManagerFixture, ConcurrentAnswersArrivingAtOnceCompleteOnce) {
    manager->queryOperationPolicy = IMCachesPolicyConcurrent;
    manager->containsOperationPolicy = IMCachesPolicyConcurrent;
    low->deferred = high->deferred = true;
    SimultaneousAnswers answers;
    // The overlap is likely but not certain in one round, hence the many repeats.
    for (int round = 0; round < 500; ++round) {
        // The clear of the round before emptied both sets, so the keys are set up again.
        low->keys = {key};
        high->keys.clear();
        // Even rounds race a hit in the low cache against a miss in the high one; odd rounds race
        // two hits.
        if (round % 2) high->keys.insert(key);
        // Atomic because whichever thread brings the deciding answer runs the completion.
        std::atomic<int> queries{0}, contains{0}, clears{0};
        manager->queryImageForKey(&key, 0, nullptr,
                                  [&](IMImagePtr, std::optional<Data>, IMCacheType) { ++queries; });
        manager->containsImageForKey(&key, IMCacheTypeAll, [&](IMCacheType) { ++contains; });
        manager->clearWithCacheType(IMCacheTypeAll, [&] { ++clears; });
        // Each cache now holds three answers, for query, contains and clear in that order. Each
        // thread releases one cache, so no pending list is used by two threads, and what they
        // contend for is the manager's own record of the answers.
        answers.run([this] { low->release(); }, [this] { high->release(); });
        ASSERT_EQ(queries, 1) << round;
        ASSERT_EQ(contains, 1) << round;
        ASSERT_EQ(clears, 1) << round;
    }
}
