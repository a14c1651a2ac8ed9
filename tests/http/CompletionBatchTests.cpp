// Completions handed to their queue a batch at a time: one post per delegate block, in order,
// each counted in its group, a throwing handler losing only itself; blocks given back are freed
// by the thread that made them.
#include "http/NetCompletionBatch.h"

#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

using namespace qx;

namespace {

// Notes the thread it is destroyed on.
struct FreedOn {
    explicit FreedOn(std::thread::id* where) : where(where) {}
    ~FreedOn() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
};

} // namespace

TEST(CompletionBatch, OneBlocksCompletionsReachTheirQueueAsOnePostInOrder) {
    dispatch::MainLoop::drain();
    auto group = std::make_shared<dispatch::Group>();
    auto queue = dispatch::Queue::serial("test.completion-batch");
    std::vector<int> ran;
    queue->sync([&] {
        for (int i = 0; i < 3; ++i)
            NetCompletionBatch::post(group, dispatch::Queue::main(), [&ran, i] {
                ran.push_back(i);
                if (i == 1) throw std::runtime_error("handler fault");
            });
    });
    // Counted in the group from the moment they were handed over.
    EXPECT_FALSE(group->wait(dispatch::Duration::zero()));
    EXPECT_EQ(dispatch::MainLoop::drain(), 1);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(group->wait(dispatch::Duration::zero()));

    // Outside any queue block each completion is posted at once.
    NetCompletionBatch::post(group, dispatch::Queue::main(), [&ran] { ran.push_back(3); });
    NetCompletionBatch::post(group, dispatch::Queue::main(), [&ran] { ran.push_back(4); });
    EXPECT_EQ(dispatch::MainLoop::drain(), 2);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(group->wait(dispatch::Duration::zero()));
}

TEST(CompletionBatch, GivenBackBlocksAreFreedByTheThreadThatMadeThem) {
    dispatch::MainLoop::drain();
    auto group = std::make_shared<dispatch::Group>();
    std::thread::id kept, notKept, maker;
    std::promise<void> handed, again, handedAgain;
    std::thread thread([&] {
        maker = std::this_thread::get_id();
        auto first = std::make_shared<FreedOn>(&kept);
        auto second = std::make_shared<FreedOn>(&notKept);
        NetCompletionBatch::post(
            group, dispatch::Queue::main(), [first] {}, true);
        NetCompletionBatch::post(
            group, dispatch::Queue::main(), [second] {}, false);
        first.reset();
        second.reset();
        handed.set_value();
        again.get_future().wait();
        NetCompletionBatch::post(group, dispatch::Queue::main(), [] {});
        handedAgain.set_value();
    });
    handed.get_future().wait();
    EXPECT_EQ(dispatch::MainLoop::drain(), 2);
    // Not given back: freed where it ran. Given back: waits for its thread's next hand-over.
    EXPECT_EQ(notKept, std::this_thread::get_id());
    EXPECT_EQ(kept, std::thread::id());
    again.set_value();
    handedAgain.get_future().wait();
    EXPECT_EQ(kept, maker);
    EXPECT_EQ(dispatch::MainLoop::drain(), 1);
    thread.join();
    EXPECT_TRUE(group->wait(dispatch::Duration::zero()));
}
