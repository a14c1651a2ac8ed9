// Verification codes and passwords cannot be guessed: a code dies after five wrong tries, and
// failed sign-ins are limited per account and per client address.
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

constexpr const char* kTooMany = "TooManyAttempts";
constexpr const char* kTooManyMsg = "尝试次数过多，请稍后再试";

class GuessingLimits : public NotesServerFixture {
protected:
    Reply codeLogin(const std::string& username, const std::string& code) {
        return client.sendUnsigned("POST", "/code_login",
                                   {{"username", username}, {"kickout", "on"}, {"code", code}});
    }
    std::string newCode(const std::string& username) {
        EXPECT_EQ(client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", username}}).code(),
                  "OperationSuccess");
        return server.lastVerificationCode(username);
    }
    // Moves the server's clock past the window of failed sign-ins.
    void forgetFailures() { server.setTime(server.nowMicroseconds() + 15LL * 60 * 1'000'000 + 1); }
    // A four-digit code other than the right one.
    static std::string wrongCode(const std::string& right, int i) {
        std::string code = std::to_string(1000 + i);
        return code == right ? std::to_string(2000 + i) : code;
    }
};

TEST_F(GuessingLimits, ACodeDiesAfterFiveWrongTries) {
    std::string code = newCode(kUser);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(codeLogin(kUser, wrongCode(code, i)).code(), "CodeInvalid");
    EXPECT_EQ(codeLogin(kUser, code).code(), "CodeInvalid") << "the right code came too late";
    forgetFailures();

    // A new code starts again; four wrong tries leave it alive.
    code = newCode(kUser);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(codeLogin(kUser, wrongCode(code, i)).code(), "CodeInvalid");
    EXPECT_EQ(codeLogin(kUser, code).code(), "OperationSuccess");
    forgetFailures();

    // The verification steps share the rule.
    code = newCode(kUser);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client
                      .sendUnsigned("POST", "/password_modification/verify",
                                    {{"username", kUser}, {"code", wrongCode(code, i)}})
                      .code(),
                  "CodeInvalid");
    EXPECT_EQ(client
                  .sendUnsigned("POST", "/password_modification/verify",
                                {{"username", kUser}, {"code", code}})
                  .code(),
              "CodeInvalid");
}

TEST_F(GuessingLimits, FailedSignInsAreLimitedPerAccount) {
    server.createAccount("13800000002", "other-pass");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(client.signIn(kUser, "wrong-" + std::to_string(i)).code(), "PasswordError");
    // Over the limit: even the right password, and a code, are refused, with a message the
    // client shows.
    Reply refused = client.signIn(kUser, kPassword);
    EXPECT_EQ(refused.code(), kTooMany);
    EXPECT_EQ(refused.body["msg"], kTooManyMsg);
    EXPECT_EQ(codeLogin(kUser, newCode(kUser)).code(), kTooMany);
    // Another account is not held back.
    NotesTestClient other(server, "device-b");
    EXPECT_EQ(other.signIn("13800000002", "other-pass").code(), "OperationSuccess");

    // Once the failures leave the window, the account signs in again.
    forgetFailures();
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
}

TEST_F(GuessingLimits, FailedSignInsAreLimitedPerClientAddress) {
    // One address trying many accounts: 30 failures, then every sign-in from it is refused.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(client.signIn("139000000" + std::to_string(10 + i), kPassword).code(),
                  "UserNotFound");
    Reply refused = client.signIn(kUser, kPassword);
    EXPECT_EQ(refused.code(), kTooMany);
    EXPECT_EQ(refused.body["msg"], kTooManyMsg);
    // Successful sign-ins count nothing: after the window the account is fine again.
    forgetFailures();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
}

} // namespace
} // namespace qx::server::test
