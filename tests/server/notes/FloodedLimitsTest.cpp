// A victim's guessing limits hold through a flood of other keys' failures: tens of thousands of
// failures at made-up account texts from hundreds of addresses neither reset an account's
// count of wrong codes or passwords nor revive a code that used up its tries. The flood is
// served in process (`serveDirect`, the server's own checks and endpoints without a
// connection), each failure from an address of its own batch; the victim's tries go over HTTP.
#include "NotesServerFixture.h"

#include <functional>
#include <string>

namespace qx::server::test {
namespace {

using nlohmann::json;

constexpr const char* kTooMany = "TooManyAttempts";
// More failures than the counts hold keys (20,000), from 700 addresses, each below the
// address's own limit of 30.
constexpr int kFloodFailures = 20'040;
constexpr int kFloodAddresses = 700;

class FloodedLimits : public NotesServerFixture {
protected:
    std::string newCode(const std::string& username) {
        EXPECT_EQ(client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", username}}).code(),
                  "OperationSuccess");
        return server.lastVerificationCode(username);
    }
    Reply resetVerify(const std::string& user, const std::string& code) {
        return client.sendUnsigned("POST", "/password_modification/verify",
                                   {{"username", user}, {"code", code}});
    }
    static std::string wrongCode(const std::string& right, int i) {
        std::string code = std::to_string(1000 + i);
        return code == right ? std::to_string(2000 + i) : code;
    }
    // kFloodFailures requests of `path` at made-up account texts, each answered `expected`
    // (never a refusal: no address reaches its limit).
    void flood(const std::string& path, const std::function<json(const std::string&)>& bodyFor,
               const std::string& expected) {
        int unexpected = 0;
        std::string firstUnexpected;
        for (int i = 0; i < kFloodFailures; ++i) {
            const int address = i % kFloodAddresses;
            DirectRequest request;
            request.target = path;
            request.headers = {{"Content-Type", "application/json"}};
            request.body = bodyFor(std::to_string(13'900'000'000LL + i)).dump();
            request.remoteAddress = "127.1." + std::to_string(address / 250 + 1) + "." +
                                    std::to_string(address % 250 + 1);
            const json reply = server.serveDirect(request);
            if (reply.value("code", "") != expected && unexpected++ == 0)
                firstUnexpected = reply.dump();
        }
        EXPECT_EQ(unexpected, 0) << "first: " << firstUnexpected;
    }
};

// Ten wrong codes lock one account's code routes; five kill another account's code (below its
// account's limit). The flood leaves both where they were: the locked account's next wrong code
// and its right one are refused alike, the dead code stays dead.
TEST_F(FloodedLimits, ALockedAccountAndADeadCodeStaySoThroughAFlood) {
    const std::string code = newCode(kUser);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(resetVerify(kUser, wrongCode(code, i)).code(), "CodeInvalid") << i;
    ASSERT_EQ(resetVerify(kUser, code).code(), kTooMany);
    const std::string other = "13800000002";
    server.createAccount(other, "other-pass");
    const std::string dead = newCode(other);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(resetVerify(other, wrongCode(dead, i)).code(), "CodeInvalid") << i;
    ASSERT_EQ(resetVerify(other, dead).code(), "CodeInvalid");

    flood(
        "/signup/verify",
        [](const std::string& user) {
            return json{{"username", user}, {"code", "1234"}};
        },
        "CodeInvalid");

    EXPECT_EQ(resetVerify(kUser, wrongCode(code, 10)).code(), kTooMany);
    EXPECT_EQ(resetVerify(kUser, code).code(), kTooMany) << "the right code after the flood";
    EXPECT_EQ(client
                  .sendUnsigned("POST", "/code_login",
                                {{"username", kUser}, {"code", code}, {"kickout", "on"}})
                  .code(),
              kTooMany);
    EXPECT_EQ(resetVerify(other, dead).code(), "CodeInvalid") << "the dead code after the flood";
    EXPECT_EQ(resetVerify(other, newCode(other)).code(), "OperationSuccess") << "a new code lives";

    // Once the window has passed, a new code is taken.
    server.setTime(server.nowMicroseconds() + 15LL * 60 * 1'000'000 + 1);
    EXPECT_EQ(resetVerify(kUser, newCode(kUser)).code(), "OperationSuccess");
}

TEST_F(FloodedLimits, APasswordSignInLockStaysThroughAFlood) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(client.signIn(kUser, "wrong-" + std::to_string(i)).code(), "PasswordError");
    ASSERT_EQ(client.signIn(kUser, kPassword).code(), kTooMany);

    const std::string guess = preparedPassword("guess");
    flood(
        "/password_login",
        [&](const std::string& user) {
            return json{{"username", user}, {"password", guess}, {"kickout", "off"}};
        },
        "UserNotFound");

    EXPECT_EQ(client.signIn(kUser, "wrong-10").code(), kTooMany);
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), kTooMany) << "the right password";
    server.setTime(server.nowMicroseconds() + 15LL * 60 * 1'000'000 + 1);
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
}

} // namespace
} // namespace qx::server::test
