// The replay guard keeps the nonces of accepted requests only: signed requests with a valid
// digest and a made-up session leave nothing behind, however many come. What it keeps is
// bounded per account and in all; past a bound signed requests are refused (never forgotten:
// a forgotten nonce could be replayed) until old nonces leave.
#include "NotesServerFixture.h"

#include <string>

namespace qx::server::test {
namespace {

using nlohmann::json;

class NonceStoreFixture : public NotesServerFixture {};

// 100,000 made-up sessions, each signed correctly with a nonce of its own, served in process;
// then a few hundred more over HTTP. Each answers SessionExpired and leaves the store empty.
TEST_F(NonceStoreFixture, MadeUpSessionsLeaveTheStoreFlat) {
    constexpr int kMadeUp = 100'000;
    const std::string target = "/user";
    int expired = 0;
    for (int i = 0; i < kMadeUp; ++i) {
        const std::string session = "made-up-session-" + std::to_string(i);
        const std::string nonce = "nonce-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        DirectRequest request;
        request.method = "GET";
        request.target = target;
        request.headers = {
            {"Signature", md5Hex(server.baseURL() + target + session + timestamp + nonce)},
            {"Timestamp", timestamp},
            {"Nonce", nonce},
            {"SessionId", session}};
        expired += server.serveDirect(request).value("code", "") == "SessionExpired" ? 1 : 0;
    }
    EXPECT_EQ(expired, kMadeUp);
    EXPECT_EQ(server.noncesHeld(), 0u);

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(client
                      .send("GET", target, std::nullopt, signingWith([&](Signing& s) {
                                s.sessionId = "made-up-" + std::to_string(i);
                            }))
                      .code(),
                  "SessionExpired");
    EXPECT_EQ(server.noncesHeld(), 0u);

    // An accepted request is remembered, and its replay refused.
    ASSERT_EQ(client.send("GET", target).code(), "OperationSuccess");
    EXPECT_EQ(server.noncesHeld(), 1u);
    const std::string used = client.lastNonce;
    EXPECT_EQ(
        client.send("GET", target, std::nullopt, signingWith([&](Signing& s) { s.nonce = used; }))
            .code(),
        "SignatureInvalid");
}

// Five nonces an account, eight in all: the sixth request of one account is refused, the other
// account is served until the store is full, and both are served again once the nonces have
// left (twice the signature window).
TEST(NonceStoreBounds, AccountsAndTheWholeStoreAreBoundedAndFailClosed) {
    NotesServerOptions options;
    options.noncesPerAccount = 5;
    options.noncesKept = 8;
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    server.setTime(1'797'237'600'000'000);
    server.createAccount("13800000001", "pw-a");
    server.createAccount("13800000002", "pw-b");
    NotesTestClient alice(server, "device-a"), bob(server, "device-b");
    ASSERT_EQ(alice.signIn("13800000001", "pw-a").code(), "OperationSuccess");
    ASSERT_EQ(bob.signIn("13800000002", "pw-b").code(), "OperationSuccess");

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(alice.send("GET", "/user").code(), "OperationSuccess") << i;
    Reply refused = alice.send("GET", "/user");
    EXPECT_EQ(refused.code(), "TooManyAttempts");
    EXPECT_EQ(refused.body["msg"], "请求过于频繁，请稍后再试");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(bob.send("GET", "/user").code(), "OperationSuccess") << i;
    EXPECT_EQ(bob.send("GET", "/user").code(), "TooManyAttempts") << "the store is full";
    EXPECT_EQ(server.noncesHeld(), 8u);

    server.setTime(1'797'237'600'000'000 + 601LL * 1'000'000);
    EXPECT_EQ(alice.send("GET", "/user").code(), "OperationSuccess");
    EXPECT_EQ(bob.send("GET", "/user").code(), "OperationSuccess");
    EXPECT_EQ(server.noncesHeld(), 2u);
}

} // namespace
} // namespace qx::server::test
