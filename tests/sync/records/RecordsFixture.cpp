#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLError.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutboxSender.h"

// Runs endRequests at a fatal failure reported on the main thread, before the failing test
// returns (gtest reports a result where the assertion fails).
class RecordsTest::EndRequestsAtFatalFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.fatally_failed() || !qx::dispatch::Queue::isMainThread() || ending_) return;
        ending_ = true; // a completion's own fatal failure is ended by the loop already running
        endRequests();
        ending_ = false;
    }
    bool ending_ = false;
};

void RecordsTest::SetUp() {
    endAtFailure_ = new EndRequestsAtFatalFailure();
    ::testing::UnitTest::GetInstance()->listeners().Append(endAtFailure_);
    SyncTestFixture::SetUp();
    ASSERT_TRUE(signIn());
    account_ = QXAccountTools::account();
    ASSERT_TRUE(account_);
}

void RecordsTest::TearDown() {
    delete ::testing::UnitTest::GetInstance()->listeners().Release(endAtFailure_);
    endAtFailure_ = nullptr;
    SyncTestFixture::TearDown();
}

void RecordsTest::settle() {
    while (qx::dispatch::MainLoop::drain() > 0) {
    }
}

bool RecordsTest::quiet() {
    return waitUntil(
        [] { return QXHttpsRequest::requestsInFlight() == 0 && QXOutboxSender::waiting() == 0; });
}

void RecordsTest::endRequests() {
    // A completion may start its record's next request (a delete leaves behind anything), so
    // this goes round until a round finds nothing; bounded, as a failing test must still end.
    for (int round = 0; round < 1000; ++round) {
        QXHttpsRequest::cancelAllRequest();
        const int ran = qx::dispatch::MainLoop::drain();
        if (ran == 0 && QXHttpsRequest::requestsInFlight() == 0 && QXOutboxSender::waiting() == 0)
            return;
    }
}

void RecordsTest::restoreAccount() {
    ASSERT_TRUE(QXAccountTools::saveAccount(*account_));
}

void RecordsTest::makeUnreachable(const std::string& path) {
    qx::server::PathFault fault;
    fault.httpStatus = 503;
    server().setFault(path, fault);
}

void RecordsTest::cutOff(Cut cut) {
    switch (cut) {
    case Cut::SignOut:
        QXAccountRequests::endLeavingAccount(
            qx::makeURLError(qx::URLErrorCancelled, std::nullopt, "The account signed out."));
        QXAccountTools::removeAccount();
        break;
    case Cut::ForcedLogout: {
        server().expireSession(sessionId());
        Completion<qx::Value> replied;
        Completion<qx::Error> failed;
        QXHttpsRequest::get(url("/user"), qx::Value(), qx::Dictionary(), true, replied.block(),
                            failed.block());
        ASSERT_TRUE(waitUntil([&] { return failed.done(); }));
        ASSERT_TRUE(waitUntil([&] { return hooks->openAlerts() == 1; }));
        ASSERT_TRUE(hooks->pressAlertButton());
        break;
    }
    case Cut::Quit:
        QXHttpsRequest::cancelAllRequest();
        break;
    case Cut::ReplyLost:
        break;
    }
}
