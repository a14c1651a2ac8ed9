/*
 * Checks which requests the server accepts as signed and which sessions it still honours. The
 * signature tests start from a good signature and change one signed part through signingWith, so a
 * refusal can be put down to that part. The session tests leave the signature alone and end or
 * block the session in different ways. Tests that depend on exact times set the server's clock
 * first, and those that expect a refused write also count the stored records.
 */
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

// TEST_F takes the suite's name from the class, so an empty subclass gives these tests their own
// suite on the shared fixture.
class SignatureTest : public NotesServerFixture {};

// The baseline for the refusals below: an unaltered signature passes.
TEST_F(SignatureTest, SignedRequestIsAccepted) {
    Reply r = client.send("GET", "/common_notes?update_at=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
    EXPECT_TRUE(r.body["notes"].is_array());
}

TEST_F(SignatureTest, SpoiledSignaturesAreRefusedAndWriteNothing) {
    // The server's clock stands still, so no second ticks between reading it and the check.
    const std::int64_t frozen = server.nowMicroseconds();
    server.setClock([frozen] { return frozen; });
    // The clock counts microseconds, the time stamp whole seconds.
    const std::int64_t now = frozen / 1'000'000;
    const json body = {{"title", "t"}};
    // For the target, body and session, the request is sent with one value and signed over
    // another. The time stamps of 301 seconds either way lie one second outside the accepted
    // window.
    struct Case {
        const char* name;
        Signing signing;
    } cases[] = {
        {"tampered target", signingWith([&](Signing& s) { s.signedTarget = "/common_note?x=1"; })},
        {"tampered body", signingWith([&](Signing& s) {
             s.signedBody = json{{"title", "other"}}.dump();
         })},
        {"stale time stamp", signingWith([&](Signing& s) { s.timestamp = now - 301; })},
        {"future time stamp", signingWith([&](Signing& s) { s.timestamp = now + 301; })},
        {"malformed time stamp", signingWith([&](Signing& s) { s.timestamp = -5; })},
        {"signed for another session",
         signingWith([&](Signing& s) { s.signedSession = std::string("someone-else"); })},
    };
    for (const Case& c : cases) {
        Reply r = client.send("POST", "/common_note", body, c.signing);
        EXPECT_EQ(r.code(), "SignatureInvalid") << c.name << ": " << r.body;
    }
    // The answer alone would not show that the check comes before the write, so the stored notes
    // are counted too.
    EXPECT_EQ(server.recordCount("common_note", userId), 0);
}

TEST_F(SignatureTest, TimeStampAtTheWindowsEdgeIsAccepted) {
    // The server's clock stands still, so no second ticks between reading it and the check.
    const std::int64_t frozen = server.nowMicroseconds();
    server.setClock([frozen] { return frozen; });
    const std::int64_t now = frozen / 1'000'000;
    // The window includes its ends: 300 seconds off passes in either direction, where 301 is
    // refused above.
    EXPECT_EQ(client
                  .send("GET", "/common_notes?update_at=0", std::nullopt,
                        signingWith([&](Signing& s) { s.timestamp = now - 300; }))
                  .code(),
              "OperationSuccess");
    EXPECT_EQ(client
                  .send("GET", "/common_notes?update_at=0", std::nullopt,
                        signingWith([&](Signing& s) { s.timestamp = now + 300; }))
                  .code(),
              "OperationSuccess");
}

TEST_F(SignatureTest, ReplayedNonceIsRefused) {
    // Made once and used for both requests, so the second repeats a nonce the server has already
    // accepted.
    const std::string nonce = freshNonce();
    EXPECT_EQ(client
                  .send("POST", "/common_note", json{{"title", "a"}},
                        signingWith([&](Signing& s) { s.nonce = nonce; }))
                  .code(),
              "OperationSuccess");
    EXPECT_EQ(client
                  .send("POST", "/common_note", json{{"title", "a"}},
                        signingWith([&](Signing& s) { s.nonce = nonce; }))
                  .code(),
              "SignatureInvalid");
    // One record is the first request's; the replay added none.
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
}

// A server that decoded the target before checking it would accept this request, so the refusal
// shows that the check uses the target as sent.
TEST_F(SignatureTest, SignatureCoversTheRawPercentEncodedTarget) {
    // Signed over the decoded form, sent encoded: refused.
    Reply r =
        client.send("GET", "/common_note?note_id=a%20b", std::nullopt,
                    signingWith([&](Signing& s) { s.signedTarget = "/common_note?note_id=a b"; }));
    EXPECT_EQ(r.code(), "SignatureInvalid");
}

TEST_F(SignatureTest, EmptyObjectBodyIsNotSigned) {
    // The note must exist, so that both requests can succeed once their signatures pass.
    const std::string id = createNote("x");
    // The client leaves an empty parameter dictionary out of the signature, "{}" or not.
    EXPECT_EQ(client.sendRaw("PUT", "/common_note/nonteam?note_id=" + id, "{}").code(),
              "OperationSuccess");
    EXPECT_EQ(client.sendRaw("PUT", "/common_note/nonteam?note_id=" + id, "").code(),
              "OperationSuccess");
}

// An unknown session id, a client that never signed in and a session ended on the server all get
// the same code.
TEST_F(SignatureTest, EndedSessionsAnswerSessionExpired) {
    NotesTestClient stranger(server);
    stranger.sessionId = "no-such-session";
    EXPECT_EQ(stranger.send("GET", "/user").code(), "SessionExpired");

    NotesTestClient anonymous(server);
    EXPECT_EQ(anonymous.send("GET", "/user").code(), "SessionExpired");

    server.expireSession(client.sessionId);
    EXPECT_EQ(client.send("GET", "/user").code(), "SessionExpired");
}

TEST_F(SignatureTest, SessionRunsOutOnTheServersClock) {
    const std::int64_t start = server.nowMicroseconds();
    // The clock is set before signing in, so the session's life is counted from start.
    server.setTime(start);
    ASSERT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
    server.setTime(start + 29LL * 24 * 3600 * 1'000'000);
    EXPECT_EQ(client.send("GET", "/user").code(), "OperationSuccess");
    // The limit falls between day 29 and day 31. The successful request on day 29 does not carry
    // the session past day 31.
    server.setTime(start + 31LL * 24 * 3600 * 1'000'000);
    EXPECT_EQ(client.send("GET", "/user").code(), "SessionExpired");
}

TEST_F(SignatureTest, TakenOverSessionAnswersSessionExpired) {
    // The fixture's client already holds a session, so the sign-in from a second device goes over
    // the limit of one. The newer session wins and the older one ends.
    server.setDeviceLimit(1);
    NotesTestClient other(server, "device-b");
    ASSERT_EQ(other.signIn(kUser, kPassword, "on").code(), "OperationSuccess");
    Reply r = client.send("GET", "/user");
    EXPECT_EQ(r.code(), "SessionExpired");
    EXPECT_EQ(other.send("GET", "/user").code(), "OperationSuccess");
}

// A ban blocks both requests on an existing session and new sign-ins. It does not end the session:
// once lifted, the same client carries on without signing in again.
TEST_F(SignatureTest, BannedAccountAnswersAccessBaned) {
    server.setBanned(userId, true);
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=0").code(), "AccessBaned");
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), "AccessBaned");
    server.setBanned(userId, false);
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=0").code(), "OperationSuccess");
}

} // namespace
} // namespace qx::server::test
