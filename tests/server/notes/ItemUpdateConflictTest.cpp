// The item update's precondition: an update edited from an older version than the item's last
// whole-item update is refused with "UpdateConflict" and writes nothing; one edited from the
// current version, or one without "base_update_at" (a client that does not send it), passes.
// Single-field edits are no whole-item update: a device that has not pulled a pin's stamp is
// not refused for it; nor is a device's own earlier update (two saves of it in flight at once);
// nor is another device's whole update that leaves the text and reminder as held (a tick sent
// with the text it pulled).
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class ItemUpdateConflictTest : public NotesServerFixture {
protected:
    void SetUp() override {
        NotesServerFixture::SetUp();
        Reply note = client.send("POST", "/upgrade/todo_note", json{{"title", "t"}});
        ASSERT_EQ(note.code(), "OperationSuccess");
        Reply item = client.send("POST", "/upgrade/todo_chunk",
                                 json{{"note_id", note.body["note_id"]}, {"content", "base"}});
        ASSERT_EQ(item.code(), "OperationSuccess");
        chunkId = item.body["chunk_id"];
        created = item.body["update_at"];
        ASSERT_EQ(other.signIn(kUser, kPassword).code(), "OperationSuccess");
    }
    // An update from this test's device, or from the other one.
    Reply update(const json& body, NotesTestClient* from = nullptr) {
        return (from ? *from : client).send("PUT", "/upgrade/todo_chunk?chunk_id=" + chunkId, body);
    }
    NotesTestClient other{server, "device-b"};
    std::string content() {
        return client.send("GET", "/upgrade/todo_chunk?chunk_id=" + chunkId)
            .body["chunk"]
            .value("content", "");
    }
    std::string chunkId;
    std::int64_t created = 0;
};

TEST_F(ItemUpdateConflictTest, AnUpdateFromAnOlderVersionIsRefusedAndWritesNothing) {
    Reply theirs = update(json{{"content", "theirs"}, {"base_update_at", created}}, &other);
    ASSERT_EQ(theirs.code(), "OperationSuccess");
    const std::int64_t stamp = theirs.body["update_at"];

    Reply mine = update(json{{"content", "mine"}, {"base_update_at", created}});
    EXPECT_EQ(mine.code(), "UpdateConflict");
    EXPECT_FALSE(mine.body.value("msg", "").empty());
    EXPECT_EQ(content(), "theirs");

    // From the version it holds now, the update passes.
    EXPECT_EQ(update(json{{"content", "mine"}, {"base_update_at", stamp}}).code(),
              "OperationSuccess");
    EXPECT_EQ(content(), "mine");
}

TEST_F(ItemUpdateConflictTest, WithoutTheStampTheLastWriteWins) {
    ASSERT_EQ(update(json{{"content", "theirs"}}, &other).code(), "OperationSuccess");
    EXPECT_EQ(update(json{{"content", "mine"}}).code(), "OperationSuccess");
    EXPECT_EQ(content(), "mine");
    EXPECT_EQ(update(json{{"content", "x"}, {"base_update_at", "12"}}).code(), "ParamsError");
}

TEST_F(ItemUpdateConflictTest, SingleFieldEditsAndSeedsCountAsTheyShould) {
    // A pin restamps the item but writes no text: an update from before it passes.
    ASSERT_EQ(client
                  .send("PUT", "/upgrade/todo_chunk/top?chunk_id=" + chunkId,
                        json{{"top", "on"}, {"top_at", 5}})
                  .code(),
              "OperationSuccess");
    Reply mine = update(json{{"content", "mine"}, {"base_update_at", created}});
    ASSERT_EQ(mine.code(), "OperationSuccess");
    EXPECT_EQ(content(), "mine");
    // Two saves of this device from one version: the second is written on top of the first.
    ASSERT_EQ(update(json{{"content", "older"}, {"base_update_at", created}}).code(),
              "OperationSuccess");
    Reply newer = update(json{{"content", "newer"}, {"base_update_at", created}});
    ASSERT_EQ(newer.code(), "OperationSuccess");
    mine = newer;
    // Another client's whole write, seeded, refuses an update from before it.
    ASSERT_EQ(server.seed("todo_chunk", userId,
                          json::array({{{"chunk_id", chunkId},
                                        {"note_id",
                                         server.record("todo_chunk", userId, chunkId)["note_id"]},
                                        {"content", "seeded"}}})),
              1);
    EXPECT_EQ(update(json{{"content", "late"}, {"base_update_at", mine.body["update_at"]}}).code(),
              "UpdateConflict");
}

TEST_F(ItemUpdateConflictTest, AnotherDevicesUpdateThatLeavesTheWritingAsHeldRefusesNothing) {
    // This device saved; its answer was lost, so its next save still starts from `created`.
    Reply first = update(json{{"content", "mine 1"}, {"base_update_at", created}});
    ASSERT_EQ(first.code(), "OperationSuccess");
    // The other device pulled that and ticks the item: sent whole, the text as held.
    Reply tick = update(json{{"content", "mine 1"},
                             {"done", "on"},
                             {"notify_sms", "off"},
                             {"notify_year", 0},
                             {"base_update_at", first.body["update_at"]}},
                        &other);
    ASSERT_EQ(tick.code(), "OperationSuccess");
    EXPECT_EQ(update(json{{"content", "mine 2"}, {"base_update_at", created}}).code(),
              "OperationSuccess");
    EXPECT_EQ(content(), "mine 2");

    // A write of the text by the other device still refuses an update from before it.
    Reply theirs = update(
        json{{"content", "theirs"}, {"done", "on"}, {"base_update_at", tick.body["update_at"]}},
        &other);
    ASSERT_EQ(theirs.code(), "UpdateConflict"); // it started before "mine 2"
    ASSERT_EQ(update(json{{"notify_hour", 9}, {"base_update_at", created}}, &other).code(),
              "UpdateConflict");
    Reply now = client.send("GET", "/upgrade/todo_chunk?chunk_id=" + chunkId);
    ASSERT_EQ(
        update(json{{"content", "theirs"}, {"base_update_at", now.body["chunk"]["update_at"]}},
               &other)
            .code(),
        "OperationSuccess");
    EXPECT_EQ(update(json{{"content", "mine 3"}, {"base_update_at", created}}).code(),
              "UpdateConflict");
    EXPECT_EQ(content(), "theirs");
}

} // namespace
} // namespace qx::server::test
