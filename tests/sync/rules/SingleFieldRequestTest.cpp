// The requests that change one or two fields of a note or item (pin, done, next occurrence, the
// common note's content and pin), against the notes server: what reaches the server, what is
// stored, and what stays pending when the server is out of reach.
#include "SyncRulesFixture.h"

#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using ReplyCalls = Completion<bool, const qx::Value&>;

class SingleFields : public SyncRulesTest {
protected:
    template <class Note, class Block>
    std::shared_ptr<Note> createOnline(void (*create)(std::shared_ptr<Note>, Block)) {
        auto note = std::make_shared<Note>();
        note->title = "list";
        note->theme = "theme1";
        note->privacy = "off";
        note->top = "off";
        EXPECT_TRUE(runOnce(create, note).template get<0>());
        return note;
    }
    template <class Note> static std::shared_ptr<Note> stored(const std::string& id) {
        return Note::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
    }
    QXTodoRequestModel::ItemPtr itemOnline(const std::string& noteId) {
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = noteId;
        item->setContent(contentWith("water the plants"));
        EXPECT_TRUE(runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, item).get<0>());
        return item;
    }
    static std::shared_ptr<QXTodoChunksModel> storedItem(const std::string& chunkId) {
        return QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(chunkId)}));
    }

    // The pin of a to-do or timeline note: online it reaches the server; offline it is kept,
    // pending, and the next push sends it; a pull in between does not undo it.
    template <class Note, class Create, class Top, class Push, class Pull>
    void checkPin(Create create, Top top, Push push, Pull pull, const std::string& kind,
                  const std::string& path) {
        SCOPED_TRACE(kind);
        auto note = createOnline<Note>(create);
        note->top = "on";
        note->top_at = 1234;
        EXPECT_TRUE(runOnce(top, note).template get<0>());
        EXPECT_EQ(server().record(kind, userId(), note->note_id)["top"], "on");
        EXPECT_EQ(stored<Note>(note->note_id)->isUpdate, 0);

        makeUnreachable(path + "/top");
        note->top = "off";
        note->top_at = 0;
        EXPECT_FALSE(runOnce(top, note).template get<0>());
        auto kept = stored<Note>(note->note_id);
        EXPECT_EQ(kept->top, "off");
        EXPECT_EQ(kept->isUpdate, 1);
        EXPECT_EQ(server().record(kind, userId(), note->note_id)["top"], "on");

        ASSERT_TRUE(run(pull));
        EXPECT_EQ(stored<Note>(note->note_id)->top, "off");
        server().clearFaults();
        ASSERT_TRUE(run(push));
        EXPECT_EQ(server().record(kind, userId(), note->note_id)["top"], "off");
        EXPECT_EQ(stored<Note>(note->note_id)->isUpdate, 0);

        // A note not yet on the server is only stored, without a request.
        makeUnreachable(path);
        auto local = std::make_shared<Note>();
        local->title = "offline";
        runOnce(create, local);
        server().clearFaults();
        server().resetRequestCounts();
        local->top = "on";
        EXPECT_TRUE(runOnce(top, local).template get<0>());
        EXPECT_EQ(server().requestCount(path + "/top"), 0);
        EXPECT_EQ(stored<Note>(local->note_id)->top, "on");
    }
};

TEST_F(SingleFields, APinOfAListNoteReachesTheServerOrStaysPending) {
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    checkPin<QXTodoModel>(Todo::loadTodoCreateTodoModel, Todo::loadTodoTopUpdateTodoModel,
                          Todo::loadSncLocalDispatchTodoCompleteBlock,
                          Todo::loadLatestTodoCompleteBlock, "todo_note", "/upgrade/todo_note");
    checkPin<QXTimelineModel>(
        Timeline::loadTimelineCreateTimelineModel, Timeline::loadTimelineTopUpdateTimelineModel,
        Timeline::loadSncLocalDispatchTimelineCompleteBlock,
        Timeline::loadLatestTimelineCompleteBlock, "timeline_note", "/timeline_note");
}

// The pin and the done flag are written onto the stored item (the done flag only its own fields:
// an older text in the caller's copy is not taken), saved at once and sent; offline the flag
// stays pending for the push.
TEST_F(SingleFields, ItemPinAndDoneAreStoredAtOnceAndReachTheServer) {
    using Todo = QXTodoRequestModel;
    auto note = createOnline<QXTodoModel>(Todo::loadTodoCreateTodoModel);
    auto item = itemOnline(note->note_id);
    item->top = "on";
    item->top_at = 99;
    EXPECT_TRUE(runOnce(Todo::loadTodoChunkUpdateTopChunkModel, item).get<0>());
    auto copy = storedItem(item->chunk_id);
    copy->done = "on";
    copy->done_at = 555;
    copy->doer_id = userId();
    copy->setContent(contentWith("an older text"));
    EXPECT_TRUE(runOnce(Todo::loadTodoChunkUpdateDoneChunkModel, copy).get<0>());
    auto onServer = server().record("todo_chunk", userId(), item->chunk_id);
    EXPECT_EQ(onServer["top"], "on");
    EXPECT_EQ(onServer["top_at"], 99);
    EXPECT_EQ(onServer["done"], "on");
    EXPECT_EQ(onServer["done_at"], 555);
    EXPECT_EQ(onServer["content"], contentWith("water the plants"));
    auto row = storedItem(item->chunk_id);
    EXPECT_EQ(row->done, "on");
    EXPECT_EQ(row->content_text, "water the plants");
    EXPECT_EQ(row->isUpdate, 0);

    makeUnreachable("/upgrade/todo_chunk");
    copy = storedItem(item->chunk_id);
    copy->done = "off";
    EXPECT_FALSE(runOnce(Todo::loadTodoChunkUpdateDoneChunkModel, copy).get<0>());
    EXPECT_EQ(storedItem(item->chunk_id)->done, "off");
    EXPECT_EQ(storedItem(item->chunk_id)->isUpdate, 1);
    EXPECT_EQ(server().record("todo_chunk", userId(), item->chunk_id)["done"], "on");
    EXPECT_FALSE(runOnce(Todo::loadTodoChunkUpdateDoneChunkModel, nullptr).get<0>());
    server().clearFaults();
    ASSERT_TRUE(run(Todo::loadSncLocalDispatchTodoChunksCompleteBlock));
    EXPECT_EQ(server().record("todo_chunk", userId(), item->chunk_id)["done"], "off");
    EXPECT_EQ(storedItem(item->chunk_id)->isUpdate, 0);

    // An item not yet on the server is created with the flag.
    makeUnreachable("/upgrade/todo_chunk");
    auto local = std::make_shared<QXTodoChunksModel>();
    local->note_id = note->note_id;
    local->setContent(contentWith("later"));
    runOnce(Todo::loadTodoChunkCreateChunkModel, local);
    server().clearFaults();
    copy = storedItem(local->chunk_id);
    copy->done = "on";
    auto created = runOnce(Todo::loadTodoChunkUpdateDoneChunkModel, copy);
    EXPECT_TRUE(created.get<0>());
    ASSERT_TRUE(created.get<1>());
    EXPECT_EQ(created.get<1>()->isLocal, 0);
    EXPECT_EQ(server().record("todo_chunk", userId(), created.get<1>()->chunk_id)["done"], "on");
}

TEST_F(SingleFields, ANextOccurrenceIsStoredAndPendingUntilTheServerHasIt) {
    auto note = createOnline<QXTodoModel>(QXTodoRequestModel::loadTodoCreateTodoModel);
    auto item = itemOnline(note->note_id);
    // A daily item, completed: the screen sets its next occurrence.
    item->constant_pattern = "every_day";
    item->constant_at = "2027-01-05";
    EXPECT_TRUE(
        runOnce(QXTodoRequestModel::loadTodoChunkUpdateConstantAtChunkModel, item).get<0>());
    EXPECT_EQ(server().record("todo_chunk", userId(), item->chunk_id)["constant_at"], "2027-01-05");
    EXPECT_EQ(storedItem(item->chunk_id)->constant_at, "2027-01-05");
    EXPECT_EQ(storedItem(item->chunk_id)->isUpdate, 0);

    makeUnreachable("/upgrade/todo_chunk/constant_at");
    item->constant_at = "2027-01-12";
    EXPECT_FALSE(
        runOnce(QXTodoRequestModel::loadTodoChunkUpdateConstantAtChunkModel, item).get<0>());
    EXPECT_EQ(storedItem(item->chunk_id)->constant_at, "2027-01-12");
    EXPECT_EQ(storedItem(item->chunk_id)->isUpdate, 1);
    server().clearFaults();
    ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    EXPECT_EQ(server().record("todo_chunk", userId(), item->chunk_id)["constant_at"], "2027-01-12");
    EXPECT_EQ(storedItem(item->chunk_id)->isUpdate, 0);
}

// A common note's text and pin are written onto the stored note (only their own fields: an
// older title in the caller's copy is not taken), saved at once and sent; offline they stay
// pending for the push.
TEST_F(SingleFields, CommonContentAndPinAreStoredAtOnceAndReachTheServer) {
    using Common = QXCommonRequestModel;
    auto note = createOnline<QXCommonModel>(Common::loadCommonCreateModel);
    auto copy = storedNote(note->note_id);
    copy->setContent(contentWith("new words"));
    EXPECT_TRUE(runOnce(Common::loadUpdateCommonContent, copy).get<0>());
    copy = storedNote(note->note_id);
    copy->top = "on";
    copy->top_at = 7;
    copy->title = "an older title";
    EXPECT_TRUE(runOnce(Common::loadUpdateCommonTop, copy).get<0>());
    auto onServer = serverRecord("common_note", note->note_id);
    EXPECT_EQ(onServer["content"], contentWith("new words"));
    EXPECT_EQ(onServer["top"], "on");
    EXPECT_EQ(onServer["top_at"], 7);
    EXPECT_EQ(onServer["title"], "list");
    auto row = storedNote(note->note_id);
    EXPECT_EQ(row->content(), contentWith("new words"));
    EXPECT_EQ(row->top, "on");
    EXPECT_EQ(row->title, "list");
    EXPECT_EQ(row->isUpdate, 0);

    // An unset pin goes out as "off"; unreachable, the text stays pending for the push.
    copy = storedNote(note->note_id);
    copy->top = "";
    EXPECT_TRUE(runOnce(Common::loadUpdateCommonTop, copy).get<0>());
    EXPECT_EQ(serverRecord("common_note", note->note_id)["top"], "off");
    makeUnreachable("/common_note");
    copy = storedNote(note->note_id);
    copy->setContent(contentWith("offline words"));
    EXPECT_FALSE(runOnce(Common::loadUpdateCommonContent, copy).get<0>());
    EXPECT_EQ(storedNote(note->note_id)->content(), contentWith("offline words"));
    EXPECT_EQ(storedNote(note->note_id)->isUpdate, 1);
    EXPECT_EQ(serverRecord("common_note", note->note_id)["content"], contentWith("new words"));
    EXPECT_FALSE(runOnce(Common::loadUpdateCommonContent, nullptr).get<0>());
    server().clearFaults();
    ASSERT_TRUE(run(Common::loadSncLocalDispatchCommonCompleteBlock));
    EXPECT_EQ(serverRecord("common_note", note->note_id)["content"], contentWith("offline words"));
    EXPECT_EQ(storedNote(note->note_id)->isUpdate, 0);
}

} // namespace
