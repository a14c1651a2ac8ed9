// The end block of the account requests: it runs exactly once whatever comes of the request,
// after the completion when one runs, so a screen can keep its button disabled meanwhile.
#include "sync/support/SyncTestFixture.h"

#include "sync/QXLoginRequestModel.h"

using namespace qx;
using namespace qx::test;

namespace {

class AccountRequestEnd : public SyncTestFixture {
protected:
    // Records the completion and the end in the order they ran.
    std::vector<std::string> events;
    QXLoginRequestModel::ReplyBlock completion() {
        return [this](const Value&) { events.push_back("completion"); };
    }
    QXLoginRequestModel::ReplyOkBlock okCompletion() {
        return [this](const Value&, bool) { events.push_back("completion"); };
    }
    QXLoginRequestModel::EndBlock ended() {
        return [this] { events.push_back("end"); };
    }
    bool waitForEnd() {
        return runUntil([&] { return !events.empty() && events.back() == "end"; }) &&
               runUntilIdle();
    }
    static server::PathFault fault(std::optional<std::string> code, int httpStatus) {
        server::PathFault f;
        f.code = std::move(code);
        f.msg = "refused";
        f.httpStatus = httpStatus;
        f.times = 1;
        return f;
    }
};

TEST_F(AccountRequestEnd, EndsOnceAfterSuccessRefusalAndFailure) {
    struct Case {
        const char* name;
        std::optional<std::string> code;
        int httpStatus;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"success", std::nullopt, 0, {"completion", "end"}},
        {"refusal", std::string("SendFailed"), 0, {"end"}},
        {"transport failure", std::nullopt, 500, {"end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        if (c.code || c.httpStatus) server->setFault("/send_sms_code", fault(c.code, c.httpStatus));
        QXLoginRequestModel::loadMobileCode(username, completion(), ended());
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(events, c.events);
    }
}

class AccountRequestEndTakeOver : public AccountRequestEnd {
protected:
    void SetUp() override {
        serverOptions.deviceLimit = 1;
        AccountRequestEnd::SetUp();
    }
};

TEST_F(AccountRequestEndTakeOver, ASignInAskingToTakeOverEndsWhenTheAlertIsAnswered) {
    ASSERT_TRUE(signIn()); // device A
    setDeviceId("test-device-B");
    for (int button : {1, 0}) { // declined, then "确定"
        SCOPED_TRACE(button);
        events.clear();
        QXLoginRequestModel::loadLoginPassword(password, username, "off", okCompletion(), ended());
        ASSERT_TRUE(runUntil([&] { return hooks->openAlerts() == 1; }));
        ASSERT_TRUE(runUntilIdle());
        EXPECT_TRUE(events.empty()); // still under way while the user decides
        ASSERT_TRUE(hooks->pressAlertButton(button));
        ASSERT_TRUE(waitForEnd());
        const std::vector<std::string> expected =
            button == 0 ? std::vector<std::string>{"completion", "end"}
                        : std::vector<std::string>{"end"};
        EXPECT_EQ(events, expected);
    }
}

} // namespace
