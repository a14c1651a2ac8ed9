// Account requests end to end against the notes server: sign-up, the two sign-ins, the
// take-over of another device's session, password reset and the change of the account text.
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/UserDefaults.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXServerReply.h"

using namespace qx;
using namespace qx::test;

namespace {

using OkCompletion = Completion<Value, bool>;

// Helpers for requests that finish later on the run loop: a test starts one, then runs the loop
// until its completion or a visible effect such as a toast appears.
class AccountRequests : public SyncTestFixture {
protected:
    bool wait(const OkCompletion& c) {
        return runUntil([&] { return c.done(); });
    }
    // Waits until every request has ended (for outcomes that call no completion).
    bool settle() {
        return runUntilIdle() && runUntil([] { return true; });
    }

    // Requests a code through the client and then reads it from the test server, which stands in
    // for the message a user would receive. An empty result means that the request did not
    // complete in time or that no code was found, so callers that need the code check for it.
    std::string sendCode(const std::string& account) {
        Completion<Value> sent;
        QXLoginRequestModel::loadMobileCode(account, sent.block());
        if (!runUntil([&] { return sent.done(); })) return {};
        return server->lastVerificationCode(account);
    }
};

// Walks the whole sign-up: the code is exchanged for a session, the session allows a password to
// be set, and only the separate sign-in at the end stores an account.
TEST_F(AccountRequests, SignUpThenSignInWithThePassword) {
    const std::string number = "13900139000";
    std::string code = sendCode(number);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(server->requestCount("/send_sms_code"), 1);

    OkCompletion verified;
    QXLoginRequestModel::loadRegSignup(number, code, verified.block());
    ASSERT_TRUE(wait(verified));
    ASSERT_TRUE(verified.get<1>());
    // The session from the verified code is what authorises the next step, so an empty one must
    // stop the test here.
    std::string session = verified.get<0>()["session_id"].stringOr();
    ASSERT_FALSE(session.empty());

    OkCompletion passwordSet;
    QXLoginRequestModel::loadRegSignupPassword("n3w-Secret", session, passwordSet.block());
    ASSERT_TRUE(wait(passwordSet));
    EXPECT_TRUE(passwordSet.get<1>());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount()); // signing up stores no account

    OkCompletion signedIn;
    QXLoginRequestModel::loadLoginPassword("n3w-Secret", number, "off", signedIn.block());
    ASSERT_TRUE(wait(signedIn));
    EXPECT_TRUE(signedIn.get<1>());
    auto account = QXAccountTools::account();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user_id, server->userIdForUsername(number));
    // The stored session has to be the one from the sign-in reply, not the earlier one handed out
    // during sign-up.
    EXPECT_EQ(account->session_id, signedIn.get<0>()["session_id"].stringOr());
    EXPECT_EQ(UserDefaults::objectForKey(QXLoginRequestModel::kLoginUsernameKey).stringOr(),
              number);
    // Four requests ran: code, sign-up, password and sign-in. Each is expected to hide the HUD at
    // least once.
    EXPECT_GE(hooks->hudHides(), 4);
    EXPECT_TRUE(hooks->toasts().empty());
}

// The same client calls serve mobile numbers and mail addresses; the form of the account text
// decides the endpoint, which the two request counts below prove.
TEST_F(AccountRequests, CodeSignInWithAMailAddress) {
    const std::string mail = "ann.lee@example.com";
    // A code sign-in is for an existing account, so it is created on the server directly, with a
    // password that the test never uses.
    ASSERT_FALSE(server->createAccount(mail, "whatever-1").empty());
    std::string code = sendCode(mail);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(server->requestCount("/send_email_code"), 1);
    EXPECT_EQ(server->requestCount("/send_sms_code"), 0);

    OkCompletion signedIn;
    QXLoginRequestModel::loadLoginCode(code, mail, "off", signedIn.block());
    ASSERT_TRUE(wait(signedIn));
    EXPECT_TRUE(signedIn.get<1>());
    ASSERT_TRUE(QXAccountTools::account());
    EXPECT_EQ(QXAccountTools::account()->user_id, server->userIdForUsername(mail));
    EXPECT_EQ(UserDefaults::objectForKey(QXLoginRequestModel::kLoginUsernameKey).stringOr(), mail);
}

// Checks the classification of account texts first, then that it really steers the existence check
// to the phone or the mail endpoint.
TEST_F(AccountRequests, AccountTextsGoToTheirEndpoints) {
    struct Case {
        std::string text;
        bool mobile;
    };
    // The second text is accepted with 086 in front of an eleven-digit number. The third has
    // eleven digits but starts with 12, and the fourth has only ten, so neither counts as mobile.
    const std::vector<Case> cases = {{"13800138000", true},
                                     {"08619912345678", true},
                                     {"12800138000", false},
                                     {"1380013800", false},
                                     {"a.b@example.cn", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QXLoginRequestModel::isMobileNumber(c.text), c.mobile);
    }
    ASSERT_FALSE(server->createAccount("13800138000", "pw-123456").empty());
    OkCompletion known, unknown;
    QXLoginRequestModel::loadMobileCheck("13800138000", known.block());
    QXLoginRequestModel::loadMobileCheck("nobody@example.com", unknown.block());
    // Both requests are under way at the same time, so their completions may come in either order;
    // waiting for each in turn handles both cases.
    ASSERT_TRUE(wait(known) && wait(unknown));
    EXPECT_TRUE(known.get<0>()["exist"].boolOr());
    // The fallback is true here, so a reply without a proper "exist" value fails the check instead
    // of passing as "does not exist".
    EXPECT_FALSE(unknown.get<0>()["exist"].boolOr(true));
    EXPECT_EQ(server->requestCount("/phonenumber_validity_checks"), 1);
    EXPECT_EQ(server->requestCount("/email_validity_checks"), 1);
}

TEST_F(AccountRequests, ThePreparedPasswordIsEightyHexDigits) {
    // One character, ordinary text, 500 characters and non-ASCII text must all come out at the
    // same length.
    for (const std::string& pw :
         std::vector<std::string>{"a", "secret-Pass1", std::string(500, 'x'), "密码"}) {
        std::string prepared = QXLoginRequestModel::preparedPassword(pw);
        EXPECT_EQ(prepared.size(), 80u);
        EXPECT_EQ(prepared.find_first_not_of("0123456789abcdef"), std::string::npos);
        // A second call must give the same text, so the preparation may not mix in anything
        // random.
        EXPECT_EQ(prepared, QXLoginRequestModel::preparedPassword(pw));
    }
    EXPECT_NE(QXLoginRequestModel::preparedPassword("a"),
              QXLoginRequestModel::preparedPassword("b"));
}

// A refusal reaches the user only as a toast: the completion stays uncalled and no account is
// stored. The second half repeats the sign-in with the server stopped, where even the toast is
// missing.
TEST_F(AccountRequests, ARefusedSignInShowsTheMessageAndCallsNothing) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    OkCompletion signedIn;
    QXLoginRequestModel::loadLoginPassword("wrong-password", username, "off", signedIn.block());
    ASSERT_TRUE(runUntil([&] { return !hooks->toasts().empty(); }));
    // The toast alone does not prove that the completion stays silent, so the loop runs until idle
    // before that is checked.
    ASSERT_TRUE(settle());
    EXPECT_FALSE(signedIn.done());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(hooks->hudHides(), 1);

    // Offline: the HUD is hidden and nothing else happens.
    QXHttpsRequest::resetConnections();
    server->stop();
    OkCompletion offline;
    // The password is correct this time, which leaves the stopped server as the only reason for
    // the failure.
    QXLoginRequestModel::loadLoginPassword(password, username, "off", offline.block());
    ASSERT_TRUE(runUntil([&] { return hooks->hudHides() == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(offline.done());
    // Still the one toast from the wrong password; being offline added none.
    EXPECT_EQ(hooks->toasts().size(), 1u);
}

// The notes server stops a password guesser; the sign-in screen shows its message.
class AccountRequestsAtTheGuessingLimit : public AccountRequests {
protected:
    void SetUp() override {
        // Set before the base SetUp() runs, so that the option is in place for whatever it sets
        // up.
        serverOptions.signInFailuresPerAccount = 1;
        AccountRequests::SetUp();
    }
};

// With a limit of one failure, the wrong password uses up the allowance, and then even the correct
// password is refused. That the second message differs from a plain wrong-password refusal is
// shown by its text.
TEST_F(AccountRequestsAtTheGuessingLimit, TheRefusalIsShownAndNothingIsStored) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    OkCompletion wrong;
    QXLoginRequestModel::loadLoginPassword("wrong-password", username, "off", wrong.block());
    // The second sign-in must not start before the first refusal has arrived, or the failure might
    // not have been counted yet.
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 1; }));
    OkCompletion right;
    QXLoginRequestModel::loadLoginPassword(password, username, "off", right.block());
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(right.done());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(hooks->toasts().back(), "尝试次数过多，请稍后再试");
}

// A code guesser on the password reset, and a client asking for codes again and again: the
// reset screen and the code button show the server's refusal and go no further.
class AccountRequestsAtTheCodeLimits : public AccountRequests {
protected:
    void SetUp() override {
        serverOptions.wrongCodesPerAccount = 2;
        serverOptions.codesSentPerAccount = 2;
        AccountRequests::SetUp();
    }
};

// Uses up two separate allowances of two each: wrong codes on the reset, then codes sent. Each
// refusal adds one toast, so the expected total climbs from 1 to 4 and shows which step has
// finished.
TEST_F(AccountRequestsAtTheCodeLimits, TheRefusalsAreShown) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    const std::string code = sendCode(username);
    for (std::size_t i = 1; i <= 2; ++i) {
        OkCompletion wrong;
        // The guess must differ from the real code, so "0001" takes over if the code happens to be
        // "0000".
        QXLoginRequestModel::loadUpdatePasswordUsername(code == "0000" ? "0001" : "0000", username,
                                                        wrong.block());
        ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == i; }));
    }
    // The correct code comes third, after two wrong ones, and is refused because the limit is
    // already reached.
    OkCompletion right;
    QXLoginRequestModel::loadUpdatePasswordUsername(code, username, right.block());
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 3; }));
    EXPECT_EQ(hooks->toasts().back(), "尝试次数过多，请稍后再试");

    // This is the second code sent to the account and still allowed; the request after it is the
    // third and gets refused. The returned code is not needed.
    sendCode(username);
    Completion<Value> refused;
    QXLoginRequestModel::loadMobileCode(username, refused.block());
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 4; }));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(right.done());
    EXPECT_FALSE(refused.done());
    EXPECT_EQ(hooks->toasts().back(), "验证码发送过于频繁，请稍后再试");
}

// The account and password are valid throughout, so the damaged reply alone must stop the sign-in.
// The client has to check the reply before storing any part of it.
TEST_F(AccountRequests, ASignInReplyLackingTheSessionStoresNothing) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    struct Case {
        const char* key;
        server::ReplyCorruption how;
    };
    for (const auto& c : {Case{"session_id", server::ReplyCorruption::MissingKey},
                          Case{"session_id", server::ReplyCorruption::WrongType},
                          Case{"user_id", server::ReplyCorruption::WrongType}}) {
        SCOPED_TRACE(c.key);
        // The toasts add up over the three cases, so each case waits for one more than it started
        // with.
        std::size_t toasts = hooks->toasts().size();
        // The corruption applies to the next reply only and is therefore set again in each round.
        server->corruptNextReply("/password_login", c.key, c.how);
        OkCompletion signedIn;
        QXLoginRequestModel::loadLoginPassword(password, username, "on", signedIn.block());
        ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == toasts + 1; }));
        ASSERT_TRUE(settle());
        EXPECT_FALSE(signedIn.done());
        EXPECT_EQ(hooks->toasts().back(), QXServerReply::kInvalidReplyMessage);
        EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
        // The username is remembered by a successful sign-in, so it must stay unset as well, not
        // just the account.
        EXPECT_TRUE(UserDefaults::objectForKey(QXLoginRequestModel::kLoginUsernameKey).isNil());
    }
}

class AccountTakeOver : public AccountRequests {
protected:
    void SetUp() override {
        // With room for one device, a sign-in from a second one has to ask before it can take
        // over.
        serverOptions.deviceLimit = 1;
        AccountRequests::SetUp();
    }
};

// The first request from device B only raises an alert. Confirming it sends a second sign-in,
// which replaces device A's session, and the old session is then tried to show that it no longer
// works.
TEST_F(AccountTakeOver, LoginOtherDeviceThenKickoutEndsTheOtherSession) {
    ASSERT_TRUE(signIn()); // device A
    const std::string sessionOfA = sessionId();
    // Clears the count left by device A's sign-in, so that the total below covers device B alone.
    server->resetRequestCounts();

    setDeviceId("test-device-B");
    OkCompletion signedIn;
    QXLoginRequestModel::loadLoginPassword(password, username, "off", signedIn.block());
    ASSERT_TRUE(runUntil([&] { return hooks->openAlerts() == 1; }));
    EXPECT_FALSE(signedIn.done());
    EXPECT_EQ(hooks->alerts()[0].sheet.style, QXAlertStyleInformational);
    // Until the user answers, the session stored by device A's sign-in has to stay untouched.
    EXPECT_EQ(sessionId(), sessionOfA); // nothing stored yet

    ASSERT_TRUE(hooks->pressAlertButton());
    ASSERT_TRUE(wait(signedIn));
    EXPECT_EQ(signedIn.calls, 1);
    EXPECT_TRUE(signedIn.get<1>());
    // One request was answered with the question and one was sent after the confirmation, which
    // makes two.
    EXPECT_EQ(server->requestCount("/password_login"), 2);
    EXPECT_NE(sessionId(), sessionOfA);

    // Device A's session has ended: its next signed request is a forced logout there.
    Completion<Value> success;
    Completion<Error> failure;
    // The old session id is passed explicitly, because the stored one now belongs to device B.
    QXHttpsRequest::get(url("/user"), Value(), Dictionary{{"SessionId", Value(sessionOfA)}}, true,
                        success.block(), failure.block());
    // Waiting for either outcome lets an unexpected success fail at the next line instead of
    // running into the timeout.
    ASSERT_TRUE(runUntil([&] { return failure.done() || success.done(); }));
    ASSERT_TRUE(failure.done());
    EXPECT_EQ(failure.get<0>().code, QXHttpsRequest::SessionEnded);
}

// The reset takes two steps: the code yields a session, and that session permits the password
// change. Both passwords are then tried, since accepting the new one does not prove that the old
// one stopped working.
TEST_F(AccountRequests, PasswordResetThenSignInWithTheNewPassword) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    std::string code = sendCode(username);
    OkCompletion verified;
    QXLoginRequestModel::loadUpdatePasswordUsername(code, username, verified.block());
    ASSERT_TRUE(wait(verified));
    std::string session = verified.get<0>()["session_id"].stringOr();
    ASSERT_FALSE(session.empty());

    OkCompletion changed;
    QXLoginRequestModel::loadUpdatePasswordSessionId("Changed-9", session, changed.block());
    ASSERT_TRUE(wait(changed));
    EXPECT_TRUE(changed.get<1>());

    OkCompletion oldOne, newOne;
    QXLoginRequestModel::loadLoginPassword(password, username, "on", oldOne.block());
    // The old password's refusal is awaited first, so the two sign-ins do not overlap and the
    // toast can only belong to the first.
    ASSERT_TRUE(runUntil([&] { return !hooks->toasts().empty(); }));
    QXLoginRequestModel::loadLoginPassword("Changed-9", username, "on", newOne.block());
    ASSERT_TRUE(wait(newOne));
    // Gives a late completion of the refused sign-in the chance to show up before it is checked.
    ASSERT_TRUE(settle());
    EXPECT_FALSE(oldOne.done());
    EXPECT_TRUE(newOne.get<1>());
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
}

// Both names have to be proved: a code sent to the old one yields a session, and that session
// together with a code sent to the new one makes the change.
TEST_F(AccountRequests, TheAccountTextChanges) {
    ASSERT_FALSE(server->createAccount(username, password).empty());
    std::string code = sendCode(username);
    OkCompletion verified;
    // This overload takes no session and only verifies the current name; the change itself happens
    // in the later call that passes one.
    QXLoginRequestModel::loadUpdateUsername(username, code, verified.block());
    ASSERT_TRUE(wait(verified));
    std::string session = verified.get<0>()["session_id"].stringOr();
    ASSERT_FALSE(session.empty());

    const std::string newName = "13700137000";
    std::string newCode = sendCode(newName);
    OkCompletion changed;
    QXLoginRequestModel::loadUpdateUsername(newName, newCode, session, changed.block());
    ASSERT_TRUE(wait(changed));
    EXPECT_TRUE(changed.get<1>());
    // The new name must lead to an account and the old one to none, which tells a rename from an
    // added second name.
    EXPECT_FALSE(server->userIdForUsername(newName).empty());
    EXPECT_TRUE(server->userIdForUsername(username).empty());
}

} // namespace
