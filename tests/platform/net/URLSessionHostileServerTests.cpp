// The URL session against a broken or hostile server: bodies that never end, redirects with
// endless bodies. Nothing here may grow without bound or keep a task from ending.
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "support/HostileServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qx;
using qx::test::HostileServer;

namespace {

// The tests start a scripted server, run one task against it and poll the recorder's or the
// session's atomic and statistic values until this limit. It is only a ceiling: a wait returns as
// soon as its condition holds, and a task that never ends fails the assertion after ten seconds.
constexpr auto kWait = std::chrono::seconds(10);

// Records what a task delivered and how it ended.
class Recorder : public URLSessionDelegate {
public:
    // Summed over the pieces of a body as they are delivered, so it counts what reached the
    // delegate, not what the server wrote.
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> completed{false};
    // Runs first in the completion callback, on the delegate's thread, so a test can check the
    // server's state at the moment the task ends. Empty by default, and then skipped.
    std::function<void()> onComplete;
    std::mutex mutex;
    std::optional<Error> error;
    std::shared_ptr<HTTPURLResponse> response;

    void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                        const Data& data) override {
        received += data.size();
    }
    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>& task,
                              const std::optional<Error>& e) override {
        if (onComplete) onComplete();
        {
            // The inner scope releases the lock before completed is set, so a waiting test that
            // wakes on the flag can take the mutex at once.
            std::lock_guard lock(mutex);
            error = e;
            response = task->response();
        }
        // Set last: whoever sees it true finds error and response already stored.
        completed = true;
    }
};

bool waitFor(const std::function<bool()>& predicate) {
    return dispatch::MainLoop::runUntil(predicate, kWait);
}

// The header block of a 200 reply. The declared length need not match what a script then sends,
// which lets a test promise a body it never completes.
std::string head(std::uint64_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(contentLength) + "\r\n\r\n";
}

// Writes a large body as fast as the client takes it; remembers whether it got it all out.
struct FloodServer {
    // 64 MiB, or 1,024 blocks of 64 KiB.
    static constexpr std::uint64_t kBody = 64ull << 20;
    // Declared before the server, whose script writes it: members are destroyed in reverse order,
    // so the flag outlives the server.
    std::atomic<bool> finished{false};
    HostileServer server{[this](HostileServer::Connection& c) {
        if (!c.write(head(kBody))) return;
        std::string block(64 * 1024, 'x');
        // A failed write means the client has gone; the script then returns and finished stays
        // false.
        for (std::uint64_t sent = 0; sent < kBody; sent += block.size())
            if (!c.write(block)) return;
        finished = true;
    }};
};

TEST(URLSessionHostileServer, ASlowDelegateBoundsTheQueuedBytesAndACancelEndsTheTaskAtOnce) {
    FloodServer flood;
    auto delegate = std::make_shared<Recorder>();
    // Checked inside the callback because the claim is about that moment: the task must end while
    // the server still has body left to send.
    delegate->onComplete = [&] { EXPECT_FALSE(flood.finished.load()); };
    // A delegate queue that takes nothing: the worst of slow consumers.
    auto queue = dispatch::OperationQueue::create("test.hostile.slow", 1);
    queue->setSuspended(true);
    auto session =
        URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);
    auto task = session->dataTaskWithRequest(URLRequest(URL::parse(flood.server.url("/flood"))));
    task->resume();

    // Either the transfer pauses for the delegate, or (unbounded) the server gets half of its
    // body out; far more than the kernel's socket buffers hold.
    ASSERT_TRUE(waitFor([&] {
        // The second condition ends the wait when no pause comes: past 32 MiB written, the test
        // goes on to the bound check below, which then reports the failure.
        return session->deliveryStats().pauses > 0 ||
               flood.server.bytesWritten() > FloodServer::kBody / 2;
    }));
    // Twice the session's limit, so bytes that were already on their way when the limit was
    // reached are allowed for.
    const std::size_t bound = 2 * URLSession::kMaxBytesQueuedForDelegate;
    EXPECT_LE(session->deliveryStats().peakQueuedBytes, bound);

    // Cancelled while the queue is still suspended, then the queue is released: the completion
    // needs the queue to run before it can be seen.
    task->cancel();
    queue->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorCancelled);
    // After the cancel the delegate may still get what was queued, but no more than that.
    EXPECT_LE(delegate->received.load(), bound);
    EXPECT_FALSE(flood.finished.load());
    // Checked again because the peak could have grown between the first check and the end of the
    // task.
    EXPECT_LE(session->deliveryStats().peakQueuedBytes, bound);
    session->invalidateAndCancel();
}

TEST(URLSessionHostileServer, ABodyLargerThanTheBoundArrivesWholeThroughPauses) {
    // 8 MiB, sent as 128 blocks of 64 KiB.
    constexpr std::uint64_t kBody = 8ull << 20;
    HostileServer server([&](HostileServer::Connection& c) {
        if (!c.write(head(kBody))) return;
        std::string block(64 * 1024, 'y');
        for (std::uint64_t sent = 0; sent < kBody; sent += block.size())
            if (!c.write(block)) return;
    });
    auto delegate = std::make_shared<Recorder>();
    auto queue = dispatch::OperationQueue::create("test.hostile.paused", 1);
    queue->setSuspended(true);
    auto session =
        URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);
    session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/big"))))->resume();
    // The queue is released only after a pause has been seen, so the full count below proves that
    // the transfer resumed and lost nothing.
    ASSERT_TRUE(waitFor([&] { return session->deliveryStats().pauses > 0; }));
    queue->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(delegate->received.load(), kBody);
    // Whatever was counted as queued has been taken off again once delivered.
    EXPECT_EQ(session->deliveryStats().queuedBytes, 0u);
    EXPECT_LE(session->deliveryStats().peakQueuedBytes, 2 * URLSession::kMaxBytesQueuedForDelegate);
    session->invalidateAndCancel();
}

TEST(URLSessionHostileServer, ARedirectWithAnEndlessBodyIsFollowedWithoutKeepingTheBody) {
    HostileServer server([](HostileServer::Connection& c) {
        // One script answers both requests: the first path gets the redirect, and the request that
        // follows it gets the two-byte reply.
        if (c.target() == "/target") {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            return;
        }
        // Declares 1 GiB, so a client that read the body to its end before following would not
        // finish within the wait.
        if (!c.write("HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Length: 1073741824\r\n"
                     "\r\n"))
            return;
        std::string block(64 * 1024, 'r');
        // Keeps writing until a write fails, that is, until the client drops the connection.
        while (c.write(block)) {
        }
    });
    auto delegate = std::make_shared<Recorder>();
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, nullptr);
    session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/loop"))))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    std::lock_guard lock(delegate->mutex);
    EXPECT_FALSE(delegate->error);
    ASSERT_TRUE(delegate->response);
    EXPECT_EQ(delegate->response->statusCode(), 200);
    // Just the two bytes of "ok": none of the redirect's body was handed to the delegate.
    EXPECT_EQ(delegate->received.load(), 2u);
    session->invalidateAndCancel();
}

TEST(URLSessionHostileServer, ABodyDrippedSlowerThanTheResourceTimeoutFailsAsTimedOut) {
    // A byte every 20 ms keeps the idle timeout (60 s) from ever firing.
    HostileServer server([](HostileServer::Connection& c) {
        // At about 50 bytes a second the promised 1,048,576 bytes would take over five hours, so
        // within the wait only the resource timeout can end the task.
        if (!c.write(head(1 << 20))) return;
        while (c.write("d") && c.pause(std::chrono::milliseconds(20))) {
        }
    });
    auto delegate = std::make_shared<Recorder>();
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // Half a second, about 25 dripped bytes.
    configuration.timeoutIntervalForResource = 0.5;
    auto session = URLSession::create(configuration, delegate, nullptr);
    session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/drip"))))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain, kURLErrorDomain);
    EXPECT_EQ(delegate->error->code, URLErrorTimedOut);
    session->invalidateAndCancel();
}

TEST(URLSessionHostileServer, TheResourceTimeoutIsArchivedWithTheConfiguration) {
    URLSessionConfiguration configuration;
    // The default is seven days, 604,800 seconds. The value set next differs from it, so a decoder
    // that ignored the field would be caught.
    EXPECT_EQ(configuration.timeoutIntervalForResource, 7 * 24 * 60 * 60);
    configuration.timeoutIntervalForResource = 90;
    auto decoded = URLSessionConfiguration::initWithCoder(Value(configuration.encodeWithCoder()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->timeoutIntervalForResource, 90);
}

TEST(URLSessionHostileServer, AHeaderLineTooLongToKeepFailsAsABadServerResponse) {
    HostileServer server([](HostileServer::Connection& c) {
        // A single header line of more than 204,800 bytes, in a reply that is otherwise well
        // formed and has an empty body.
        c.write("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(200 * 1024, 'h') +
                "\r\nContent-Length: 0\r\n\r\n");
    });
    auto delegate = std::make_shared<Recorder>();
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, nullptr);
    session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/header"))))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->completed.load(); }));
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorBadServerResponse) << delegate->error->description();
    session->invalidateAndCancel();
}

} // namespace
