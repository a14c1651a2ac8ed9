/*
 * Drives team sharing over HTTP with two signed-in users on one server: the fixture's client owns
 * the notes, and a second account joins them with the code read from /team_code. Each test creates
 * a note, turns it into a team, joins it, then ends or narrows the sharing and checks what the
 * member is still shown. A note that was taken away is not simply missing from the member's next
 * pull: it comes back with a positive delete_at. Where a pull must show one change, its update_at
 * is read from the server's clock before that change is made.
 */
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class TeamTest : public NotesServerFixture {
protected:
    // The account has to exist before the sign-in. A failed ASSERT in SetUp makes googletest skip
    // the test body, so no test goes on with a member who is not signed in.
    void SetUp() override {
        NotesServerFixture::SetUp();
        memberId = server.createAccount("bob@example.com", "pw-bob", "Bob");
        ASSERT_EQ(member.signIn("bob@example.com", "pw-bob").code(), "OperationSuccess");
    }
    // Members are built before SetUp runs, so this client exists first and gets its session only
    // from the signIn above.
    NotesTestClient member{server, "device-bob"};
    std::string memberId;
};

// Follows one membership from start to end. The steps build on each other: the item counts near
// the end include what the member adds in the middle.
TEST_F(TeamTest, MemberJoinsSeesTheNoteWithItsRoleAndQuits) {
    Reply note =
        client.send("POST", "/upgrade/todo_note", json{{"title", "shopping"}, {"privacy", "on"}});
    const std::string noteId = note.body["note_id"];
    client.send("POST", "/upgrade/todo_chunk", json{{"note_id", noteId}, {"content", "milk"}});
    Reply team =
        client.send("PUT", "/upgrade/todo_note/team?note_id=" + noteId, json{{"note_id", noteId}});
    ASSERT_EQ(team.code(), "OperationSuccess") << team.body;
    const std::string teamId = team.body["team_id"];
    const std::string code = client.send("GET", "/team_code?team_id=" + teamId).body["team_code"];
    ASSERT_FALSE(code.empty());

    // The member's watermark is past the note's creation: joining makes it new to them.
    Reply before = member.send("GET", "/upgrade/todo_notes?update_at=0");
    // Nothing is visible before joining, so the one note in the later pull can only have come from
    // the join.
    EXPECT_EQ(before.body["notes"].size(), 0u);
    const std::int64_t joinedFrom = server.nowMicroseconds();
    // A wrong code is answered with an error and does not stop the right code from working
    // straight after it.
    EXPECT_EQ(member.send("POST", "/upgrade/join_team", json{{"team_code", "nonsense"}}).code(),
              "TeamCodeInvalid");
    Reply joined = member.send("POST", "/upgrade/join_team", json{{"team_code", code}});
    ASSERT_EQ(joined.code(), "OperationSuccess");
    // The reply carries the note and its items as the member sees them.
    EXPECT_EQ(joined.body["team_type"], "todo_note");
    EXPECT_EQ(joined.body["note"]["note_id"], noteId);
    EXPECT_EQ(joined.body["note"]["team_role"], "team_member");
    EXPECT_EQ(joined.body["chunks"].size(), 1u);
    Reply seen = member.send("GET", "/upgrade/todo_notes?update_at=" + std::to_string(joinedFrom));
    ASSERT_EQ(seen.body["notes"].size(), 1u);
    EXPECT_EQ(seen.body["notes"][0]["team_role"], "team_member");
    EXPECT_EQ(seen.body["notes"][0]["team_id"], teamId);
    // The creator made this note with privacy on, yet the member's view of it says off.
    EXPECT_EQ(seen.body["notes"][0]["privacy"], "off");
    // The item "milk" is older than joinedFrom as well, so it arrives here only if joining makes
    // the items new to the member, not just the note.
    EXPECT_EQ(member.send("GET", "/upgrade/todo_chunks?update_at=" + std::to_string(joinedFrom))
                  .body["chunks"]
                  .size(),
              1u);
    // The role is compared letter for letter, so the spelling "team_creater" is part of what
    // clients receive.
    EXPECT_EQ(client.send("GET", "/upgrade/todo_note?note_id=" + noteId).body["note"]["team_role"],
              "team_creater");

    // A member adds items and edits, but neither renames nor deletes the note.
    EXPECT_EQ(
        member.send("POST", "/upgrade/todo_chunk", json{{"note_id", noteId}, {"content", "eggs"}})
            .code(),
        "OperationSuccess");
    EXPECT_EQ(member
                  .send("PUT", "/upgrade/todo_note/title?note_id=" + noteId,
                        json{{"note_id", noteId}, {"title", "x"}})
                  .code(),
              "PermissionDenied");
    EXPECT_EQ(member.send("DELETE", "/upgrade/todo_note?note_id=" + noteId).code(),
              "PermissionDenied");
    // Two items: "milk" from the creator and "eggs" from the member. The creator reads them, which
    // shows that the member's item went into the shared note and not into a copy.
    EXPECT_EQ(
        client.send("GET", "/upgrade/todo_note/chunks?note_id=" + noteId).body["chunks"].size(),
        2u);

    // Resetting the code retires the old one.
    const std::string newCode =
        client.send("POST", "/reset_team_code?team_id=" + teamId).body["team_code"];
    EXPECT_NE(newCode, code);
    EXPECT_EQ(member.send("POST", "/reset_team_code?team_id=" + teamId).code(), "PermissionDenied");

    // The creator cannot leave their own team; the same request from the member succeeds just
    // below.
    EXPECT_EQ(client.send("POST", "/quit_team", json{{"team_id", teamId}}).code(),
              "PermissionDenied");
    const std::int64_t quitFrom = server.nowMicroseconds();
    ASSERT_EQ(member.send("POST", "/quit_team", json{{"team_id", teamId}}).code(),
              "OperationSuccess");
    // The member's next pull removes their copies.
    Reply gone = member.send("GET", "/upgrade/todo_notes?update_at=" + std::to_string(quitFrom));
    ASSERT_EQ(gone.body["notes"].size(), 1u);
    // A positive delete_at marks the note as deleted for this member only; the creator has not
    // deleted it.
    EXPECT_GT(gone.body["notes"][0]["delete_at"], 0);
    EXPECT_EQ(gone.body["notes"][0]["team_role"], "");
    Reply goneItems =
        member.send("GET", "/upgrade/todo_chunks?update_at=" + std::to_string(quitFrom));
    // Both items come back in this pull, including "eggs", which the member wrote: authorship does
    // not keep an item with someone who has left.
    EXPECT_EQ(goneItems.body["chunks"].size(), 2u);
    // Asked for directly, the note and the team answer as not found rather than as forbidden.
    EXPECT_EQ(member.send("GET", "/upgrade/todo_note?note_id=" + noteId).code(), "NoteNotFound");
    EXPECT_EQ(member.send("GET", "/team_code?team_id=" + teamId).code(), "TeamNotFound");
}

// The creator ends the team while keeping the note, then forms a team on the same note once more.
TEST_F(TeamTest, NonTeamAnswersTheNoteAndItsItems) {
    Reply note = client.send("POST", "/timeline_note", json{{"title", "trip"}});
    const std::string noteId = note.body["note_id"];
    client.send("POST", "/timeline_chunk", json{{"note_id", noteId}, {"content", "day"}});
    const std::string teamId =
        client.send("PUT", "/timeline_note/team?note_id=" + noteId, json{{"note_id", noteId}})
            .body["team_id"];
    const std::string code = client.send("GET", "/team_code?team_id=" + teamId).body["team_code"];
    ASSERT_EQ(member.send("POST", "/upgrade/join_team", json{{"team_code", code}}).code(),
              "OperationSuccess");
    // The member's attempt comes first, while the team still exists, so the refusal is about their
    // role and not about a missing team.
    EXPECT_EQ(
        member.send("PUT", "/timeline_note/nonteam?note_id=" + noteId, json{{"note_id", noteId}})
            .code(),
        "PermissionDenied");
    Reply back =
        client.send("PUT", "/timeline_note/nonteam?note_id=" + noteId, json{{"note_id", noteId}});
    ASSERT_EQ(back.code(), "OperationSuccess");
    // An empty team_id is how a note without a team is reported; its item stays with the creator.
    EXPECT_EQ(back.body["note"]["team_id"], "");
    EXPECT_EQ(back.body["chunks"].size(), 1u);
    EXPECT_EQ(member.send("GET", "/timeline_note?note_id=" + noteId).code(), "NoteNotFound");
    // Even a pull from 0 lists the removed note, unlike the pull before joining in the first test,
    // which was empty.
    Reply pulled = member.send("GET", "/timeline_notes?update_at=0");
    ASSERT_EQ(pulled.body["notes"].size(), 1u);
    EXPECT_GT(pulled.body["notes"][0]["delete_at"], 0);
    // Teamed again and rejoined: the member sees it again.
    const std::string again =
        client.send("PUT", "/timeline_note/team?note_id=" + noteId, json{{"note_id", noteId}})
            .body["team_id"];
    // The code is asked for with the id from the second reply, so the test does not depend on the
    // old team id or code coming back into use.
    const std::string code2 = client.send("GET", "/team_code?team_id=" + again).body["team_code"];
    ASSERT_EQ(member.send("POST", "/upgrade/join_team", json{{"team_code", code2}}).code(),
              "OperationSuccess");
    // A direct read, so a deletion mark left over from the first membership would show up here.
    Reply seen = member.send("GET", "/timeline_note?note_id=" + noteId);
    EXPECT_EQ(seen.body["note"]["team_role"], "team_member") << seen.body;
}

TEST_F(TeamTest, CreatorsDeleteReachesTheMembers) {
    const std::string noteId = createNote("team");
    const std::string teamId =
        client.send("PUT", "/common_note/team?note_id=" + noteId, json{{"note_id", noteId}})
            .body["team_id"];
    const std::string code = client.send("GET", "/team_code?team_id=" + teamId).body["team_code"];
    ASSERT_EQ(member.send("POST", "/upgrade/join_team", json{{"team_code", code}}).code(),
              "OperationSuccess");
    // Read after the join and before the delete, so the pull below has to carry the delete itself.
    const std::int64_t from = server.nowMicroseconds();
    ASSERT_EQ(client.send("DELETE", "/common_note?note_id=" + noteId).code(), "OperationSuccess");
    Reply pulled = member.send("GET", "/common_notes?update_at=" + std::to_string(from));
    ASSERT_EQ(pulled.body["notes"].size(), 1u);
    EXPECT_GT(pulled.body["notes"][0]["delete_at"], 0);
}

} // namespace
} // namespace qx::server::test
