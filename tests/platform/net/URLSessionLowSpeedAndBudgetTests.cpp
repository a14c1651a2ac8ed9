// The session's low-speed limit (a trickling server cannot hold a task for good) and the
// response budget several sessions share (replies in flight together stay bounded).
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/ResponseBodyBudget.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "support/HostileServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qx;
using qx::test::HostileServer;

namespace {

// The ceiling for each polled wait. The low-speed tests pit a paced server against the session's
// limit; the budget tests hold replies at a suspended delegate queue, where their bytes stay
// counted, and then let them go. Both read the result through the delegate's atomics and
// errorCode().
constexpr auto kWait = std::chrono::seconds(10);

// Keeps the bytes delivered and the final error of one session's task. The error is guarded by the
// mutex and the rest is atomic, so tests can poll while delivery is running.
class Outcome : public URLSessionDelegate {
public:
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> completed{false};
    std::mutex mutex;
    std::optional<Error> error;

    void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                        const Data& data) override {
        received += data.size();
    }
    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>&,
                              const std::optional<Error>& e) override {
        std::lock_guard lock(mutex);
        error = e;
        // Set after the error and under the same lock, so a test that sees it true gets the final
        // error from errorCode().
        completed = true;
    }
    // Empty when there is no error, which before completion also covers a task still running;
    // tests call it after waiting for completed.
    std::optional<std::int64_t> errorCode() {
        std::lock_guard lock(mutex);
        return error ? std::optional<std::int64_t>(error->code) : std::nullopt;
    }
};

bool waitFor(const std::function<bool()>& predicate) {
    return dispatch::MainLoop::runUntil(predicate, kWait);
}

std::string head(std::uint64_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// Sends `total` bytes in blocks of `block`, pausing `every` between them.
HostileServer::Script paced(std::uint64_t total, std::size_t block,
                            std::chrono::milliseconds every) {
    // Captures by value, because the script is stored and runs after paced() has returned.
    return [=](HostileServer::Connection& c) {
        if (!c.write(head(total))) return;
        // The last block is cut to what remains: a total of 100 in blocks of 30 goes out as 30,
        // 30, 30 and 10, matching the declared length. A failed write or pause ends the script
        // early.
        for (std::uint64_t sent = 0; sent < total; sent += block)
            if (!c.write(std::string(std::min<std::uint64_t>(block, total - sent), 't')) ||
                !c.pause(every))
                return;
    };
}

TEST(URLSessionLowSpeed, ATricklingReplyEndsAsTimedOutAndASteadyOneArrives) {
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // Lies between the two scripts' rates, 50 and 400,000 bytes a second, with a wide margin on
    // either side.
    configuration.lowSpeedLimit = 2000; // bytes a second
    // A whole second below the limit: a loopback server thread starved by a loaded machine
    // for a moment must not make the steady reply look slow.
    configuration.lowSpeedTime = 1.0;
    struct Case {
        const char* name;
        HostileServer::Script script;
        bool timesOut;
    };
    // The steady reply is 25 blocks with 20 ms pauses, so it takes about half a second.
    const Case cases[] = {
        // 50 bytes a second: every byte keeps the idle time-out (60 s) from firing.
        {"trickle", paced(100000, 1, std::chrono::milliseconds(20)), true},
        // 400 000 bytes a second.
        {"steady", paced(200000, 8000, std::chrono::milliseconds(20)), false},
    };
    for (const auto& c : cases) {
        // A new server, delegate and session for each case, so neither byte counts nor connections
        // carry over.
        HostileServer server(c.script);
        auto outcome = std::make_shared<Outcome>();
        auto session = URLSession::create(configuration, outcome, nullptr);
        session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/t"))))->resume();
        ASSERT_TRUE(waitFor([&] { return outcome->completed.load(); })) << c.name;
        if (c.timesOut) {
            // The same code as an idle timeout, so the byte count that follows is what shows the
            // task ended early: 500 bytes would take about ten seconds at this rate.
            EXPECT_EQ(outcome->errorCode(), URLErrorTimedOut) << c.name;
            // Ended within a few of its seconds, long before the 100 000 bytes.
            EXPECT_LT(outcome->received.load(), 500u) << c.name;
        } else {
            EXPECT_EQ(outcome->errorCode(), std::nullopt) << c.name;
            EXPECT_EQ(outcome->received.load(), 200000u) << c.name;
        }
        session->invalidateAndCancel();
    }
}

TEST(URLSessionLowSpeed, TimeATaskIsHeldForItsDelegateDoesNotCountAsSlow) {
    // Time is moved by hand, so the test can hold the task for ten seconds without waiting for
    // them. The clock is installed before the session is created.
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::Clock::setCurrent(clock);
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // 1 MiB a second over 0.2 seconds: strict enough that a ten-second hold would count as slow if
    // it were measured.
    configuration.lowSpeedLimit = 1 << 20;
    configuration.lowSpeedTime = 0.2;
    constexpr std::uint64_t kBody = 4u << 20;
    // No pause between blocks, so the server is never the slow side.
    HostileServer server(paced(kBody, 64 * 1024, std::chrono::milliseconds(0)));
    auto outcome = std::make_shared<Outcome>();
    auto queue = dispatch::OperationQueue::create("test.lowspeed.held", 1);
    queue->setSuspended(true);
    auto session = URLSession::create(configuration, outcome, queue);
    session->dataTaskWithRequest(URLRequest(URL::parse(server.url("/held"))))->resume();
    // The clock may move only once the task is held; the jump would otherwise fall on a running
    // transfer.
    ASSERT_TRUE(waitFor([&] { return session->deliveryStats().pauses > 0; }));
    // Held for ten seconds: the pause is the delegate's doing, not the server's.
    clock->advance(std::chrono::seconds(10));
    queue->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return outcome->completed.load(); }));
    EXPECT_EQ(outcome->errorCode(), std::nullopt);
    // The whole 4 MiB arrives, so the task was resumed rather than ended after the hold.
    EXPECT_EQ(outcome->received.load(), kBody);
    session->invalidateAndCancel();
    // Takes the manual clock out again, so that tests run later in this process don't use it.
    dispatch::Clock::setCurrent(nullptr);
}

TEST(URLSessionLowSpeed, TheLimitIsArchivedWithTheConfiguration) {
    URLSessionConfiguration configuration;
    // Zero by default, as the values set next are not, so the round trip can't pass on defaults
    // alone.
    EXPECT_EQ(configuration.lowSpeedLimit, 0);
    configuration.lowSpeedLimit = 1024;
    configuration.lowSpeedTime = 30;
    auto decoded = URLSessionConfiguration::initWithCoder(Value(configuration.encodeWithCoder()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->lowSpeedLimit, 1024);
    EXPECT_EQ(decoded->lowSpeedTime, 30);
}

TEST(ResponseBodyBudget, RepliesInFlightTogetherShareOneBound) {
    // Room for one reply of 60,000 bytes but not two: together they would need 120,000.
    auto budget = std::make_shared<ResponseBodyBudget>(100000);
    // Block and total are equal, so the body goes out in a single write.
    HostileServer server(paced(60000, 60000, std::chrono::milliseconds(0)));
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.responseBodyBudget = budget;
    // Two sessions, as two clients of one process; their delegates hold every reply until
    // the queue runs.
    auto queue = dispatch::OperationQueue::create("test.budget.held", 1);
    // Undelivered bytes stay charged to the budget, so suspending the queue keeps the first
    // reply's share in use.
    queue->setSuspended(true);
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
    auto one = URLSession::create(configuration, first, queue);
    auto two = URLSession::create(configuration, second, queue);
    one->dataTaskWithRequest(URLRequest(URL::parse(server.url("/a"))))->resume();
    // The first reply must hold its full share before the second request starts; if they ran
    // together, either could be the one refused.
    ASSERT_TRUE(waitFor([&] { return budget->inUse() == 60000; }));
    auto refused = two->dataTaskWithRequest(URLRequest(URL::parse(server.url("/b"))));
    refused->resume();
    // The refused task finishes although the queue is suspended: its state changes before its
    // delegate hears of it.
    ASSERT_TRUE(waitFor([&] { return refused->state() == URLSessionTaskState::Completed; }));
    queue->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return first->completed && second->completed; }));
    EXPECT_EQ(first->errorCode(), std::nullopt);
    EXPECT_EQ(first->received.load(), 60000u);
    // Refused with an error of its own, and the first reply is left whole.
    EXPECT_EQ(second->errorCode(), URLErrorDataLengthExceedsMaximum);
    EXPECT_LE(budget->peak(), budget->capacity());
    // Polled rather than checked once, as the bytes may be given back just after the delegate's
    // completion call.
    ASSERT_TRUE(waitFor([&] { return budget->inUse() == 0; })) << "given back on completion";

    // With the first reply delivered, the budget has room again.
    auto third = std::make_shared<Outcome>();
    // Same budget, new session: its 60,000 bytes fit only because the first reply's share was
    // returned.
    auto three = URLSession::create(configuration, third, nullptr);
    three->dataTaskWithRequest(URLRequest(URL::parse(server.url("/c"))))->resume();
    ASSERT_TRUE(waitFor([&] { return third->completed.load(); }));
    EXPECT_EQ(third->errorCode(), std::nullopt);
    EXPECT_EQ(budget->inUse(), 0u);
    for (const auto& session : {one, two, three})
        session->invalidateAndCancel();
}

TEST(ResponseBodyBudget, TakeRefusesWhatDoesNotFit) {
    ResponseBodyBudget budget(10);
    EXPECT_TRUE(budget.take(6));
    // 6 + 5 is 11, over the capacity of 10. The refusal must charge nothing, or the 4 taken next
    // would not fit.
    EXPECT_FALSE(budget.take(5));
    // 6 + 4 fills the budget exactly, which is allowed; after that even 1 is refused.
    EXPECT_TRUE(budget.take(4));
    EXPECT_FALSE(budget.take(1));
    budget.give(10);
    EXPECT_EQ(budget.inUse(), 0u);
    // The peak keeps the highest use and does not fall when bytes are given back.
    EXPECT_EQ(budget.peak(), 10u);
    // More than the whole capacity is refused even when nothing is in use.
    EXPECT_FALSE(budget.take(11));
}

} // namespace
