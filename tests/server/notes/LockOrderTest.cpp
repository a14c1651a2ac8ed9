// The lock's precondition: a lock request carrying "privacy_at" older than the time of the
// note's lock refuses with "UpdateConflict" when it holds the other lock, and writes nothing;
// one holding the same lock is written and the later time stays; a request without the key
// writes as before.
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class LockOrderTest : public NotesServerFixture {
protected:
    // A note of each kind, locked at 200.
    std::string newNote(const std::string& path) {
        Reply note = client.send("POST", path, json{{"title", "t"}, {"privacy", "off"}});
        EXPECT_EQ(note.code(), "OperationSuccess");
        const std::string id = note.body["note_id"];
        EXPECT_EQ(lock(path, id, json{{"privacy", "on"}, {"privacy_at", 200}}).code(),
                  "OperationSuccess");
        return id;
    }
    Reply lock(const std::string& path, const std::string& id, json body) {
        body["note_id"] = id;
        return client.send("PUT", path + "/privacy?note_id=" + id, body);
    }
    json held(const std::string& path, const std::string& id) {
        return client.send("GET", path + "?note_id=" + id).body["note"];
    }
};

TEST_F(LockOrderTest, AnOlderOtherLockIsRefusedALaterOneOrTheSameIsWritten) {
    for (const std::string path : {"/common_note", "/upgrade/todo_note", "/timeline_note"}) {
        SCOPED_TRACE(path);
        const std::string id = newNote(path);
        Reply older = lock(path, id, json{{"privacy", "off"}, {"privacy_at", 100}});
        EXPECT_EQ(older.code(), "UpdateConflict");
        EXPECT_FALSE(older.body.value("msg", "").empty());
        EXPECT_EQ(held(path, id).value("privacy", ""), "on");
        EXPECT_EQ(held(path, id).value("privacy_at", 0), 200);

        // The same lock from an older decision is written; the later time stays.
        EXPECT_EQ(lock(path, id, json{{"privacy", "on"}, {"privacy_at", 150}}).code(),
                  "OperationSuccess");
        EXPECT_EQ(held(path, id).value("privacy_at", 0), 200);

        // A later decision passes, and its time is the note's.
        EXPECT_EQ(lock(path, id, json{{"privacy", "off"}, {"privacy_at", 300}}).code(),
                  "OperationSuccess");
        EXPECT_EQ(held(path, id).value("privacy", ""), "off");
        EXPECT_EQ(held(path, id).value("privacy_at", 0), 300);

        // Without the key: written as before, the time left as held.
        EXPECT_EQ(lock(path, id, json{{"privacy", "on"}}).code(), "OperationSuccess");
        EXPECT_EQ(held(path, id).value("privacy", ""), "on");
        EXPECT_EQ(held(path, id).value("privacy_at", 0), 300);
    }
}

} // namespace
} // namespace qx::server::test
