/*
 * Seeds records on the test server, pulls them and checks what becomes of the local rows they
 * meet. A clean row takes the server's copy, while a pending or deleted one keeps its own; a
 * pulled deletion moves a note into the recycle bin and turns a changed item into a new one. The
 * remaining tests are about timing: they hold a reply back, or change the row or the signed-in
 * user while the request is under way, and check that a late reply does not overwrite what
 * happened since.
 */
#include "SyncRulesFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXRecycleModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <mutex>

namespace {

// A pulled record meets a local row in each of its states.
struct MeetCase {
    const char* name;
    signed char isLocal, isUpdate;
    // Zero stands for a live row; any other value marks it deleted.
    std::int64_t delete_at;
    bool replaced;
};
void PrintTo(const MeetCase& c, std::ostream* os) {
    *os << c.name;
}

// Serves the value-parameterized test and the plain TEST_F tests alike. GetParam() is valid only
// in the former, so neither the helpers here nor a SetUp() added later may call it.
class PulledRecord : public SyncRulesTest, public ::testing::WithParamInterface<MeetCase> {
protected:
    bool pullCommon() { return run(QXCommonRequestModel::loadLatestCommonCompleteBlock); }
    bool pullTodo() { return run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock); }
};

TEST_P(PulledRecord, ReplacesOnlyACleanRow) {
    const MeetCase& c = GetParam();
    auto local = localNote("n1", "mine");
    local->isLocal = c.isLocal;
    local->isUpdate = c.isUpdate;
    local->delete_at = c.delete_at;
    // This build's row (counted from 1; a local row of count 0 is an earlier build's).
    local->change_count = 1;
    ASSERT_TRUE(local->saveToDB());
    seed("common_note", {{{"note_id", "n1"}, {"title", "theirs"}}});

    ASSERT_TRUE(pullCommon());
    auto row = storedNote("n1");
    ASSERT_TRUE(row);
    // The two titles differ, so the one found tells whose copy won. MarkedDeleted has both flags
    // at 0 and still keeps "mine": delete_at alone is enough to protect a row.
    EXPECT_EQ(row->title, c.replaced ? "theirs" : "mine");
    EXPECT_EQ(row->isLocal, c.replaced ? 0 : c.isLocal);
    EXPECT_EQ(row->isUpdate, c.replaced ? 0 : c.isUpdate);
}

INSTANTIATE_TEST_SUITE_P(States, PulledRecord,
                         ::testing::Values(MeetCase{"Clean", 0, 0, 0, true},
                                           MeetCase{"Created", 1, 0, 0, false},
                                           MeetCase{"Changed", 0, 1, 0, false},
                                           MeetCase{"MarkedDeleted", 0, 0, 77, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another device may have deleted it from an older copy: this device's text (an edit the
// server acknowledged after that device last pulled) stays restorable here.
TEST_F(PulledRecord, APulledDeletionMovesACleanRowIntoTheRecycleBin) {
    ASSERT_TRUE(localNote("n1", "clean")->saveToDB());
    // A record with a delete_at is how the server reports a deletion to a pull.
    seed("common_note", {{{"note_id", "n1"}, {"delete_at", 1}}});
    ASSERT_TRUE(pullCommon());
    EXPECT_FALSE(storedNote("n1"));
    auto bin = QXRecycleModel::searchWithWhere({});
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]->title, "clean");
}

TEST_F(PulledRecord, APulledDeletionOfAChangedNoteKeepsItsTextInTheRecycleBin) {
    auto local = localNote("n1", "unpushed words");
    local->isUpdate = 1;
    ASSERT_TRUE(local->saveToDB());
    seed("common_note", {{{"note_id", "n1"}, {"delete_at", 1}}});

    ASSERT_TRUE(pullCommon());
    EXPECT_FALSE(storedNote("n1"));
    auto bin = QXRecycleModel::searchWithWhere({});
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]->note_id, "n1");
    EXPECT_EQ(bin[0]->note_type, "common_note");
    EXPECT_EQ(bin[0]->title, "unpushed words");
}

TEST_F(PulledRecord, APulledDeletionOfANoteWithAnUnpushedItemBinsTheNoteWithItsItems) {
    QXTodoModel note;
    note.note_id = "t1";
    note.title = "list";
    ASSERT_TRUE(note.saveToDB());
    QXTodoChunksModel item;
    item.note_id = "t1";
    item.chunk_id = "c1";
    item.setContent(contentWith("buy milk"));
    // Only the item is pending; the note itself is clean. The unpushed words therefore sit in a
    // row that the pulled record does not even name.
    item.isUpdate = 1;
    ASSERT_TRUE(item.saveToDB());
    seed("todo_note", {{{"note_id", "t1"}, {"delete_at", 1}}});

    // Pulls the notes without the items, so the item's row can only have gone as a consequence of
    // its note's deletion.
    ASSERT_TRUE(run(QXTodoRequestModel::loadLatestTodoCompleteBlock));
    EXPECT_EQ(QXTodoModel::rowCountWithWhere({}), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 0);
    auto bin = QXRecycleModel::searchWithWhere({});
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]->note_type, "todo_note");
    ASSERT_EQ(bin[0]->chunksArray.size(), 1u);
    // The item travels inside the note's own bin record, which is why the bin holds one entry and
    // not two.
    EXPECT_EQ(bin[0]->chunksArray[0]["chunk_id"].stringOr(), "c1");
}

// The server deletes a list with its items (both tombstones in one refresh): the combined pull
// takes the note's deletion first, so this device's clean items go into its recycle record
// rather than being dropped one by one.
TEST_F(PulledRecord, APulledDeletionOfAListKeepsItsCleanItemsInTheRecycleBin) {
    seed("todo_note", {{{"note_id", "t1"}, {"title", "list"}}});
    seed("todo_chunk", {{{"note_id", "t1"}, {"chunk_id", "c1"}}});
    ASSERT_TRUE(run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock));
    // Makes sure the item was here before the deletion; with no row to keep, the bin could not
    // hold one later.
    ASSERT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 1);
    // The item's tombstone is seeded ahead of the note's. Were the deletions applied in that
    // order, the item would be gone before the note was binned and chunksArray would be empty.
    seed("todo_chunk", {{{"note_id", "t1"}, {"chunk_id", "c1"}, {"delete_at", 1}}});
    seed("todo_note", {{{"note_id", "t1"}, {"delete_at", 1}}});

    ASSERT_TRUE(run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock));
    EXPECT_EQ(QXTodoModel::rowCountWithWhere({}), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 0);
    auto bin = QXRecycleModel::searchWithWhere({});
    ASSERT_EQ(bin.size(), 1u);
    ASSERT_EQ(bin[0]->chunksArray.size(), 1u);
    EXPECT_EQ(bin[0]->chunksArray[0]["chunk_id"].stringOr(), "c1");
}

TEST_F(PulledRecord, APulledDeletionOfAChangedItemKeepsItAsANewItem) {
    seed("todo_note", {{{"note_id", "t1"}}});
    seed("todo_chunk", {{{"note_id", "t1"}, {"chunk_id", "c1"}}});
    ASSERT_TRUE(pullTodo());
    auto item = QXTodoChunksModel::searchSingleWithWhere({});
    ASSERT_TRUE(item);
    item->setContent(contentWith("edited offline"));
    item->isUpdate = 1;
    ASSERT_TRUE(item->updateToDB());
    seed("todo_chunk", {{{"note_id", "t1"}, {"chunk_id", "c1"}, {"delete_at", 1}}});

    ASSERT_TRUE(pullTodo());
    auto rows = QXTodoChunksModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 1u);
    // The id c1 is deleted on the server, so the edit cannot go out as an update of it. The row
    // gets a fresh id and the create flag instead, and keeps its text.
    EXPECT_NE(rows[0]->chunk_id, "c1");
    EXPECT_EQ(rows[0]->isLocal, 1);
    EXPECT_EQ(rows[0]->content_text, "edited offline");

    // The next push makes it again on the server.
    ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    // Read again rather than reused, since the push may have given the row the id under which the
    // server keeps it.
    rows = QXTodoChunksModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->isLocal, 0);
    auto onServer = serverRecord("todo_chunk", rows[0]->chunk_id);
    ASSERT_FALSE(onServer.is_null());
    EXPECT_EQ(onServer["delete_at"], 0);
}

// The server read the pull's reply before it took an update of this device; the reply arrives
// after the update's acknowledgment left the row clean. The acknowledged text stays, and the
// next pull brings the server's copy of it.
TEST_F(PulledRecord, AReplyReadBeforeAnAcknowledgedUpdateDoesNotTakeItsTextBack) {
    seed("common_note", {{{"note_id", "n1"}, {"title", "first"}}});
    ASSERT_TRUE(pullCommon());
    seed("common_note", {{{"note_id", "n1"}, {"title", "another device's"}}});
    qx::server::PathFault hold;
    // Far longer than the test runs: the reply is meant to leave through releaseHeldReplies() and
    // not by time. With times = 1 only this pull is held, so the pull at the end of the test
    // passes.
    hold.delay = std::chrono::minutes(5);
    hold.times = 1;
    server().setFault("/common_notes", hold);
    // 0 means no answer yet, 1 is YES and -1 is NO. It is shared with the callback so that it
    // still exists if an ASSERT ends the test while the reply is held.
    auto pulled = std::make_shared<std::atomic<int>>(0);
    QXCommonRequestModel::loadLatestCommonCompleteBlock(
        [pulled](bool ok) { *pulled = ok ? 1 : -1; });
    // The update may start only once the server has read its reply. Sent earlier, it could be part
    // of that reply, and there would be no outdated copy to withstand.
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));

    auto note = storedNote("n1");
    note->title = "typed here";
    ASSERT_TRUE(runOnce(QXCommonRequestModel::loadUpdateCommon, note).get<0>());
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return *pulled != 0; }));
    EXPECT_EQ(*pulled, 1);
    // The reply carried "another device's" and found a row with no pending flag, so being clean is
    // not reason enough to replace it: the row was acknowledged after the reply was read.
    EXPECT_EQ(storedNote("n1")->title, "typed here");

    ASSERT_TRUE(pullCommon());
    auto row = storedNote("n1");
    EXPECT_EQ(row->title, "typed here");
    EXPECT_EQ(row->isUpdate, 0);
    EXPECT_EQ(serverRecord("common_note", "n1")["title"], "typed here");
}

// An edit made while the pull's request is on its way survives the reply.
class PulledRecordInFlight : public PulledRecord {
protected:
    void SetUp() override {
        serverOptions.onRequest = [this](const std::string& path) {
            if (path != "/common_notes") return;
            // Each switch is taken once, so pulls made before it is set or after it is used run
            // undisturbed.
            if (switchUserOnPull.exchange(false)) {
                QXAccountModel other;
                other.user_id = "someone-else";
                other.session_id = "other-session";
                // Changes the current user while the first user's request is still being answered.
                QXAccountTools::saveAccount(other);
            }
            if (!editOnPull.exchange(false)) return;
            // The row has to exist by now, which is why the test pulls n1 once before it sets
            // editOnPull.
            auto row = storedNote("n1");
            row->title = "typed meanwhile";
            row->isUpdate = 1;
            row->updateToDB();
        };
        PulledRecord::SetUp();
    }
    std::atomic<bool> editOnPull{false};
    std::atomic<bool> switchUserOnPull{false};
};

TEST_F(PulledRecordInFlight, AnEditFlaggedDuringThePullIsKept) {
    seed("common_note", {{{"note_id", "n1"}, {"title", "first"}}});
    ASSERT_TRUE(pullCommon());
    seed("common_note", {{{"note_id", "n1"}, {"title", "theirs"}}});
    editOnPull = true;

    ASSERT_TRUE(pullCommon());
    // Shows that the edit was made during this pull, so the kept title is not just a pull that
    // brought nothing.
    EXPECT_FALSE(editOnPull);
    auto row = storedNote("n1");
    EXPECT_EQ(row->title, "typed meanwhile");
    EXPECT_EQ(row->isUpdate, 1);
}

TEST_F(PulledRecordInFlight, ARepliedPullNeverWritesIntoAnotherUsersTables) {
    seed("common_note", {{{"note_id", "n1"}}});
    switchUserOnPull = true;

    EXPECT_FALSE(pullCommon());
    // Counted in the tables of the user now signed in, and so is the watermark. After
    // restoreAccount() the same count reads the first user's tables: the reply is dropped
    // altogether and not written late to its owner.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere({}), 0);
    EXPECT_EQ(watermarkRows(), 0);
    restoreAccount();
    EXPECT_EQ(QXCommonModel::rowCountWithWhere({}), 0);
}

} // namespace
