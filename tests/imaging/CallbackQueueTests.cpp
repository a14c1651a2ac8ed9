/*
 * Checks when callbacks run relative to the call that posts them, how a block operation moves
 * between its states, what a weak proxy answers once its target is gone, and how image log lines
 * reach the platform log. The main queue test binds the main loop to the test thread first, since
 * being on that thread decides whether a block runs at once or waits for the loop.
 */
#include "imaging/IMAsyncBlockOperation.h"
#include "imaging/IMCallbackQueue.h"
#include "imaging/IMImageLog.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace qx::imaging;
using namespace std::chrono_literals;
namespace dispatch = qx::dispatch;

namespace {

TEST(CallbackQueueTest, MainQueueRunsAtOnceOnTheMainThreadAndLaterFromElsewhere) {
    dispatch::MainLoop::bindToCurrentThread();
    bool ran = false;
    IMCallbackQueue::mainQueue()->async([&] { ran = true; });
    EXPECT_TRUE(ran) << "on the main thread: before async returns";

    std::atomic<bool> fromBackground{false}, ranBeforeReturn{false};
    auto worker = dispatch::Queue::serial("test.worker");
    worker->async([&] {
        IMCallbackQueue::mainQueue()->async([&] { fromBackground = true; });
        // Read on the worker straight after async, so it records whether the callback ran during
        // the call itself.
        ranBeforeReturn = fromBackground.load();
    });
    // The worker's block has ended before the main loop runs again: the callback it posted
    // can only have waited.
    worker->sync([] {});
    EXPECT_FALSE(ranBeforeReturn);
    // The posted callback gets its turn here, while this thread runs the main loop; after 5 s the
    // wait gives up and the expectation fails.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return fromBackground.load(); }, 5s));
}

TEST(CallbackQueueTest, SyncInsideItsOwnQueueDoesNotDeadlockAndInvokeRunsAtOnce) {
    auto queue = std::make_shared<IMCallbackQueue>(dispatch::Queue::serial("test.callbacks"));
    std::atomic<int> steps{0};
    queue->sync([&] {
        // The outer block occupies the serial queue, so a nested sync that waited for its turn
        // there would never return.
        queue->sync([&] { ++steps; });
        ++steps;
    });
    EXPECT_EQ(steps, 2);

    queue->setPolicy(IMCallbackQueue::kInvoke);
    // Plain bools are enough here: under this policy both blocks finish before sync and async
    // return.
    bool a = false, b = false;
    queue->sync([&] { a = true; });
    queue->async([&] { b = true; });
    EXPECT_TRUE(a && b);
}

TEST(AsyncBlockOperationTest, CancelBeforeStartAndCompleteWhenIdle) {
    bool ran = false;
    auto cancelled =
        IMAsyncBlockOperation::blockOperationWithBlock([&](IMAsyncBlockOperation&) { ran = true; });
    cancelled->cancel();
    cancelled->start();
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_FALSE(ran);

    // With no block to call complete, start leaves the operation executing until complete comes
    // from outside.
    auto idle = IMAsyncBlockOperation::blockOperationWithBlock(nullptr);
    idle->complete();
    EXPECT_FALSE(idle->isFinished()) << "complete changes nothing before start";
    idle->start();
    EXPECT_TRUE(idle->isExecuting());
    idle->complete();
    EXPECT_TRUE(idle->isFinished());

    std::vector<std::string> changes;
    std::mutex lock;
    auto work = IMAsyncBlockOperation::blockOperationWithBlock(
        [](IMAsyncBlockOperation& op) { op.complete(); });
    work->observer = [&](const std::string& key) {
        std::lock_guard guard(lock);
        changes.push_back(key);
    };
    work->start();
    work->waitUntilFinished();
    std::lock_guard guard(lock);
    EXPECT_EQ(changes.front(), "isExecuting");
}

TEST(WeakProxyTest, AVanishedTargetAnswersNone) {
    auto target = std::make_shared<int>(7);
    auto proxy = IMWeakProxy<int>::proxyWithTarget(target);
    EXPECT_EQ(*proxy->target(), 7);
    target.reset();
    EXPECT_FALSE(proxy->target());
}

TEST(ImageLogTest, WritesThroughThePlatformLog) {
    std::string line;
    auto previous = qx::Log::setSink([&](const std::string& l) { line = l; });
    IMLog("Unsupported components: %zu", std::size_t(5));
    // The sink writes into a local by reference, so the previous sink must be back before line
    // goes out of scope.
    qx::Log::setSink(previous);
    EXPECT_NE(line.find("com.trelwoven.IMImage"), std::string::npos);
    EXPECT_NE(line.find("Unsupported components: 5"), std::string::npos);
}

} // namespace
