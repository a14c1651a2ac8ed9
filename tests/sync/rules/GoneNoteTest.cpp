// Items whose note is gone (deleted here, deleted on the server, or never on this device) leave
// nothing pending for good, and their text stays restorable from the recycle bin.
#include "SyncRulesFixture.h"

#include "model/QXRecycleModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerReply.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using NotePtr = QXTodoRequestModel::NotePtr;
using ItemPtr = QXTodoRequestModel::ItemPtr;
using NoteCalls = Completion<bool, const qx::Value&, NotePtr>;
using ItemCalls = Completion<bool, ItemPtr>;

// The tests judge each outcome from the local tables, the note's recycle bin row and the test
// server's record and request counts. Notes and items are made through the request models, so the
// faults set beforehand decide whether a row is acknowledged or stays pending.
class GoneNote : public SyncRulesTest {
protected:
    // No note_id is set here, yet the tests read it from the returned object, so the create has to
    // fill it in on this same instance, even while the server is unreachable.
    NotePtr makeNote(const std::string& title) {
        auto note = std::make_shared<QXTodoModel>();
        note->title = title;
        note->privacy = "off";
        note->top = "off";
        runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note);
        return note;
    }
    // The note is not looked up, so an item can be made under an id whose note row is already
    // deleted.
    ItemPtr makeItem(const std::string& noteId, const std::string& text) {
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = noteId;
        item->setContent(contentWith(text));
        runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, item);
        return item;
    }
    // A row counts as pending if it still has to be created (isLocal) or updated (isUpdate) on the
    // server; one with both flags counts once.
    static std::int64_t pendingItems() {
        return QXTodoChunksModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1"));
    }
    bool pushAll() { return run(QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock); }
    // Narrower than pushAll: it starts with the items, so a test using it does not ask for notes
    // to be pushed first.
    bool pushItems() {
        return run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock);
    }
    // The result can be null when the note has no bin row, so tests assert it before reading
    // chunksArray.
    static std::shared_ptr<QXRecycleModel> binned(const std::string& noteId) {
        return QXRecycleModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
    }
    // An item edited on this device and not yet sent.
    static void editOffline(const ItemPtr& item, const std::string& text) {
        item->setContent(contentWith(text));
        // No request is sent here, so the flag is set by hand; without it the row would not count
        // as pending.
        item->isUpdate = 1;
        // A fatal assertion needs a void function and ends only this helper, not the test that
        // called it.
        ASSERT_TRUE(item->updateToDB());
    }
};

TEST_F(GoneNote, ANoteMadeAndDeletedOfflineTakesItsItemsIntoTheRecycleBin) {
    // With both endpoints out of reach, the note and its two items exist on this device only.
    makeUnreachable("/upgrade/todo_note");
    makeUnreachable("/upgrade/todo_chunk");
    auto note = makeNote("offline list");
    makeItem(note->note_id, "one");
    makeItem(note->note_id, "two");
    ASSERT_EQ(pendingItems(), 2);

    auto removed = Completion<bool, const qx::Value&>();
    QXTodoRequestModel::loadTodoDeleteTodoModel(note, removed.block());
    awaitOnce(removed);
    // The delete has to succeed while the endpoints are still unreachable, since the faults are
    // cleared only further down.
    ASSERT_TRUE(removed.get<0>());
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 0);
    auto bin = binned(note->note_id);
    ASSERT_TRUE(bin);
    ASSERT_EQ(bin->chunksArray.size(), 2u);

    server().clearFaults();
    // The failed creates above also made requests, so counting restarts before the pushes.
    server().resetRequestCounts();
    EXPECT_TRUE(pushAll());
    // The second push would expose an item that the first one left pending or marked again.
    EXPECT_TRUE(pushAll());
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 0);
    // Stricter than the record count: a create that was sent and refused would also leave zero
    // records.
    EXPECT_EQ(server().requestCount("/upgrade/todo_chunk"), 0);
}

TEST_F(GoneNote, AnItemEditedWhileItsNoteWasDeletedElsewhereEndsInTheRecycleBin) {
    auto note = makeNote("shared list");
    auto item = makeItem(note->note_id, "before");
    // The server has acknowledged the item, so the edit below starts as an update, not a create.
    ASSERT_EQ(item->isLocal, 0);
    editOffline(item, "edited offline");
    // Another device deletes the note: the server drops it with its items.
    seed("todo_note", {{{"note_id", note->note_id}, {"delete_at", 1}}});
    seed("todo_chunk",
         {{{"note_id", note->note_id}, {"chunk_id", item->chunk_id}, {"delete_at", 1}}});

    // The push takes the server's changes first: the deletion makes the edit an item to create
    // under the note still here; that create is refused (the note is gone), so the note and the
    // edit go to the recycle bin. A second push has nothing to send.
    pushItems();
    // Neither push's result is asserted; the state they leave is, and the later push must report
    // success.
    pushItems();
    EXPECT_EQ(pendingItems(), 0);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere({}), 0);
    auto bin = binned(note->note_id);
    ASSERT_TRUE(bin);
    ASSERT_EQ(bin->chunksArray.size(), 1u);
    // The bin must hold the unsent edit, not "before", the text the server last had.
    EXPECT_EQ(bin->chunksArray[0]["content_text"].stringOr(), "edited offline");

    server().resetRequestCounts();
    EXPECT_TRUE(pushItems());
    EXPECT_EQ(server().requestCount("/upgrade/todo_chunk"), 0);
}

TEST_F(GoneNote, APulledDeletionOfAnItemWithoutItsNoteIsNeverSentAsACreate) {
    auto note = makeNote("list");
    auto item = makeItem(note->note_id, "before");
    editOffline(item, "kept words");
    // The note row went earlier, leaving the edited item behind.
    ASSERT_TRUE(QXTodoModel::deleteWithWhere(DBWhere("note_id = ?", {qx::Value(note->note_id)})));
    // Only the item's deletion is seeded; the note is missing on this device alone.
    seed("todo_chunk",
         {{{"note_id", note->note_id}, {"chunk_id", item->chunk_id}, {"delete_at", 1}}});

    // No push has run yet, so the pull by itself must move the edited item to the bin.
    ASSERT_TRUE(run(QXTodoRequestModel::loadLatestTodoChunksCompleteBlock));
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 0);
    auto bin = binned(note->note_id);
    ASSERT_TRUE(bin);
    // The note row is gone, so the type cannot be copied from it.
    EXPECT_EQ(bin->note_type, "todo_note");
    ASSERT_EQ(bin->chunksArray.size(), 1u);
    EXPECT_EQ(bin->chunksArray[0]["content_text"].stringOr(), "kept words");
    server().resetRequestCounts();
    EXPECT_TRUE(pushItems());
    EXPECT_EQ(server().requestCount("/upgrade/todo_chunk"), 0);
}

TEST_F(GoneNote, ACreateRefusedForAMissingNoteJoinsTheNotesRecycleRecord) {
    auto note = makeNote("list");
    // An item of an earlier build's orphan: its note was deleted here, the item stayed pending.
    auto bin = std::make_shared<QXRecycleModel>();
    // This record starts without items, so the single one found at the end must come from the
    // refused create.
    bin->note_id = note->note_id;
    bin->note_type = "todo_note";
    bin->title = "list";
    ASSERT_TRUE(bin->saveToDB());
    ASSERT_TRUE(QXTodoModel::deleteWithWhere(DBWhere("note_id = ?", {qx::Value(note->note_id)})));
    seed("todo_note", {{{"note_id", note->note_id}, {"delete_at", 1}}});
    // The fault lasts just long enough to keep the new item pending; once cleared, the push gets a
    // real refusal instead of a connection failure.
    makeUnreachable("/upgrade/todo_chunk");
    auto item = makeItem(note->note_id, "orphan words");
    server().clearFaults();
    ASSERT_EQ(pendingItems(), 1);

    pushItems();
    EXPECT_EQ(pendingItems(), 0);
    auto after = binned(note->note_id);
    ASSERT_TRUE(after);
    // The kept title shows that the item joined the existing record.
    EXPECT_EQ(after->title, "list");
    ASSERT_EQ(after->chunksArray.size(), 1u);
    EXPECT_EQ(after->chunksArray[0]["content_text"].stringOr(), "orphan words");
}

TEST_F(GoneNote, AnItemOfANoteNotYetOnTheServerWaitsForIt) {
    makeUnreachable("/upgrade/todo_note");
    auto note = makeNote("made offline");
    server().clearFaults();
    // Online again before the push: the server knows no such note yet.
    auto item = makeItem(note->note_id, "added before the push");
    // Unlike in the test above, the note still exists here, so the item must stay pending and not
    // go to the bin.
    EXPECT_EQ(item->isLocal, 1);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere({}), 1);
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere({}), 0);

    // The full push is needed: the note has to reach the server before its item can be accepted.
    EXPECT_TRUE(pushAll());
    EXPECT_EQ(pendingItems(), 0);
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
}

TEST_F(GoneNote, LeavingATeamNoteTakesItsItemsOffThisDevice) {
    seed("todo_note", {{{"note_id", "t1"}, {"title", "team list"}}});
    seed("todo_chunk",
         {{{"note_id", "t1"}, {"chunk_id", "c1"}}, {{"note_id", "t1"}, {"chunk_id", "c2"}}});
    // The note is turned into a team note by a direct request, whose reply supplies the team_id
    // needed for the join code.
    auto made = writeInLane(
        QXNoteKey<QXTodoModel>("t1"), QXRecordRequest::Verb::Put,
        QXQueryString::urlWithQuery(url("/upgrade/todo_note/team"), {{"note_id", "t1"}}),
        qx::Dictionary());
    ASSERT_TRUE(made && QXServerReply::isSuccess(*made));
    const std::string teamId = (*made)["team_id"].stringOr();
    Completion<bool, qx::Value> code;
    QXRequestModel::loadTeamCodeTeam_id(teamId, code.block());
    ASSERT_TRUE(waitUntil([&] { return code.done(); }));
    const std::string teamCode = code.get<1>()["team_code"].stringOr();

    ASSERT_TRUE(signInAs("bob@example.com", "bob-pass-1"));
    Completion<bool, qx::Value> joined;
    QXRequestModel::loadJoinTeamCode(teamCode, joined.block());
    ASSERT_TRUE(waitUntil([&] { return joined.done(); }));
    ASSERT_TRUE(joined.get<0>());
    ASSERT_TRUE(run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock));
    auto note = QXTodoModel::searchSingleWithWhere({});
    ASSERT_TRUE(note);
    // The role is the precondition: the delete call below is made by a member, not by the note's
    // owner.
    ASSERT_EQ(note->team_role, "team_member");
    // Both items must be here first, or the zero count at the end would prove nothing.
    ASSERT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 2);

    auto left = Completion<bool, const qx::Value&>();
    QXTodoRequestModel::loadTodoDeleteTodoModel(note, left.block());
    awaitOnce(left);
    EXPECT_TRUE(left.get<0>());
    EXPECT_EQ(QXTodoModel::rowCountWithWhere({}), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 0);
}

} // namespace
