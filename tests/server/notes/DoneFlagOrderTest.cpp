// The done flag's precondition: an item update or a done flag request carrying
// "done_change_at" older than the time of the item's flag refuses with "UpdateConflict" when it
// holds another flag, and writes nothing; one holding the same flag is written and the later
// time stays; a request without the key writes as before.
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class DoneFlagOrderTest : public NotesServerFixture {
protected:
    void SetUp() override {
        NotesServerFixture::SetUp();
        Reply note = client.send("POST", "/upgrade/todo_note", json{{"title", "t"}});
        ASSERT_EQ(note.code(), "OperationSuccess");
        noteId = note.body["note_id"];
    }
    // A new item, its flag changed at 200 (given up).
    void newItem() {
        Reply item = client.send("POST", "/upgrade/todo_chunk",
                                 json{{"note_id", noteId},
                                      {"content", "base"},
                                      {"done", "off"},
                                      {"closed", "on"},
                                      {"done_change_at", 200}});
        ASSERT_EQ(item.code(), "OperationSuccess");
        chunkId = item.body["chunk_id"];
    }
    // The whole item ("") or only its flag ("/done").
    Reply write(const std::string& path, const json& body) {
        return client.send("PUT", "/upgrade/todo_chunk" + path + "?chunk_id=" + chunkId, body);
    }
    json held() {
        return client.send("GET", "/upgrade/todo_chunk?chunk_id=" + chunkId).body["chunk"];
    }
    std::string noteId, chunkId;
};

TEST_F(DoneFlagOrderTest, AnOlderOtherFlagIsRefusedAndWritesNothing) {
    for (const std::string path : {"", "/done"}) {
        SCOPED_TRACE(path);
        newItem();
        Reply older = write(
            path,
            json{{"done", "on"}, {"closed", "off"}, {"content", "older"}, {"done_change_at", 100}});
        EXPECT_EQ(older.code(), "UpdateConflict");
        EXPECT_FALSE(older.body.value("msg", "").empty());
        EXPECT_EQ(held().value("closed", ""), "on");
        EXPECT_EQ(held().value("content", ""), "base");
        EXPECT_EQ(held().value("done_change_at", 0), 200);

        // A later change passes, and its time is the item's.
        ASSERT_EQ(
            write(path, json{{"done", "on"}, {"closed", "off"}, {"done_change_at", 300}}).code(),
            "OperationSuccess");
        EXPECT_EQ(held().value("done", ""), "on");
        EXPECT_EQ(held().value("closed", ""), "off");
        EXPECT_EQ(held().value("done_change_at", 0), 300);
    }
}

TEST_F(DoneFlagOrderTest, AnOlderSameFlagIsWrittenAndTheLaterTimeStays) {
    newItem();
    // A text edit from a device that holds the flag with an older time (0: unknown).
    for (std::int64_t at : {0, 150}) {
        ASSERT_EQ(write("", json{{"done", "off"},
                                 {"closed", "on"},
                                 {"content", "edit " + std::to_string(at)},
                                 {"done_change_at", at}})
                      .code(),
                  "OperationSuccess");
        EXPECT_EQ(held().value("content", ""), "edit " + std::to_string(at));
        EXPECT_EQ(held().value("done_change_at", 0), 200);
    }
}

TEST_F(DoneFlagOrderTest, WithoutTheKeyTheLastWriteWinsAsBefore) {
    newItem();
    ASSERT_EQ(write("", json{{"done", "on"}, {"closed", "off"}}).code(), "OperationSuccess");
    EXPECT_EQ(held().value("done", ""), "on");
    ASSERT_EQ(write("/done", json{{"done", "off"}, {"closed", "off"}}).code(), "OperationSuccess");
    EXPECT_EQ(held().value("done", ""), "off");
    EXPECT_EQ(held().value("done_change_at", 0), 200);
    EXPECT_EQ(write("", json{{"done", "on"}, {"done_change_at", "12"}}).code(), "ParamsError");
}

} // namespace
} // namespace qx::server::test
