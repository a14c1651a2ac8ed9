#pragma once
#include "ui_support/AppTestFixture.h"

#include "model/QXAccountTools.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"

namespace qx::test {

// The notes screens' tests: the in-process servers, a temporary HOME and an account signed in
// (so the user's note tables are open).
class NotesTest : public AppTestFixture {
protected:
    void SetUp() override {
        AppTestFixture::SetUp();
        ASSERT_TRUE(signIn());
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        AppTestFixture::TearDown();
    }
    bool signIn() {
        createAccount();
        bool done = false;
        QXLoginRequestModel::loadLoginPassword(password, username, "off",
                                               [&](const Value&, bool) { done = true; });
        return pumpUntil([&] { return done; }) && QXAccountTools::account() != nullptr;
    }
    // Pumps until every request has been answered.
    static bool idle() {
        return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
    }
};

} // namespace qx::test
