// Every request that stores the server's copy of a note or item (one note, one item, the items
// of a note, back to private) leaves a row holding unpushed work as it is, as a pull does: an
// item whose words both devices changed is told apart by its update's answer.
#include "SyncRulesFixture.h"

#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using NotePtr = QXTodoRequestModel::NotePtr;
using ItemPtr = QXTodoRequestModel::ItemPtr;

class ServerCopies : public SyncRulesTest {
protected:
    void SetUp() override {
        SyncRulesTest::SetUp();
        note = std::make_shared<QXTodoModel>();
        note->title = "mine";
        note->privacy = "off";
        note->top = "off";
        ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note).get<0>());
        for (const char* text : {"first", "second"}) {
            auto item = std::make_shared<QXTodoChunksModel>();
            item->note_id = note->note_id;
            item->setContent(contentWith(text));
            ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, item).get<0>());
            items.push_back(item);
        }
    }
    // Another device changes the note and both items on the server.
    void changeOnServer() {
        seed("todo_note", {{{"note_id", note->note_id}, {"title", "theirs"}}});
        for (const auto& item : items)
            seed("todo_chunk", {{{"note_id", note->note_id},
                                 {"chunk_id", item->chunk_id},
                                 {"content", contentWith("their words")}}});
    }
    // This device edits the note's title and the first item without reaching the server.
    void editOffline() {
        auto row = storedTodo();
        row->title = "unpushed title";
        row->isUpdate = 1;
        ASSERT_TRUE(row->updateToDB());
        items[0]->setContent(contentWith("unpushed words"));
        items[0]->isUpdate = 1;
        ASSERT_TRUE(items[0]->updateToDB());
    }
    NotePtr storedTodo() const {
        return QXTodoModel::searchSingleWithWhere(
            DBWhere("note_id = ?", {qx::Value(note->note_id)}));
    }
    static std::string storedText(const ItemPtr& item) {
        auto row = QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(item->chunk_id)}));
        return row ? row->content_text : "(none)";
    }
    // The rows of the item table holding this text, other than the given items.
    std::vector<ItemPtr> otherRowsWith(const std::string& text) const {
        std::vector<ItemPtr> rows;
        for (auto& row : QXTodoChunksModel::searchWithWhere({}))
            if (row->content_text == text && row->chunk_id != items[0]->chunk_id &&
                row->chunk_id != items[1]->chunk_id)
                rows.push_back(row);
        return rows;
    }
    // The note keeps its unpushed title and the item both devices changed its unpushed words
    // (only the server tells, by refusing its update as stale, that the copy is another
    // device's); the clean item takes the server's words.
    void expectLocalWorkKept() {
        auto row = storedTodo();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, "unpushed title");
        EXPECT_EQ(row->isUpdate, 1);
        EXPECT_EQ(storedText(items[0]), "unpushed words");
        EXPECT_EQ(storedText(items[1]), "their words"); // clean: the server's copy
        EXPECT_TRUE(otherRowsWith("unpushed words").empty());
    }

    NotePtr note;
    std::vector<ItemPtr> items;
};

TEST_F(ServerCopies, OneNoteReplacesOnlyACleanRow) {
    changeOnServer();
    auto clean = runOnce(QXTodoRequestModel::loadTodoNote_id, note->note_id);
    ASSERT_TRUE(clean.get<0>());
    EXPECT_EQ(storedTodo()->title, "theirs");

    seed("todo_note", {{{"note_id", note->note_id}, {"title", "theirs again"}}});
    auto row = storedTodo();
    row->title = "unpushed title";
    row->isUpdate = 1;
    ASSERT_TRUE(row->updateToDB());
    auto pending = runOnce(QXTodoRequestModel::loadTodoNote_id, note->note_id);
    ASSERT_TRUE(pending.get<0>());
    EXPECT_EQ(storedTodo()->title, "unpushed title");
    EXPECT_EQ(storedTodo()->isUpdate, 1);
    // The caller is shown what is stored.
    EXPECT_EQ(pending.get<1>()->title, "unpushed title");
}

TEST_F(ServerCopies, OneItemAndTheItemsOfANoteKeepUnpushedEdits) {
    changeOnServer();
    editOffline();
    // The item both devices changed keeps its unpushed words, and the caller is shown them.
    auto one = runOnce(QXTodoRequestModel::loadTodoChunkChunk_id, items[0]->chunk_id);
    ASSERT_TRUE(one.get<0>());
    EXPECT_EQ(one.get<1>()->content_text, "unpushed words");
    EXPECT_EQ(storedText(items[0]), "unpushed words");

    auto all = runOnce(QXTodoRequestModel::loadTodoChunksNote_id, note->note_id);
    ASSERT_TRUE(all.get<0>());
    EXPECT_EQ(storedText(items[1]), "their words");
    EXPECT_TRUE(otherRowsWith("unpushed words").empty());

    // The push's update is refused as stale: the server's words in the item, this device's in
    // one new item.
    ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    EXPECT_EQ(storedText(items[0]), "their words");
    EXPECT_EQ(otherRowsWith("unpushed words").size(), 1u);
}

TEST_F(ServerCopies, BackToPrivateTakesTheTeamChangeAndKeepsUnpushedEdits) {
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoTeamUpdateTodoModel, note).get<0>());
    ASSERT_FALSE(storedTodo()->team_id.empty());
    changeOnServer();
    editOffline();

    auto back = runOnce(QXTodoRequestModel::loadTodoNotTeamUpdateTodoModel, note);
    ASSERT_TRUE(back.get<0>());
    expectLocalWorkKept();
    EXPECT_EQ(storedTodo()->team_id, "");
    EXPECT_EQ(back.get<2>()->title, "unpushed title");

    // The kept edits go out with the next push.
    ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock));
    ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    EXPECT_EQ(serverRecord("todo_note", note->note_id)["title"], "unpushed title");
    EXPECT_EQ(serverRecord("todo_chunk", items[0]->chunk_id)["content"],
              contentWith("their words"));
    auto copies = otherRowsWith("unpushed words");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->isLocal, 0);
    EXPECT_EQ(serverRecord("todo_chunk", copies[0]->chunk_id)["content"],
              contentWith("unpushed words"));
}

TEST_F(ServerCopies, BackToPrivateOfACleanTimelineNoteStoresTheServersCopy) {
    auto timeline = std::make_shared<QXTimelineModel>();
    timeline->title = "journey";
    timeline->privacy = "off";
    timeline->top = "off";
    ASSERT_TRUE(
        runOnce(QXTimelineRequestModel::loadTimelineCreateTimelineModel, timeline).get<0>());
    ASSERT_TRUE(
        runOnce(QXTimelineRequestModel::loadTimelineTeamUpdateTimelineModel, timeline).get<0>());
    seed("timeline_note", {{{"note_id", timeline->note_id}, {"title", "renamed elsewhere"}}});

    auto back = runOnce(QXTimelineRequestModel::loadTimelineNotTeamUpdateTimelineModel, timeline);
    ASSERT_TRUE(back.get<0>());
    auto row = QXTimelineModel::searchSingleWithWhere(
        DBWhere("note_id = ?", {qx::Value(timeline->note_id)}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "renamed elsewhere");
    EXPECT_EQ(row->team_id, "");
    EXPECT_EQ(row->isUpdate, 0);
}

} // namespace
