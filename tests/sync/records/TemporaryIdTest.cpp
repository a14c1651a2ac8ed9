/*
 * Checks that the ids `QXTemporaryId::next` gives are decimal numbers that keep rising, differ
 * across threads and step over those a caller reports as taken. Two tests replace the wall clock,
 * which is shared state, and hand it `nullptr` at their end so that the fixed time does not reach
 * later tests.
 */
#include "sync/QXTemporaryId.h"

#include "model/QXDate.h"
#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t asNumber(const std::string& id) {
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << id;
    return std::stoll(id);
}

TEST(TemporaryId, MicrosecondsStrictlyIncreasingUnderAFrozenClock) {
    // Every id of one frozen instant is still distinct: the seconds-based ids all collided.
    qx::Date::setWallClock([] { return qx::Date(1'800'000'000.0); });
    std::int64_t previous = 0;
    for (int i = 0; i < 100; ++i) {
        std::int64_t id = asNumber(QXTemporaryId::next());
        EXPECT_GT(id, previous);
        // The frozen 1,800,000,000 seconds are 1,800,000,000,000,000 microseconds. That is a floor
        // only, since later ids must climb past it while the clock stands still.
        EXPECT_GE(id, 1'800'000'000'000'000LL);
        previous = id;
    }
    qx::Date::setWallClock(nullptr);
}

TEST(TemporaryId, DistinctAcrossThreads) {
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    // Each thread fills a vector of its own, so the generator is the only thing they share.
    for (auto& ids : perThread)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 500; ++i)
                ids.push_back(QXTemporaryId::next());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& ids : perThread)
        all.insert(ids.begin(), ids.end());
    // 4 threads times 500 ids; one duplicate would leave the set smaller.
    EXPECT_EQ(all.size(), 2000u);
}

TEST(TemporaryId, SkipsIdsInUse) {
    const std::int64_t first = asNumber(QXTemporaryId::next());
    std::set<std::string> used;
    for (int i = 1; i <= 5; ++i)
        used.insert(std::to_string(first + i));
    qx::Date::setWallClock([] { return qx::Date(0.0); }); // the clock lies behind the last id
    std::string id = QXTemporaryId::next([&](const std::string& c) { return used.count(c) > 0; });
    qx::Date::setWallClock(nullptr);
    // If `first` were 1000, 1001 to 1005 would be taken and 1006 the answer.
    EXPECT_EQ(asNumber(id), first + 6);
}

} // namespace
