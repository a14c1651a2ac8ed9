// Where the signed layer finishes a request: large bodies on its own queue, and every request
// in the order it was asked for.
#include "sync/QXRequestBodies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using qx::Array;
using qx::Dictionary;
using qx::Value;

namespace {

TEST(RequestBodies, LargeIsCountedOverEveryText) {
    const std::size_t half = QXRequestBodies::kAsideBytes / 2;
    struct Case {
        const char* name;
        Dictionary parameters;
        bool large;
    };
    const std::vector<Case> cases = {
        {"empty", Dictionary(), false},
        {"small texts and numbers", Dictionary{{"title", Value("便签")}, {"top_at", Value(1)}},
         false},
        {"one text of the size", Dictionary{{"content", Value(std::string(2 * half, 'a'))}}, true},
        {"one byte short", Dictionary{{"c", Value(std::string(2 * half - 2, 'a'))}}, false},
        {"two halves",
         Dictionary{{"a", Value(std::string(half, 'a'))}, {"b", Value(std::string(half, 'b'))}},
         true},
        {"nested in a list and a dictionary",
         Dictionary{
             {"list", Value(Array{Value(std::string(half, 'a')),
                                  Value(Dictionary{{"t", Value(std::string(half, 'b'))}})})}},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXRequestBodies::isLarge(c.parameters), c.large) << c.name;
}

TEST(RequestBodies, RequestsAskedForBehindALargeOneWaitForIt) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> order;
    auto record = [&](const char* name) {
        std::lock_guard lock(mutex);
        order.push_back(name);
        changed.notify_all();
    };
    // The large one is held on the queue until the small ones have been asked for.
    QXRequestBodies::launch(true, [&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return release; });
        order.push_back("large");
    });
    QXRequestBodies::launch(false, [&] { record("small"); });
    QXRequestBodies::launch(false, [&] { record("another small"); });
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "a small request left before the large one";
        release = true;
        changed.notify_all();
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"large", "small", "another small"}));
    lock.unlock();
    // Once the queue is empty, a small request finishes at once, on the caller's thread.
    QXRequestBodies::flush();
    EXPECT_EQ(QXRequestBodies::waiting(), 0u);
    bool ran = false;
    QXRequestBodies::launch(false, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
