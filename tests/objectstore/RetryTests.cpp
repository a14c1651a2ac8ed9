// Retries, pauses on the replaceable clock, cancellation and the status rule.
#include "StoreFixture.h"

#include "objectstore/CSDate.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSNetworking.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSObjectRecords.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Group.h"

#include <mutex>

using namespace cstest;
using qx::server::StoreFault;

namespace {
// An empty method matches the GET requests of these tests as well. A count of -1 keeps the fault
// in force until it is cleared, while a positive count is used up: with 3, three requests fail and
// the fourth is answered normally. The status matters to faults of kind Status.
StoreFault makeFault(StoreFault::Kind kind, std::string method, int count, int status = 500) {
    StoreFault f;
    f.kind = kind;
    f.method = std::move(method);
    f.count = count;
    f.status = status;
    return f;
}

// Retry pauses run on a manual clock, so they take no real time but also never end by themselves.
// The client reports a pause to the observer, which stores its length and signals, and the test
// then moves the clock. A test that expects pauses must therefore let each one pass before it
// waits for the task.
class RetryTests : public StoreFixture {
protected:
    // Clock and observer are in place before a test makes its client, so even the first pause is
    // seen and runs on the manual clock.
    void SetUp() override {
        StoreFixture::SetUp();
        clock = std::make_shared<qx::dispatch::ManualClock>();
        qx::dispatch::Clock::setCurrent(clock);
        CSNetworking::setRetryPauseObserver([this](double seconds) {
            {
                // The length is stored before the signal, so a woken test finds it in the list.
                // The lock ends before the signal, so that test does not have to wait for it.
                std::lock_guard lock(mutex);
                pauses.push_back(seconds);
            }
            pauseStarted.signal();
        });
    }
    // Clock and observer are static state and the observer holds a pointer to this fixture. Left
    // in place, it would write into a destroyed object during a later test.
    void TearDown() override {
        CSNetworking::setRetryPauseObserver(nullptr);
        qx::dispatch::Clock::setCurrent(nullptr);
        StoreFixture::TearDown();
    }
    // The number counts repeats, not attempts: 3 allows up to four requests, 0 allows one.
    std::shared_ptr<CSClient> clientWithRetries(std::uint32_t retries) {
        auto configuration = std::make_shared<CSClientConfiguration>();
        configuration->maxRetryCount = retries;
        return makeClient(configuration);
    }
    // Waits for the next retry pause and lets the clock run through it.
    void passNextPause() {
        // This limit is real time, not manual clock time. A failed assertion here returns from the
        // helper only, so the calling test goes on and fails later.
        ASSERT_TRUE(pauseStarted.wait(std::chrono::seconds(30)));
        double pause;
        {
            std::lock_guard lock(mutex);
            // The last entry is the pause just signalled, because a request cannot reach its next
            // pause before the clock has moved past this one. This holds for one request at a
            // time.
            pause = pauses.back();
        }
        clock->advance(std::chrono::duration_cast<qx::dispatch::Duration>(
            std::chrono::duration<double>(pause)));
    }

    std::shared_ptr<qx::dispatch::ManualClock> clock;
    qx::dispatch::Semaphore pauseStarted;
    std::mutex mutex;
    // The client's side appends under the mutex. Tests read it without the lock only after the
    // task has ended, when no more pauses are added.
    std::vector<double> pauses;
};
} // namespace

// Three retries make four attempts, with pauses that double from 0.2 s: 0.2, 0.4, 0.8. The last
// failure ends the task with a client error that keeps the code of the underlying failure.
TEST_F(RetryTests, AStoreThatClosesEveryConnectionSeesFourAttemptsWithGrowingPauses) {
    store->putObject(kBucket, "obj", "payload");
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "", -1));
    qx::dispatch::Semaphore seen;
    store->setRequestObserver([&seen](const qx::server::StoreRequest&) { seen.signal(); });
    auto client = clientWithRetries(3);
    int retryCallbacks = 0;
    auto request = getRequest("obj");
    request->requestDelegate()->retryCallback = [&] { ++retryCallbacks; };
    auto task = client->getObject(request);
    // One call per retry. The fourth failure starts no pause, so a fourth call would wait its full
    // 30 seconds and fail.
    for (int i = 0; i < 3; ++i)
        passNextPause();
    ASSERT_TRUE(waitForTask(task));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(task->error()->code, 6);
    EXPECT_TRUE(task->error()->userInfo.contains("OriginErrorCode"));
    // The store records a request once its answer is decided, which may come after the
    // client has seen the connection close.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(seen.wait(std::chrono::seconds(30)));
    // The observer refers to a local semaphore, so it is removed before that goes out of scope.
    store->setRequestObserver(nullptr);
    EXPECT_EQ(store->requestCount(), 4u);
    EXPECT_EQ(request->requestDelegate()->currentRetryCount, 3u);
    EXPECT_EQ(pauses, (std::vector<double>{0.2, 0.4, 0.8}));
    EXPECT_EQ(retryCallbacks, 3);
}

// With no retry there is no pause to pass, so the test can wait for the task directly.
TEST_F(RetryTests, ARetryCountOfZeroMakesOneAttempt) {
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "", -1));
    qx::dispatch::Semaphore seen;
    store->setRequestObserver([&seen](const qx::server::StoreRequest&) { seen.signal(); });
    auto request = getRequest("obj");
    auto task = run(clientWithRetries(0)->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 6);
    EXPECT_EQ(request->requestDelegate()->currentRetryCount, 0u);
    // The client may see the closed connection before the store has recorded the request, so the
    // count is read only after this signal.
    ASSERT_TRUE(seen.wait(std::chrono::seconds(30)));
    store->setRequestObserver(nullptr);
    EXPECT_EQ(store->requestCount(), 1u);
    EXPECT_TRUE(pauses.empty());
}

// Three failures that end after one attempt although three retries are allowed. Nothing moves the
// clock here, so an unexpected retry would stay stuck in its pause.
TEST_F(RetryTests, ServerErrorsAndStreamedDownloadsAreNotRetried) {
    store->putObject(kBucket, "obj", "payload");
    auto client = clientWithRetries(3);
    StoreFault serverError = makeFault(StoreFault::Kind::Status, "", -1, 500);
    store->injectFault(serverError);
    auto failed = run(client->getObject(getRequest("obj")));
    ASSERT_TRUE(failed->error());
    EXPECT_EQ(failed->error()->domain, CSServerErrorDomain);
    // A server error carries the negated HTTP status as its code, and the code from the store's
    // error document goes into userInfo.
    EXPECT_EQ(failed->error()->code, -500);
    EXPECT_EQ(failed->error()->userInfo.get("Code").stringOr(), "InternalError");
    EXPECT_EQ(store->requestCount(), 1u);

    // The fault before has a count of -1 and would stay in force beside the new one. The request
    // count is not reset, hence 2 after the next request.
    store->clearFaults();
    StoreFault denied = makeFault(StoreFault::Kind::Status, "", -1, 403);
    denied.errorCode = "AccessDenied";
    store->injectFault(denied);
    auto refused = run(client->getObject(getRequest("obj")));
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->code, -403);
    EXPECT_EQ(store->requestCount(), 2u);

    store->clearFaults();
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "", -1));
    auto streamed = getRequest("obj");
    // Setting the data callback is enough to turn retries off: the same closed connection is
    // retried in the first test, but here the retry count stays 0.
    streamed->onRecieveData = [](const qx::Data&) {};
    auto task = run(client->getObject(streamed));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 6);
    EXPECT_EQ(streamed->requestDelegate()->currentRetryCount, 0u);
    EXPECT_TRUE(pauses.empty());
}

// The rule is 200 to 299 without 203. The values sit on its edges: 199 and 300 fail, 200 and 299
// pass.
TEST_F(RetryTests, StatusesOutsideTwoHundredOrTwoHundredThreeAreServerErrors) {
    store->putObject(kBucket, "obj", "payload");
    auto client = clientWithRetries(0);
    // 199 and 100 are checked only here, because HTTP treats 1xx as interim answers that cannot
    // end a request.
    for (int status : {200, 299, 203, 300, 404, 199, 100}) {
        const bool success = status != 203 && status >= 200 && status <= 299;
        EXPECT_EQ(CSNetworking::isSuccessStatus(status), success) << status;
    }
    // End to end: the store answers the status (with its error document where a body may
    // go) and the client judges it by the same rule.
    for (int status : {200, 204, 299, 203, 300, 404}) {
        SCOPED_TRACE(status);
        const bool success = status != 203 && status >= 200 && status <= 299;
        // Six statuses with two methods give the twelve requests counted at the end.
        for (const std::string method : {"GET", "PUT"}) {
            SCOPED_TRACE(method);
            store->clearFaults();
            StoreFault fault = makeFault(StoreFault::Kind::Status, method, 1, status);
            fault.errorCode = "Test";
            store->injectFault(fault);
            CSTaskPtr task;
            if (method == "GET") {
                task = run(client->getObject(getRequest("obj")));
            } else {
                // The status is part of the key, as in "put-204", so each upload has an object of
                // its own.
                task = run(client->putObject(putRequest("put-" + std::to_string(status), "body")));
            }
            if (success) {
                ASSERT_FALSE(task->error()) << task->error()->description();
                auto result = resultOf<CSResult>(task);
                ASSERT_TRUE(result);
                EXPECT_EQ(result->httpResponseCode, status);
            } else {
                ASSERT_TRUE(task->error());
                EXPECT_EQ(task->error()->domain, CSServerErrorDomain)
                    << task->error()->description();
                EXPECT_EQ(task->error()->code, -status);
                EXPECT_EQ(task->error()->userInfo.get("Code").stringOr(), "Test");
            }
        }
    }
    // Every answer was one request: nothing was retried or left on the connection.
    EXPECT_EQ(store->requestCount(), 12u);
}

TEST_F(RetryTests, ACancelBeforeTheStartSendsNothing) {
    auto request = getRequest("obj");
    request->cancel();
    EXPECT_TRUE(request->isCancelled());
    auto task = run(clientWithRetries(3)->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(task->error()->code, 5);
    EXPECT_EQ(store->requestCount(), 0u);
}

// The cancel comes from the store's own observer while it holds the request, so the transfer is
// certain to be under way and no sleep is needed.
TEST_F(RetryTests, ACancelDuringTheTransferEndsWithoutRetry) {
    store->putObject(kBucket, "obj", "payload");
    auto request = getRequest("obj");
    std::atomic<int> stalls{0};
    // The request is captured by value and stays alive for the store's thread. The counter is
    // captured by reference, so the observer has to be removed before the test returns.
    store->setStallObserver([request, &stalls](const qx::server::StoreRequest&) {
        ++stalls;
        request->cancel();
    });
    store->injectFault(makeFault(StoreFault::Kind::Stall, "GET", -1));
    auto task = run(clientWithRetries(3)->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 5);
    store->setStallObserver(nullptr);
    // The held request is let go only after the observer is gone. A single stall shows that the
    // cancel led to no second attempt.
    store->releaseStalls();
    EXPECT_EQ(stalls.load(), 1);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(RetryTests, ACancelDuringTheRetryPauseEndsTheRequestWithNoFurtherAttempt) {
    store->putObject(kBucket, "obj", "payload");
    // The fault covers one request only, so a stray retry would be answered normally and show up
    // in the request count.
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "GET", 1));
    auto client = clientWithRetries(3);
    auto request = getRequest("obj");
    auto task = client->getObject(request);
    // The wait is on the semaphore and not through passNextPause, because the clock must stand
    // still: the task has to end from the cancel, not from the pause running out.
    ASSERT_TRUE(pauseStarted.wait(std::chrono::seconds(30)));
    request->cancel();
    ASSERT_TRUE(waitForTask(task));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 5);
    // The pause runs out; the store would now answer, but no attempt follows.
    clock->advance(std::chrono::seconds(1));
    // A full second is more than the first pause of 0.2 s. The two requests counted are the failed
    // first attempt and this one; a retry of the cancelled request would make three.
    auto later = run(client->getObject(getRequest("obj")));
    EXPECT_FALSE(later->error());
    EXPECT_EQ(store->requestCount(), 2u);
}

// The skew is local time minus store time: a store 20 minutes ahead gives about -1200 s. Unlike
// the AccessDenied answer above, this 403 is followed by a second attempt.
TEST_F(RetryTests, AClockSkewRefusalIsRetriedAtOnceWithTheCorrectedDate) {
    store->setClockOffset(std::chrono::minutes(20));
    auto client = clientWithRetries(3);
    auto task = run(client->putObject(putRequest("skewed", "in time")));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto requests = store->recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].status, 403);
    EXPECT_EQ(requests[1].status, 200);
    // The retry may report no pause or one of zero length. The clock is never moved, so a longer
    // pause would keep the task from ending.
    EXPECT_TRUE(pauses.empty() || pauses == std::vector<double>{0});
    EXPECT_NEAR(CSDate::cs_clockSkew(), -1200, 30);

    // Later requests and presigned expiries use the corrected time from the start.
    auto head = std::make_shared<CSHeadObjectRequest>();
    head->bucketName = kBucket;
    head->objectKey = "skewed";
    // A total of 3 means the HEAD was accepted at its first attempt; a refusal and retry would
    // have made 4.
    EXPECT_FALSE(run(client->headObject(head))->error());
    EXPECT_EQ(store->requestCount(), 3u);
    auto url = run(client->presignConstrainURLWithBucketName(kBucket, "skewed", 60));
    const std::string text = url->result().stringOr();
    const auto at = text.find("Expires=");
    ASSERT_NE(at, std::string::npos);
    // The offset 8 skips "Expires=", and stoll stops at the first character that is not a digit.
    // Without the correction the value would lie about 1200 s too early.
    const auto expires = std::stoll(text.substr(at + 8));
    const auto storeNow =
        std::chrono::duration_cast<std::chrono::seconds>(store->now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(expires), static_cast<double>(storeNow + 60), 30);
}

// An exception from the callback does not escape from the client: it becomes the task's error,
// with its text in the message, and the remaining retries are dropped.
TEST_F(RetryTests, ARetryBlockThatThrowsEndsTheRequestWithTheError) {
    store->putObject(kBucket, "obj", "payload");
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "", -1));
    auto request = getRequest("obj");
    request->requestDelegate()->retryCallback = [] { throw std::runtime_error("retry refused"); };
    auto client = clientWithRetries(3);
    auto task = client->getObject(request);
    passNextPause();
    ASSERT_TRUE(waitForTask(task));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, CSClientErrorCodeExcpetionCatched);
    EXPECT_NE(errorMessageOf(task).find("retry refused"), std::string::npos);
}

TEST_F(RetryTests, ARecordSentAgainSignsAFreshDateAndCountsItsOwnRetries) {
    // The skew is static state, so it is set to zero to start from the plain local clock whatever
    // ran before.
    CSDate::cs_setClockSkew(0);
    auto client = clientWithRetries(3);
    auto request = putRequest("again", "payload");
    // Three failures use up all retries and the fourth attempt succeeds. The record is left with a
    // count of 3, so the 1 expected later proves that a new send starts from zero.
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "PUT", 3));
    auto first = client->putObject(request);
    for (int i = 0; i < 3; ++i)
        passNextPause();
    ASSERT_TRUE(waitForTask(first));
    ASSERT_FALSE(first->error()) << first->error()->description();

    // Twenty minutes later by the wall clock and the store's, the same record goes out again.
    const double later = qx::Date::now().timeIntervalSince1970() + 1200;
    qx::Date::setWallClock([later] { return qx::Date(later); });
    // The store's clock moves along with the client's, so a date kept from the first send would be
    // twenty minutes old and refused with 403.
    store->setClockOffset(std::chrono::minutes(20));
    store->clearRecordedRequests();
    store->injectFault(makeFault(StoreFault::Kind::CloseConnection, "PUT", 1));
    // A client of its own, so the closed connection is a fresh one (libcurl itself resends on
    // a kept-alive connection that closes).
    auto otherClient = clientWithRetries(3);
    auto second = otherClient->putObject(request);
    passNextPause();
    const bool ended = waitForTask(second);
    // The wall clock is restored before any assertion, since a failed one returns at once and
    // would leave the false time to later tests.
    qx::Date::setWallClock(nullptr);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(second->error()) << second->error()->description();
    EXPECT_EQ(request->requestDelegate()->currentRetryCount, 1u);
    // Still two after two sends: the second send must not add the pair again.
    EXPECT_EQ(request->requestDelegate()->interceptors.size(), 2u); // user agent and signer
    const auto requests = store->recordedRequests();
    ASSERT_FALSE(requests.empty());
    int stored = 0;
    for (const auto& q : requests) {
        EXPECT_NE(q.status, 403);
        // Attempts cut off by the fault may be recorded too; only the stored one has its date
        // compared. The match is exact because the replaced wall clock stands still.
        if (q.status != 200) continue;
        ++stored;
        EXPECT_EQ(q.header("Date"), CSDate::cs_asStringValue(qx::Date(later)));
    }
    EXPECT_EQ(stored, 1);
}
