/*
 * Drives the account routes of the notes server through test clients and judges them mostly by the
 * code in each reply. The cases cover password and code sign-in, the device limit, sign-up,
 * password reset, the nickname and two routes used without signing in. The fixture's client
 * already has a session when a test begins, so tests can send signed requests at once; further
 * clients stand for other devices. Sign-up and reset share one path: a code is sent, verifying it
 * gives a session id, and that session is used to set the password.
 */
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class AccountTest : public NotesServerFixture {};

TEST_F(AccountTest, SignInRepliesCarryTheStoredPasswordAndSaltEnciphered) {
    Reply r = client.signIn(kUser, kPassword);
    ASSERT_EQ(r.code(), "OperationSuccess");
    // Salt and password arrive as enciphered hex, so both are deciphered before they are compared.
    const std::string salt = desDecryptHex(r.body["salt"].get<std::string>());
    const std::string password = desDecryptHex(r.body["password"].get<std::string>());
    EXPECT_FALSE(salt.empty());
    // The stored form is a digest of a digest: the salt is appended to the hex text of the
    // password's MD5, and the whole is hashed again.
    EXPECT_EQ(password, md5Hex(md5Hex(kPassword) + salt));
    EXPECT_EQ(r.body["user_id"], userId);
    EXPECT_EQ(r.body["username"], kUser);
    EXPECT_EQ(r.body["nickname"], "Alice");
    // Two accounts with one password get different salts.
    server.createAccount("13800000002", kPassword);
    NotesTestClient second(server, "device-b");
    ASSERT_EQ(second.signIn("13800000002", kPassword).code(), "OperationSuccess");
    // The second salt is read from the user reply, which carries it in the same enciphered form as
    // the sign-in reply.
    EXPECT_NE(desDecryptHex(second.send("GET", "/user").body["salt"].get<std::string>()), salt);
}

TEST_F(AccountTest, WrongCredentialsAreRefused) {
    EXPECT_EQ(client.signIn(kUser, "wrong").code(), "PasswordError");
    EXPECT_EQ(client.signIn("13900000000", kPassword).code(), "UserNotFound");
    // A password that is not enciphered hex is a malformed request, answered differently from a
    // well-formed but wrong password.
    Reply r =
        client.sendUnsigned("POST", "/password_login",
                            {{"username", kUser}, {"kickout", "off"}, {"password", "not-hex"}});
    EXPECT_EQ(r.code(), "ParamsError");
    // The name and password are right here, so only the kickout value, neither "on" nor "off", can
    // cause the refusal.
    r = client.sendUnsigned(
        "POST", "/password_login",
        {{"username", kUser}, {"kickout", "maybe"}, {"password", preparedPassword(kPassword)}});
    EXPECT_EQ(r.code(), "ParamsError");
}

TEST_F(AccountTest, DeviceLimitNeedsKickout) {
    // The fixture's client holds the first of the two places and b takes the second, so c is one
    // too many. After c signs in with "on", the sessions left are those of b and c.
    server.setDeviceLimit(2);
    NotesTestClient b(server, "device-b"), c(server, "device-c");
    ASSERT_EQ(b.signIn(kUser, kPassword, "off").code(), "OperationSuccess");
    // The limit is reached: "off" is refused and ends nothing.
    EXPECT_EQ(c.signIn(kUser, kPassword, "off").code(), "LoginOtherDevice");
    // Both earlier sessions are tried, to show that the refused sign-in ended neither.
    EXPECT_EQ(client.send("GET", "/user").code(), "OperationSuccess");
    EXPECT_EQ(b.send("GET", "/user").code(), "OperationSuccess");
    // A device signing in again takes its own place.
    EXPECT_EQ(b.signIn(kUser, kPassword, "off").code(), "OperationSuccess");
    // "on" ends the oldest other session only.
    ASSERT_EQ(c.signIn(kUser, kPassword, "on").code(), "OperationSuccess");
    EXPECT_EQ(client.send("GET", "/user").code(), "SessionExpired");
    EXPECT_EQ(b.send("GET", "/user").code(), "OperationSuccess");
    EXPECT_EQ(c.send("GET", "/user").code(), "OperationSuccess");
}

TEST_F(AccountTest, SignUpWithCodeThenSignIn) {
    const std::string name = "new.user@example.com";
    // The same check is made again after sign-up, when the answer must have turned from false to
    // true.
    EXPECT_EQ(
        client.sendUnsigned("POST", "/email_validity_checks", {{"email", name}}).body["exist"],
        false);
    ASSERT_EQ(client.sendUnsigned("POST", "/send_email_code", {{"email", name}}).code(),
              "OperationSuccess");
    // The code is read from the test server directly, in place of the mail that would carry it.
    const std::string code = server.lastVerificationCode(name);
    ASSERT_EQ(code.size(), 4u);
    // Seven characters cannot match a code of four, so this try is sure to be wrong. The right
    // code is still accepted afterwards: one failed try does not use it up.
    EXPECT_EQ(
        client.sendUnsigned("POST", "/signup/verify", {{"username", name}, {"code", "000000x"}})
            .code(),
        "CodeInvalid");
    Reply verify =
        client.sendUnsigned("POST", "/signup/verify", {{"username", name}, {"code", code}});
    ASSERT_EQ(verify.code(), "OperationSuccess") << verify.body;
    NotesTestClient fresh(server, "device-n");
    // Signs the new device's requests with the session that verification returned, as this client
    // has not signed in itself.
    Signing withSession;
    withSession.sessionId = verify.body["session_id"].get<std::string>();
    // The sign-up session opens nothing else.
    EXPECT_EQ(fresh.send("GET", "/user", std::nullopt, withSession).code(), "SessionExpired");
    // The same session that was just refused for the user's data is accepted here.
    Reply set = fresh.send("POST", "/signup/set_password",
                           json{{"password", preparedPassword("pw-123456")}}, withSession);
    ASSERT_EQ(set.code(), "OperationSuccess") << set.body;
    EXPECT_EQ(fresh.signIn(name, "pw-123456").code(), "OperationSuccess");
    EXPECT_EQ(
        client.sendUnsigned("POST", "/email_validity_checks", {{"email", name}}).body["exist"],
        true);
    // The code was used up.
    EXPECT_EQ(
        client.sendUnsigned("POST", "/signup/verify", {{"username", name}, {"code", code}}).code(),
        "UserExists");
}

TEST_F(AccountTest, CodeLoginAndPasswordReset) {
    ASSERT_EQ(client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", kUser}}).code(),
              "OperationSuccess");
    Reply r = client.sendUnsigned(
        "POST", "/code_login",
        {{"username", kUser}, {"kickout", "off"}, {"code", server.lastVerificationCode(kUser)}});
    ASSERT_EQ(r.code(), "OperationSuccess");

    // The reset asks for a code of its own instead of reusing the one spent on the code login.
    client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", kUser}});
    Reply verify =
        client.sendUnsigned("POST", "/password_modification/verify",
                            {{"username", kUser}, {"code", server.lastVerificationCode(kUser)}});
    ASSERT_EQ(verify.code(), "OperationSuccess");
    Signing withSession;
    withSession.sessionId = verify.body["session_id"].get<std::string>();
    // The request carries the session from the verification, given through withSession, rather
    // than relying on the client's own.
    EXPECT_EQ(client
                  .send("PUT", "/password_modification/set_password",
                        json{{"password", preparedPassword("new-pw")}}, withSession)
                  .code(),
              "OperationSuccess");
    // Both directions are checked: the old password must stop working and the new one must work.
    EXPECT_EQ(client.signIn(kUser, kPassword).code(), "PasswordError");
    EXPECT_EQ(client.signIn(kUser, "new-pw").code(), "OperationSuccess");
}

TEST_F(AccountTest, NicknameAndUserInformation) {
    EXPECT_EQ(client.send("PUT", "/nickname", json{{"nickname", "Alicia"}}).code(),
              "OperationSuccess");
    Reply user = client.send("GET", "/user");
    EXPECT_EQ(user.body["nickname"], "Alicia");
    EXPECT_EQ(user.body["session_id"], client.sessionId);
    // A number in place of text is refused, and the next request shows that the earlier nickname
    // was kept.
    EXPECT_EQ(client.send("PUT", "/nickname", json{{"nickname", 7}}).code(), "ParamsError");
    EXPECT_EQ(client.send("GET", "/user").body["nickname"], "Alicia");
}

TEST_F(AccountTest, VersionAndStoreLookup) {
    // This client does not sign in, so both routes must answer without a session.
    NotesTestClient anyone(server);
    Reply version = anyone.send("GET", "/client_version?platform=macOS&version=1.0");
    EXPECT_EQ(version.code(), "OperationSuccess");
    EXPECT_EQ(version.body["force"], "off");
    Reply lookup = anyone.send("POST", "/lookup?id=123");
    // Unlike the other replies, this one has no code field; its content is found under results.
    EXPECT_FALSE(lookup.body.contains("code"));
    EXPECT_EQ(lookup.body["results"][0]["version"], "1.0");
}

} // namespace
} // namespace qx::server::test
