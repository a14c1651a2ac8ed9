// The note's full update precondition, for the three note kinds: an update made from an older
// version than another device's last body write (a full update, a title, text or theme of its
// own, a seeded record) is refused with "UpdateConflict" and writes nothing; one made from the
// version the server holds, one without "base_update_at", and one after a lock, a pin, another
// device's update holding the body as held or the device's own earlier update pass.
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class NoteUpdateConflictTest : public NotesServerFixture {
protected:
    void SetUp() override {
        NotesServerFixture::SetUp();
        ASSERT_EQ(other.signIn(kUser, kPassword).code(), "OperationSuccess");
    }
    struct Kind {
        std::string path, type;
    };
    static std::vector<Kind> kinds() {
        return {{"/common_note", "common_note"},
                {"/upgrade/todo_note", "todo_note"},
                {"/timeline_note", "timeline_note"}};
    }
    // A note of the kind: its id and its create's stamp.
    std::pair<std::string, std::int64_t> make(const Kind& kind) {
        Reply note = client.send("POST", kind.path, json{{"title", "base"}});
        EXPECT_EQ(note.code(), "OperationSuccess");
        Reply held = client.send("GET", kind.path + "?note_id=" + note.body.value("note_id", ""));
        return {note.body.value("note_id", ""), held.body["note"].value("update_at", 0LL)};
    }
    Reply update(const Kind& kind, const std::string& id, const json& body,
                 NotesTestClient* from = nullptr, const std::string& field = "") {
        return (from ? *from : client)
            .send("PUT", kind.path + (field.empty() ? "" : "/" + field) + "?note_id=" + id, body);
    }
    std::string title(const Kind& kind, const std::string& id) {
        return client.send("GET", kind.path + "?note_id=" + id).body["note"].value("title", "");
    }
    NotesTestClient other{server, "device-b"};
};

TEST_F(NoteUpdateConflictTest, AnUpdateFromAnOlderVersionIsRefusedAndWritesNothing) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.type);
        const auto [id, created] = make(kind);
        Reply theirs =
            update(kind, id, json{{"title", "theirs"}, {"base_update_at", created}}, &other);
        ASSERT_EQ(theirs.code(), "OperationSuccess");
        const std::int64_t stamp = theirs.body["update_at"];

        Reply mine = update(kind, id, json{{"title", "mine"}, {"base_update_at", created}});
        EXPECT_EQ(mine.code(), "UpdateConflict");
        EXPECT_FALSE(mine.body.value("msg", "").empty());
        EXPECT_EQ(title(kind, id), "theirs");

        // From the version it holds now, the update passes.
        EXPECT_EQ(update(kind, id, json{{"title", "mine"}, {"base_update_at", stamp}}).code(),
                  "OperationSuccess");
        EXPECT_EQ(title(kind, id), "mine");
        // A title of its own is a body write too.
        ASSERT_EQ(update(kind, id, json{{"title", "renamed"}}, &other, "title").code(),
                  "OperationSuccess");
        EXPECT_EQ(update(kind, id, json{{"title", "late"}, {"base_update_at", stamp}}).code(),
                  "UpdateConflict");
    }
}

TEST_F(NoteUpdateConflictTest, WithoutTheStampTheLastWriteWins) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.type);
        const auto [id, created] = make(kind);
        ASSERT_EQ(update(kind, id, json{{"title", "theirs"}}, &other).code(), "OperationSuccess");
        EXPECT_EQ(update(kind, id, json{{"title", "mine"}}).code(), "OperationSuccess");
        EXPECT_EQ(title(kind, id), "mine");
        EXPECT_EQ(update(kind, id, json{{"title", "x"}, {"base_update_at", "12"}}).code(),
                  "ParamsError");
    }
}

TEST_F(NoteUpdateConflictTest, LocksPinsOwnWritesAndSeedsCountAsTheyShould) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.type);
        const auto [id, created] = make(kind);
        // Another device's lock and pin restamp the note but write no body.
        ASSERT_EQ(
            update(kind, id, json{{"privacy", "on"}, {"privacy_at", 5}}, &other, "privacy").code(),
            "OperationSuccess");
        ASSERT_EQ(update(kind, id, json{{"top", "on"}, {"top_at", 5}}, &other, "top").code(),
                  "OperationSuccess");
        // Its full update holding the title as held (a pin sent whole) writes no body either.
        ASSERT_EQ(update(kind, id, json{{"title", "base"}, {"top", "off"}}, &other).code(),
                  "OperationSuccess");
        Reply mine = update(kind, id, json{{"title", "mine"}, {"base_update_at", created}});
        ASSERT_EQ(mine.code(), "OperationSuccess");
        // Two saves of this device from one version: the second is written on top of the first.
        Reply newer = update(kind, id, json{{"title", "newer"}, {"base_update_at", created}});
        ASSERT_EQ(newer.code(), "OperationSuccess");
        EXPECT_EQ(title(kind, id), "newer");
        // Another client's write, seeded, refuses an update from before it.
        ASSERT_EQ(
            server.seed(kind.type, userId, json::array({{{"note_id", id}, {"title", "seeded"}}})),
            1);
        EXPECT_EQ(
            update(kind, id, json{{"title", "late"}, {"base_update_at", newer.body["update_at"]}})
                .code(),
            "UpdateConflict");
        EXPECT_EQ(title(kind, id), "seeded");
    }
}

} // namespace
} // namespace qx::server::test
