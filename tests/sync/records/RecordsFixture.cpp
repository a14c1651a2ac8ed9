#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/URLError.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"

void RecordsTest::SetUp() {
    SyncTestFixture::SetUp();
    ASSERT_TRUE(signIn());
    account_ = QXAccountTools::account();
    ASSERT_TRUE(account_);
}

void RecordsTest::settle() {
    while (qx::dispatch::MainLoop::drain() > 0) {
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
