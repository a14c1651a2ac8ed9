// Progress objects handed to callers outlive their task delegate without reaching into it.
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace qx;
using namespace qx::test;

namespace {

// Keeps both progress objects past the life of the task, its delegate and the manager, then
// changes them by hand and checks that the caller's download block stays silent.
TEST(TaskProgress, AProgressKeptAfterTheTaskAndManagerAreGoneCallsNoBlock) {
    TestServer server;
    // The reply waits until the test holds the task's progress objects: a quick server would
    // otherwise end the task (and its delegate) before they are asked for.
    std::promise<void> progressTaken;
    // A shared_future can be copied, as the server's handler has to be, while a plain future can
    // only be moved.
    std::shared_future<void> mayReply = progressTaken.get_future().share();
    server.server().Get("/hello", [mayReply](const httplib::Request&, httplib::Response& res) {
        mayReply.wait();
        res.set_content(R"({"ok":true})", "application/json");
    });
    auto manager = NetHTTPSessionManager::manager();
    // The block holds its own share of the counter, so a late call would still count into live
    // memory.
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> done{false};
    auto task = manager->GET(
        server.url("/hello"), Value(), {}, [calls](NetProgress&) { ++*calls; },
        [&](const std::shared_ptr<URLSessionTask>&, const Value&) { done = true; },
        [&](const std::shared_ptr<URLSessionTask>&, const Error&) { done = true; });
    std::shared_ptr<NetProgress> download = manager->downloadProgressForTask(task);
    std::shared_ptr<NetProgress> upload = manager->uploadProgressForTask(task);
    // A weak pointer watches the delegate without keeping it alive, which would defeat the wait
    // for its end below.
    std::weak_ptr<NetURLSessionManagerTaskDelegate> delegate = manager->delegateForTask(task);
    // Released before the assertions: a failed ASSERT leaves the test at once, and the server's
    // handler would otherwise still be waiting for the promise.
    progressTaken.set_value();
    ASSERT_TRUE(task);
    ASSERT_TRUE(download && upload);
    ASSERT_FALSE(delegate.expired());
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // The task's delegate left with the task; the manager goes too.
    EXPECT_FALSE(manager->downloadProgressForTask(task));
    manager.reset();
    task.reset();
    // Pumps the main queue while waiting, so work still queued there can run and let go of the
    // delegate.
    ASSERT_TRUE(waitFor([&] { return delegate.expired(); }));

    // The real transfer may already have called the block, so the check is that the count stays
    // the same, not that it is zero.
    int before = calls->load();
    download->setTotalUnitCount(100);
    download->setCompletedUnitCount(50);
    upload->setTotalUnitCount(100);
    upload->setCompletedUnitCount(70);
    EXPECT_EQ(calls->load(), before);
    // The object still works on its own: 50 of 100 units give 0.5.
    EXPECT_DOUBLE_EQ(download->fractionCompleted(), 0.5);
}

TEST(TaskProgress, WhileTheTaskRunsItsProgressReachesTheBlock) {
    TestServer server;
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        // 100000 spaces and then "{}" make a body of 100002 bytes that is still valid JSON, since
        // leading white space is allowed.
        res.set_content(std::string(100000, ' ') + "{}", "application/json");
    });
    auto manager = NetHTTPSessionManager::manager();
    std::atomic<int> calls{0};
    std::atomic<double> last{0};
    std::atomic<bool> done{false};
    manager->GET(
        server.url("/hello"), Value(), {},
        [&](NetProgress& p) {
            ++calls;
            last = p.fractionCompleted();
        },
        [&](const std::shared_ptr<URLSessionTask>&, const Value&) { done = true; },
        [&](const std::shared_ptr<URLSessionTask>&, const Error&) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_GT(calls.load(), 0);
    // last keeps the fraction of the latest call, so 1.0 means the block was also told about the
    // end of the transfer.
    EXPECT_DOUBLE_EQ(last.load(), 1.0);
}

} // namespace
