// Team codes cannot be guessed: wrong codes are limited per session (10), per account (20) and
// per client address (30, with the address's other failures); past a limit even the right code
// is refused with the sign-in limits' reply, while other sessions, accounts and addresses are
// served.
#include "NotesServerFixture.h"

#include <map>
#include <memory>
#include <string>

namespace qx::server::test {
namespace {

using nlohmann::json;

class TeamCodeLimits : public NotesServerFixture {
protected:
    void SetUp() override {
        NotesServerFixture::SetUp();
        const std::string noteId = createNote("shared");
        const std::string teamId =
            client.send("PUT", "/common_note/team?note_id=" + noteId, json{{"note_id", noteId}})
                .body["team_id"];
        code = client.send("GET", "/team_code?team_id=" + teamId).body["team_code"];
        ASSERT_EQ(code.size(), 8u);
    }
    // A session of `user` (made on first use) on its own device, from `address`.
    NotesTestClient& session(const std::string& user, const std::string& device,
                             const std::string& address = "127.0.0.1") {
        if (server.userIdForUsername(user).empty()) server.createAccount(user, "pw");
        auto& slot = sessions[user + "/" + device];
        if (!slot) {
            slot = std::make_unique<NotesTestClient>(server, device);
            slot->sourceAddress = address;
            EXPECT_EQ(slot->signIn(user, "pw").code(), "OperationSuccess") << user << device;
        }
        return *slot;
    }
    Reply join(NotesTestClient& from, const std::string& teamCode) {
        return from.send("POST", "/upgrade/join_team", json{{"team_code", teamCode}});
    }
    // Sends wrong codes until one is refused (at most `most`); answers how many were answered
    // TeamCodeInvalid before it.
    int wrongUntilRefused(NotesTestClient& from, int most) {
        for (int i = 0; i < most; ++i) {
            std::string guess = std::to_string(10'000'000 + i);
            if (guess == code) guess = std::to_string(20'000'000 + i);
            Reply r = join(from, guess);
            if (r.code() != "TeamCodeInvalid") {
                EXPECT_EQ(r.code(), "TooManyAttempts") << r.body;
                EXPECT_EQ(r.body["msg"], "尝试次数过多，请稍后再试");
                return i;
            }
        }
        return most;
    }

    std::string code;
    std::map<std::string, std::unique_ptr<NotesTestClient>> sessions;
};

TEST_F(TeamCodeLimits, TheEleventhWrongCodeOfASessionIsRefused) {
    NotesTestClient& guesser = session("bob@example.com", "bob-1");
    EXPECT_EQ(wrongUntilRefused(guesser, 30), 10);
    EXPECT_EQ(join(guesser, code).code(), "TooManyAttempts") << "the right code, too late";
    // Another user's session, and the same user's other session, are served.
    EXPECT_EQ(join(session("carol@example.com", "carol-1"), code).code(), "OperationSuccess");
    EXPECT_EQ(join(session("bob@example.com", "bob-2"), code).code(), "OperationSuccess");
    // Once the window has passed, the session guesses again.
    server.setTime(server.nowMicroseconds() + 15LL * 60 * 1'000'000 + 1);
    EXPECT_EQ(join(guesser, code == "99999999" ? "99999998" : "99999999").code(),
              "TeamCodeInvalid");
}

TEST_F(TeamCodeLimits, AnAccountsSessionsShareTwentyWrongCodes) {
    EXPECT_EQ(wrongUntilRefused(session("bob@example.com", "bob-1"), 30), 10);
    EXPECT_EQ(wrongUntilRefused(session("bob@example.com", "bob-2"), 30), 10);
    NotesTestClient& third = session("bob@example.com", "bob-3");
    EXPECT_EQ(wrongUntilRefused(third, 30), 0) << "a new session of the same account";
    EXPECT_EQ(join(third, code).code(), "TooManyAttempts");
    EXPECT_EQ(join(session("carol@example.com", "carol-1"), code).code(), "OperationSuccess");
}

TEST_F(TeamCodeLimits, AnAddressGetsThirtyWrongCodesAcrossAccounts) {
    // Four accounts signed in from one address (its failures would refuse a sign-in after).
    const std::string shared = "127.0.3.1";
    const char* users[] = {"u1@example.com", "u2@example.com", "u3@example.com", "u4@example.com"};
    for (const char* user : users)
        session(user, "d", shared);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wrongUntilRefused(session(users[i], "d"), 30), 10) << users[i];
    NotesTestClient& fourth = session(users[3], "d");
    EXPECT_EQ(wrongUntilRefused(fourth, 30), 0) << "a new account from the same address";
    EXPECT_EQ(join(fourth, code).code(), "TooManyAttempts");
    EXPECT_EQ(join(session("u5@example.com", "d", "127.0.3.2"), code).code(), "OperationSuccess");
}

} // namespace
} // namespace qx::server::test
