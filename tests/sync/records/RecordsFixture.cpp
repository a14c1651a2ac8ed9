#include "RecordsFixture.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/MainLoop.h"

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
