/*
 * Runs single data tasks against a local HTTP server and checks the timing metrics reported for
 * them in three cases: a transfer that follows redirects, a URL that never leads to a connection,
 * and a connection that fails. The helper run() listens on two channels, the manager's metrics
 * hook and the completion notification, and stores what both delivered in a Seen for the test to
 * inspect. The hook and the observer are in place before the task is resumed, so an early result
 * cannot slip past them.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetURLSessionManager.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::test;

namespace {

class TaskMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"hello":"world"})", "application/json");
        });
        // /twice leads to /once and /once to /hello, so one request for /twice passes two
        // redirects before it gets its JSON. The first test counts on that number.
        s.Get("/twice",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/once"); });
        s.Get("/once",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    }
    TestServer server;
};

struct Seen {
    bool completed = false;
    // Starts false, so it proves the order only if the hook really ran while the handler had not.
    bool metricsBeforeCompletion = false;
    std::shared_ptr<URLSessionTaskMetrics> fromHook;
    std::shared_ptr<URLSessionTask> hookTask;
    std::optional<Notification> notification;
};

// Runs one data task with the metrics hook and the completion notification observed.
void run(const std::shared_ptr<NetURLSessionManager>& manager, const std::string& url, Seen& seen) {
    // Atomic, so the hook may read it on another thread than the one that runs the completion
    // handler.
    std::atomic<bool> handlerRan{false};
    // The block refers to this call's locals and to seen, so each test makes its own manager and
    // passes it to run() once.
    manager->setTaskDidFinishCollectingMetricsBlock(
        [&](auto&, const std::shared_ptr<URLSessionTask>& task,
            const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
            seen.fromHook = metrics;
            seen.hookTask = task;
            seen.metricsBeforeCompletion = !handlerRan;
        });
    auto task = manager->dataTaskWithRequest(URLRequest(URL::parse(url)), nullptr, nullptr,
                                             [&](auto&, const Value&, const auto&) {
                                                 handlerRan = true;
                                                 seen.completed = true;
                                             });
    ASSERT_TRUE(task);
    // Filtered by the task's address and delivered on the main queue, which waitFor pumps below.
    auto token = NotificationCenter::defaultCenter().addObserver(
        NetNetworkingTaskDidCompleteNotification, task.get(), dispatch::Queue::main(),
        [&](const Notification& n) { seen.notification = n; });
    task->resume();
    // Waits for both signals, since the handler and the notification may arrive in either order
    // and the tests dereference the notification afterwards.
    ASSERT_TRUE(waitFor([&] { return seen.completed && seen.notification.has_value(); }));
    NotificationCenter::defaultCenter().removeObserver(token);
    // If the hook never ran, this compares null with null and passes, which lets run() serve the
    // test without metrics as well. Otherwise the hook must have been given this very task.
    EXPECT_EQ(seen.hookTask, seen.hookTask ? task : nullptr);
}

} // namespace

TEST_F(TaskMetricsTest, AFinishedTaskReportsItsTimingsBeforeItsCompletion) {
    auto manager = NetURLSessionManager::create();
    Date before = Date::now();
    Seen seen;
    run(manager, server.url("/twice"), seen);
    ASSERT_TRUE(seen.fromHook);
    EXPECT_TRUE(seen.metricsBeforeCompletion);
    const auto& m = *seen.fromHook;
    EXPECT_EQ(m.className(), "NSURLSessionTaskMetrics");
    EXPECT_EQ(m.redirectCount, 2);
    // Phases end in order, and all within the whole transfer; the last hop reuses the
    // connection of the first, so its lookup and connect phases may read 0.
    for (double phase : {m.nameLookupTime, m.connectTime})
        EXPECT_GE(m.preTransferTime, phase);
    EXPECT_GE(m.startTransferTime, m.preTransferTime);
    EXPECT_GE(m.totalTime, m.startTransferTime);
    EXPECT_GT(m.totalTime, 0);
    EXPECT_EQ(m.appConnectTime, 0); // plain http: no TLS handshake
    // One second of slack: a start 0.4 s ahead of before gives -0.4 and passes, one 1.2 s ahead
    // fails.
    EXPECT_GE(m.taskIntervalStart.timeIntervalSinceDate(before), -1.0);
    EXPECT_LE(m.taskIntervalStart.timeIntervalSinceDate(Date::now()), 0.0);
    EXPECT_GE(m.taskIntervalDuration, m.totalTime);

    // The completion notification carries the same metrics object.
    const Value& inInfo =
        seen.notification->userInfo.get(NetNetworkingTaskDidCompleteSessionTaskMetrics);
    // Compares pointers, so a copy with equal timings would not pass.
    EXPECT_EQ(inInfo.objectAs<URLSessionTaskMetrics>(), seen.fromHook);
}

// The task must still end through its handler and its notification, or run() would time out. Only
// the metrics are absent, from the hook as well as from the user info.
TEST_F(TaskMetricsTest, ATaskThatNeverReachedTheNetworkHasNoMetrics) {
    auto manager = NetURLSessionManager::create();
    Seen seen;
    run(manager, "ftp://127.0.0.1/file", seen);
    EXPECT_FALSE(seen.fromHook);
    EXPECT_TRUE(
        seen.notification->userInfo.get(NetNetworkingTaskDidCompleteSessionTaskMetrics).isNil());
}

TEST_F(TaskMetricsTest, AFailedConnectionStillReportsMetrics) {
    // A port nobody listens on: the server is made and stopped to find one.
    std::string url;
    {
        // The url string outlives this block while the server does not, so the request goes to a
        // port that was just given up.
        TestServer closed;
        url = closed.url("/hello");
    }
    auto manager = NetURLSessionManager::create();
    Seen seen;
    run(manager, url, seen);
    ASSERT_TRUE(seen.fromHook);
    EXPECT_EQ(seen.fromHook->redirectCount, 0);
    EXPECT_EQ(seen.fromHook->startTransferTime, 0); // no response byte ever came
    EXPECT_FALSE(
        seen.notification->userInfo.get(NetNetworkingTaskDidCompleteSessionTaskMetrics).isNil());
}
