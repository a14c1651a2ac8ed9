// The signed layer against the notes server: signatures it accepts and refuses, and the
// forced logout on a session reply.
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Date.h"
#include "platform/net/URLError.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXShareRequestModel.h"

#include <httplib.h>
#undef DELETE

using namespace qx;
using namespace qx::test;

namespace {

class HttpsRequestSession : public SyncTestFixture {
protected:
    // A signed GET through the layer; answers its outcome once it has one.
    struct Outcome {
        Completion<Value> success;
        Completion<Error> failure;
        bool done() const { return success.done() || failure.done(); }
        bool endedSession() const {
            return failure.done() && failure.get<0>().domain == QXHttpsRequest::kErrorDomain &&
                   failure.get<0>().code == QXHttpsRequest::SessionEnded;
        }
    };
    std::shared_ptr<Outcome> signedGet(const std::string& path,
                                       std::function<void(const Error&)> alsoOnFailure = {}) {
        auto outcome = std::make_shared<Outcome>();
        auto failure = outcome->failure.block();
        QXHttpsRequest::get(url(path), Value(), Dictionary(), true, outcome->success.block(),
                            [failure, alsoOnFailure](const Error& error) {
                                if (alsoOnFailure) alsoOnFailure(error);
                                failure(error);
                            });
        return outcome;
    }

    // Sends a request with the given headers outside the layer, straight to the server.
    std::string rawCode(const std::string& method, const std::string& target,
                        const Dictionary& headers, const std::string& body) {
        httplib::Client client("127.0.0.1", server->port());
        httplib::Headers sent;
        for (const auto& [field, value] : headers)
            sent.emplace(field, value.stringOr());
        auto result = method == "PUT" ? client.Put(target.c_str(), sent, body, "application/json")
                                      : client.Get(target.c_str(), sent);
        if (!result) return "no answer";
        auto reply = Value::fromJSON(result->body);
        return reply ? (*reply)["code"].stringOr() : "no JSON";
    }

    // A fault that holds one answer of a path for a minute (stop() ends it).
    static server::PathFault heldOnce() {
        server::PathFault fault;
        fault.delay = std::chrono::seconds(60);
        fault.times = 1;
        return fault;
    }

    void expectNoLogout() {
        EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
        EXPECT_FALSE(QXHttpsRequest::forcedLogoutInProgress());
        EXPECT_TRUE(hooks->alerts().empty());
    }
};

TEST_F(HttpsRequestSession, TheServerAcceptsTheSignature) {
    ASSERT_TRUE(signIn());
    auto outcome = signedGet("/user");
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->success.done());
    EXPECT_EQ(outcome->success.get<0>()["code"].stringOr(), "OperationSuccess");
    EXPECT_EQ(outcome->success.get<0>()["user_id"].stringOr(), userId);
}

TEST_F(HttpsRequestSession, TamperedOrReplayedRequestsAreRefusedWithoutLogout) {
    ASSERT_TRUE(signIn());
    const std::string body = R"({"nickname":"小明"})";
    Value parameters = *Value::fromJSON(body);
    Dictionary headers = QXHttpsRequest::sing(true, Dictionary(), parameters, url("/nickname"));
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string code;
    };
    // In order: the genuine request passes once; its replay and every altered copy fail.
    const std::vector<Case> cases = {
        {"genuine", "/nickname", body, "OperationSuccess"},
        {"replayed nonce", "/nickname", body, "SignatureInvalid"},
        {"path written another way", "/%6Eickname", body, "SignatureInvalid"},
        {"tampered query", "/nickname?x=1", body, "SignatureInvalid"},
        {"tampered body", "/nickname", R"({"nickname":"小红"})", "SignatureInvalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "genuine" && std::string(c.name) != "replayed nonce") {
            // A fresh nonce, so only the alteration can be what is refused.
            headers = QXHttpsRequest::sing(true, Dictionary(), parameters, url("/nickname"));
        }
        EXPECT_EQ(rawCode("PUT", c.target, headers, c.body), c.code);
    }

    // A stale time stamp through the layer: the caller gets the refusal; nobody is logged out.
    double now = Date::now().timeIntervalSince1970();
    Date::setWallClock([now] { return Date::fromTimeIntervalSince1970(now - 1000); });
    auto outcome = signedGet("/user");
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->success.done());
    EXPECT_EQ(outcome->success.get<0>()["code"].stringOr(), "SignatureInvalid");
    expectNoLogout();

    // A request class reports it as a refusal.
    Completion<Value, bool> page;
    QXShareRequestModel::loadSharePage(1, 20, "all", page.block());
    ASSERT_TRUE(runUntil([&] { return page.done(); }));
    EXPECT_FALSE(page.get<1>());
    EXPECT_TRUE(page.get<0>().isNil());
    EXPECT_EQ(hooks->toasts().size(), 1u);
    expectNoLogout();
}

TEST_F(HttpsRequestSession, SessionRepliesEndEveryCallerOnceBehindOneAlert) {
    ASSERT_TRUE(signIn());
    // One request is held by the server, so it is still in flight when the session ends.
    server->setFault("/note/page_shares", heldOnce());
    bool accountThereForHeld = false;
    auto held = signedGet("/note/page_shares?page=1&limit=20&state=all", [&](const Error&) {
        accountThereForHeld = QXAccountTools::shouldHaveAccount();
    });
    ASSERT_TRUE(runUntil([&] { return server->requestCount("/note/page_shares") == 1; }));

    server->expireSession(sessionId());
    auto first = signedGet("/user");
    auto second = signedGet("/user");
    auto third = signedGet("/login_devices");
    ASSERT_TRUE(
        runUntil([&] { return held->done() && first->done() && second->done() && third->done(); }));
    ASSERT_TRUE(runUntilIdle());
    for (const auto* outcome : {held.get(), first.get(), second.get(), third.get()}) {
        EXPECT_TRUE(outcome->endedSession());
        EXPECT_EQ(outcome->failure.calls, 1);
        EXPECT_EQ(outcome->success.calls, 0);
    }
    EXPECT_TRUE(accountThereForHeld); // heard before the account went
    // The open screens were asked to store their edits once, while the account was there.
    EXPECT_EQ(hooks->screenStores(), 1);
    EXPECT_TRUE(hooks->accountStoredAtLastScreenStore());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    ASSERT_EQ(hooks->alerts().size(), 1u);
    EXPECT_EQ(hooks->alerts()[0].sheet.style, QXAlertStyleCritical);
    EXPECT_EQ(hooks->alerts()[0].sheet.buttons, std::vector<std::string>{"确定"});
    EXPECT_FALSE(hooks->alerts()[0].sheet.messageText.empty());
    EXPECT_TRUE(QXHttpsRequest::forcedLogoutInProgress());
    EXPECT_EQ(hooks->windowClosings(), 0);

    // The button reaches the shell.
    ASSERT_TRUE(hooks->pressAlertButton());
    EXPECT_EQ(hooks->windowClosings(), 1);
    EXPECT_EQ(hooks->loginWindowsEntered(), 1);
    EXPECT_FALSE(QXHttpsRequest::forcedLogoutInProgress());

    // The next logout (a banned account) alerts again, and a request class hears (nil, NO).
    ASSERT_TRUE(signIn());
    server->setBanned(userId, true);
    Completion<Value, bool> page;
    QXShareRequestModel::loadSharePage(1, 20, "all", page.block());
    ASSERT_TRUE(runUntil([&] { return page.done(); }));
    EXPECT_EQ(page.calls, 1);
    EXPECT_FALSE(page.get<1>());
    ASSERT_EQ(hooks->alerts().size(), 2u);
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_TRUE(hooks->toasts().empty());
}

TEST_F(HttpsRequestSession, AHoldKeepsTheAccountUntilReleased) {
    ASSERT_TRUE(signIn());
    std::shared_ptr<void> hold;
    server->expireSession(sessionId());
    auto outcome =
        signedGet("/user", [&](const Error&) { hold = QXHttpsRequest::holdAccountRemoval(); });
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->endedSession());
    EXPECT_EQ(hooks->alerts().size(), 1u);
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    hold.reset();
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());

    // A removal waiting on a hold never takes an account stored after the logout began.
    ASSERT_TRUE(hooks->pressAlertButton());
    ASSERT_TRUE(signIn());
    server->expireSession(sessionId());
    auto again =
        signedGet("/user", [&](const Error&) { hold = QXHttpsRequest::holdAccountRemoval(); });
    ASSERT_TRUE(runUntil([&] { return again->done(); }));
    ASSERT_TRUE(hooks->pressAlertButton());
    ASSERT_TRUE(signIn()); // a new session is stored while the hold lives
    std::string fresh = sessionId();
    hold.reset();
    EXPECT_EQ(sessionId(), fresh);
}

TEST_F(HttpsRequestSession, CancellingEndsTheMatchingRequestsOnce) {
    ASSERT_TRUE(signIn());
    server->setFault("/note/page_shares", heldOnce());
    auto held = signedGet("/note/page_shares?page=1&limit=20&state=all");
    auto other = signedGet("/user");
    ASSERT_TRUE(runUntil([&] { return server->requestCount("/note/page_shares") == 1; }));
    QXHttpsRequest::cancelHttpRequestWithRequestType("get", url("/note/page_shares?page=2"));
    ASSERT_TRUE(runUntil([&] { return held->done() && other->done(); }));
    ASSERT_TRUE(held->failure.done());
    EXPECT_EQ(held->failure.get<0>().code, URLErrorCancelled);
    EXPECT_TRUE(other->success.done());
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(held->failure.calls, 1);
    EXPECT_EQ(held->success.calls, 0);
    expectNoLogout();
}

} // namespace
