// How session events reach the delegate queue: on the session's own thread when the queue is
// idle, after the queue's other work when it is busy or suspended, and always in order.
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace qx;

namespace {

// Logs completions and the invalidation in the order they arrive, and notes whether they ran as
// operations of the delegate queue. The tests poll the atomics from the main loop, then take the
// mutex to read the plain fields.
class EventLog : public URLSessionDelegate {
public:
    std::atomic<int> completed{0};
    std::atomic<bool> invalid{false};
    std::mutex mutex;
    std::vector<std::string> events;
    std::shared_ptr<dispatch::OperationQueue> queue;
    // Starts true and can only be cleared, so one event delivered outside the queue's count is
    // enough to fail the check.
    bool ranAsOperation = true;

    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>& task,
                              const std::optional<Error>&) override {
        record("complete " + task->originalRequest().url->absoluteString());
        // Raised after the event is recorded, so a test that sees the count finds the matching
        // entries in the list.
        ++completed;
    }
    void didBecomeInvalid(const std::shared_ptr<URLSession>&,
                          const std::optional<Error>&) override {
        record("invalid");
        invalid = true;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex);
        // An event run as an operation is still counted while it executes, so a count of 0 here
        // means it ran outside the queue's bookkeeping. With no queue set the check is skipped.
        if (queue && queue->operationCount() == 0) ranAsOperation = false;
        events.push_back(std::move(event));
    }
};

auto kWait = std::chrono::seconds(5);

TEST(URLSessionDelivery, InvalidationReachesTheDelegateAfterTheLastTask) {
    auto delegate = std::make_shared<EventLog>();
    delegate->queue = dispatch::OperationQueue::create("test.session.delegate", 1);
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, delegate->queue);
    // The load's result doesn't matter, since the delegate ignores the error; only the
    // completion's place before the invalidation is checked.
    session->dataTaskWithRequest(URLRequest(URL::parse("file:///nowhere")))->resume();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return delegate->invalid.load(); }, kWait));
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete file:///nowhere", "invalid"}));
    EXPECT_TRUE(delegate->ranAsOperation);
}

TEST(URLSessionDelivery, ASuspendedDelegateQueueHoldsEventsBackAndThenGetsThemInOrder) {
    auto delegate = std::make_shared<EventLog>();
    delegate->queue = dispatch::OperationQueue::create("test.session.suspended", 1);
    // Suspended before any task exists, so no completion can slip through early.
    delegate->queue->setSuspended(true);
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, delegate->queue);
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    for (const char* url : {"file:///a", "file:///b", "file:///c"}) {
        tasks.push_back(session->dataTaskWithRequest(URLRequest(URL::parse(url))));
        tasks.back()->resume();
    }
    // The session has finished the tasks; their events wait for the queue.
    ASSERT_TRUE(dispatch::MainLoop::runUntil(
        [&] {
            // Polls the tasks' own state, which moves to Completed without the delegate having
            // run.
            for (auto& task : tasks)
                if (task->state() != URLSessionTaskState::Completed) return false;
            return true;
        },
        kWait));
    // All three tasks are done, yet nothing has been delivered.
    EXPECT_EQ(delegate->completed.load(), 0);
    delegate->queue->setSuspended(false);
    ASSERT_TRUE(
        dispatch::MainLoop::runUntil([&] { return delegate->completed.load() == 3; }, kWait));
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"complete file:///a", "complete file:///b",
                                        "complete file:///c"}));
    EXPECT_TRUE(delegate->ranAsOperation);
    session->invalidateAndCancel();
}

} // namespace
