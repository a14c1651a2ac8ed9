/*
 * Runs whole-account pushes and pulls against a test server and checks both ends: the rows in the
 * local tables and the records the server holds. Offline work is written straight into the tables
 * with its pending flags set, then a chain of requests is started and its single yes or no is
 * awaited. Faults set on one server path make one kind fail while the others go on, and clearing
 * them lets a second run finish the job. The last test ends the session under each chain and looks
 * at what remains once the account is restored.
 */
#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTemporaryId.h"

namespace {

using qx::server::PathFault;

// Matches a row still owed to the server, whether it was created offline or edited since. A row
// with both flags set is counted once, because the two are joined by "or".
const char* const kPending = "isLocal = 1 or isUpdate = 1";

class PushPullAll : public OrchestrationTest {
protected:
    bool pushAll() {
        return runSync(&QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock).ok();
    }
    bool pullAll() { return runSync(&QXRequestModel::loadLatestDispatchAllNoteCompleteBlock).ok(); }

    // The tests using this call clearFaults() before the run that has to succeed.
    void refuse(const std::string& path) {
        PathFault fault;
        fault.code = "ServerBusy";
        fault.msg = "busy";
        server().setFault(path, fault);
    }

    // A to-do note with one item and a note of each other kind, all made offline.
    void makeOfflineRecords() {
        // ASSERT macros need a void function, and a failed one leaves only this helper, not the
        // calling test. The four rows saved here are the 4 that the session test expects to find
        // pending.
        QXCommonModel common;
        common.note_id = QXTemporaryId::next();
        common.title = "offline common";
        common.isLocal = 1;
        ASSERT_TRUE(common.saveToDB());
        QXTodoModel todo;
        todo.note_id = QXTemporaryId::next();
        todo.title = "offline to-do";
        todo.isLocal = 1;
        ASSERT_TRUE(todo.saveToDB());
        QXTodoChunksModel item;
        // The item points at the temporary id of its note, so a push has to replace this link once
        // the note has its server id.
        item.note_id = todo.note_id;
        item.chunk_id = QXTemporaryId::next();
        item.setContent("offline item");
        item.isLocal = 1;
        ASSERT_TRUE(item.saveToDB());
        QXTimelineModel timeline;
        timeline.note_id = QXTemporaryId::next();
        timeline.title = "offline timeline";
        timeline.isLocal = 1;
        ASSERT_TRUE(timeline.saveToDB());
    }

    // Adds up the five note and item tables. Folder tables are left out, so a pending folder would
    // not show here.
    std::int64_t pendingRows() {
        const DBWhere pending(kPending);
        return QXCommonModel::rowCountWithWhere(pending) + QXTodoModel::rowCountWithWhere(pending) +
               QXTodoChunksModel::rowCountWithWhere(pending) +
               QXTimelineModel::rowCountWithWhere(pending) +
               QXTimelineChunksModel::rowCountWithWhere(pending);
    }
};

TEST_F(PushPullAll, PushAllWithNothingPendingSendsNothingAndSaysYes) {
    // Starts the counts at zero, so requests made before this point cannot spoil the checks for 0.
    server().resetRequestCounts();
    EXPECT_TRUE(pushAll());
    for (const char* path : {"/common_note", "/upgrade/todo_note", "/upgrade/todo_chunk",
                             "/timeline_note", "/timeline_chunk"})
        EXPECT_EQ(server().requestCount(path), 0) << path;
}

TEST_F(PushPullAll, PushAllSendsEveryKindNotesBeforeTheirItems) {
    makeOfflineRecords();
    EXPECT_TRUE(pushAll());
    EXPECT_EQ(pendingRows(), 0);
    EXPECT_EQ(server().recordCount("common_note", userId()), 1);
    EXPECT_EQ(server().recordCount("todo_note", userId()), 1);
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
    EXPECT_EQ(server().recordCount("timeline_note", userId()), 1);
    // The item went under its note's server id.
    auto todo = QXTodoModel::searchSingleWithWhere();
    // A search without a condition is enough, since the helper left one row in each of these
    // tables.
    auto item = QXTodoChunksModel::searchSingleWithWhere();
    ASSERT_TRUE(todo && item);
    EXPECT_EQ(item->note_id, todo->note_id);
    EXPECT_FALSE(server().record("todo_chunk", userId(), item->chunk_id).is_null());
}

TEST_F(PushPullAll, ARefusedKindMakesPushAllSayNoAndStaysForTheNextPush) {
    makeOfflineRecords();
    refuse("/timeline_note");
    EXPECT_FALSE(pushAll());
    // The other kinds went; the refused note stays pending.
    EXPECT_EQ(server().recordCount("common_note", userId()), 1);
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
    // Still flagged as local, so the next push treats it as a create and not as an edit.
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere(DBWhere("isLocal = 1")), 1);
    server().clearFaults();
    EXPECT_TRUE(pushAll());
    EXPECT_EQ(pendingRows(), 0);
    EXPECT_EQ(server().recordCount("timeline_note", userId()), 1);
}

TEST_F(PushPullAll, PullAllBringsEveryKindAndSaysNoWhenOneKindFailed) {
    ASSERT_EQ(server().seed("common_note", userId(), {{{"note_id", "c1"}}}), 1);
    ASSERT_EQ(server().seed("todo_note", userId(), {{{"note_id", "d1"}}}), 1);
    ASSERT_EQ(server().seed("todo_chunk", userId(), {{{"note_id", "d1"}, {"chunk_id", "d1-1"}}}),
              1);
    ASSERT_EQ(server().seed("timeline_note", userId(), {{{"note_id", "t1"}}}), 1);
    // Refuses the pull of timeline items, whose path is the plural one; the push test above counts
    // "/timeline_chunk".
    refuse("/timeline_chunks");
    EXPECT_FALSE(pullAll());
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 1);
    server().clearFaults();
    EXPECT_TRUE(pullAll());
    // One row after two pulls: the repeated pull must not add the same note a second time.
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere(), 1);
}

TEST_F(PushPullAll, EveryChainStepCompletesOnceWithNoWhenTheSessionEnds) {
    struct Case {
        const char* name;
        // One common signature lets the loop drive all four chains; the full download takes an
        // extra progress block, so a lambda passes an empty one.
        std::function<void(QXRequestModel::DoneBlock)> call;
    };
    const Case cases[] = {
        {"push-all", &QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock},
        {"pull-all", &QXRequestModel::loadLatestDispatchAllNoteCompleteBlock},
        {"full download",
         [](QXRequestModel::DoneBlock done) {
             QXRequestModel::loadAllNoteProgressBlock({}, std::move(done));
         }},
        {"folder sync", &QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock},
    };
    // Made once, before the loop, so the same four rows must survive all four ended sessions in
    // turn.
    makeOfflineRecords();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended its session, so each case needs a new sign-in before that session
        // is expired.
        ASSERT_TRUE(signIn());
        server().expireSession(sessionId());
        SyncOutcome outcome;
        c.call(outcome.block());
        ASSERT_TRUE(waitUntil([&] { return outcome.arrived(); }));
        // The wait above returns at the first completion. Settling gives a wrong second one time
        // to arrive before the calls are counted.
        settle();
        EXPECT_EQ(outcome.calls(), 1);
        EXPECT_FALSE(outcome.ok());
        EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
        // Once the same user is back, nothing of the offline work is lost.
        restoreAccount();
        EXPECT_EQ(pendingRows(), 4);
        hooks->pressAlertButton(0);
        settle();
    }
}

} // namespace
