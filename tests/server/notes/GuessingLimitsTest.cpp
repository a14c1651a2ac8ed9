// Verification codes and passwords cannot be guessed: a code dies after five wrong tries,
// failed sign-ins are limited per account and per client address, wrong codes per account
// across codes and routes, and codes sent per account, per destination and per address.
#include "NotesServerFixture.h"

#include <string>
#include <vector>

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
    Reply verify(const std::string& path, const std::string& username, const std::string& code) {
        return client.sendUnsigned("POST", path, {{"username", username}, {"code", code}});
    }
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

// A guesser asking for a new code after every few wrong tries, across both verification routes:
// the account's wrong codes are counted whatever the code, and the guessing stops at ten.
TEST_F(GuessingLimits, WrongCodesAreLimitedPerAccountAcrossCodesAndRoutes) {
    const char* routes[] = {"/password_modification/verify", "/username_modification/verify"};
    int wrong = 0;
    Reply refusal;
    for (int round = 0; round < 4 && refusal.code().empty(); ++round) {
        const std::string code = newCode(kUser);
        for (int i = 0; i < 4; ++i) {
            Reply r = verify(routes[(round + i) % 2], kUser, wrongCode(code, round * 4 + i));
            if (r.code() == kTooMany) {
                refusal = r;
                break;
            }
            ASSERT_EQ(r.code(), "CodeInvalid") << r.body;
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 10) << "wrong codes allowed before the refusal";
    EXPECT_EQ(refusal.body["msg"], kTooManyMsg);

    // Every code route of the account is closed now, even with the right code; the password
    // sign-in stays open (its own count), and another account is not held back.
    const std::string code = newCode(kUser);
    for (const char* route : routes)
        EXPECT_EQ(verify(route, kUser, code).code(), kTooMany) << route;
    EXPECT_EQ(codeLogin(kUser, code).code(), kTooMany);
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
    server.createAccount("13800000002", "other-pass");
    const std::string otherCode = newCode("13800000002");
    EXPECT_EQ(verify(routes[0], "13800000002", otherCode).code(), "OperationSuccess");

    // Once the wrong tries leave the window, the right code is taken again.
    forgetFailures();
    EXPECT_EQ(verify(routes[0], kUser, newCode(kUser)).code(), "OperationSuccess");
}

TEST_F(GuessingLimits, WrongCodesCountPerClientAddress) {
    // Eight wrong codes at each of four accounts from one address: the 31st failure is refused
    // though no account reached its own limit.
    int wrong = 0;
    Reply refusal;
    for (int a = 0; a < 4 && refusal.code().empty(); ++a) {
        const std::string user = "1390000001" + std::to_string(a);
        server.createAccount(user, "pass");
        const std::string code = newCode(user);
        for (int i = 0; i < 8; ++i) {
            Reply r = verify("/password_modification/verify", user, wrongCode(code, i));
            if (r.code() == kTooMany) {
                refusal = r;
                break;
            }
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 30);
    EXPECT_EQ(refusal.body["msg"], kTooManyMsg);
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), kTooMany) << "one count per address";
}

TEST_F(GuessingLimits, CodesSentAreLimitedPerAccount) {
    for (int i = 0; i < 5; ++i)
        newCode(kUser);
    const std::string fifth = server.lastVerificationCode(kUser);
    Reply refused = client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", kUser}});
    EXPECT_EQ(refused.code(), kTooMany);
    EXPECT_EQ(refused.body["msg"], "验证码发送过于频繁，请稍后再试");
    EXPECT_EQ(server.lastVerificationCode(kUser), fifth) << "a refused send made no code";
    EXPECT_EQ(client.sendUnsigned("POST", "/send_email_code", {{"email", "a@b.cn"}}).code(),
              "OperationSuccess");
    forgetFailures();
    newCode(kUser);
}

TEST_F(GuessingLimits, CodesSentAreLimitedPerClientAddress) {
    // Two codes to each of five accounts, all from one address: within every account's own
    // limit, at the address's.
    auto send = [&](int account) {
        return client.sendUnsigned("POST", "/send_sms_code",
                                   {{"phonenumber", "1390000000" + std::to_string(account)}});
    };
    for (int round = 0; round < 2; ++round)
        for (int account = 0; account < 5; ++account)
            ASSERT_EQ(send(account).code(), "OperationSuccess") << round << " " << account;
    Reply refused = send(5);
    EXPECT_EQ(refused.code(), kTooMany) << "an account the address never asked a code for";
    EXPECT_EQ(refused.body["msg"], "验证码发送过于频繁，请稍后再试");
    EXPECT_EQ(server.lastVerificationCode("13900000005"), "");
    forgetFailures();
    EXPECT_EQ(send(5).code(), "OperationSuccess");
}

// One mailbox or phone asked for from a new address each time, under spellings that each count
// as an account text of their own (letter case, the "086" prefix): ten codes reach it in the
// window, then no more, while another destination is still served.
TEST_F(GuessingLimits, CodesSentAreLimitedPerDestinationWhateverTheAddress) {
    struct Case {
        const char* route;
        const char* key;
        std::vector<std::string> spellings;
        const char* other;
    };
    const Case cases[] = {
        {"/send_email_code",
         "email",
         {"victim@mail.cn", "Victim@mail.cn", "VICTIM@MAIL.CN", "victim@Mail.Cn", "vIcTiM@mail.cn"},
         "other@mail.cn"},
        {"/send_sms_code", "phonenumber", {"13900000077", "08613900000077"}, "13900000078"},
    };
    int address = 0;
    auto sendFromNewAddress = [&](const Case& c, const std::string& to) {
        ++address;
        client.sourceAddress =
            "127.0." + std::to_string(address / 250 + 1) + "." + std::to_string(address % 250 + 1);
        return client.sendUnsigned("POST", c.route, {{c.key, to}});
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i) {
            const std::string& to = c.spellings[i % c.spellings.size()];
            ASSERT_EQ(sendFromNewAddress(c, to).code(), "OperationSuccess") << to << " " << i;
        }
        for (const std::string& to : c.spellings) {
            Reply refused = sendFromNewAddress(c, to);
            EXPECT_EQ(refused.code(), kTooMany) << to;
            EXPECT_EQ(refused.body["msg"], "验证码发送过于频繁，请稍后再试");
        }
        EXPECT_EQ(sendFromNewAddress(c, c.other).code(), "OperationSuccess") << c.other;
    }
    forgetFailures();
    for (const Case& c : cases)
        EXPECT_EQ(sendFromNewAddress(c, c.spellings.back()).code(), "OperationSuccess");
}

} // namespace
} // namespace qx::server::test
