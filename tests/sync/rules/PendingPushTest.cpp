/*
 * Puts rows into the local database with their pending flags set, runs the matching push and then
 * looks at both ends: the flags and text left in the local rows, and the records and request
 * counts of the test server. Faults set on a server path, an expired session and a fake picture
 * uploader decide how a push goes wrong, and a second push after the fault is cleared shows that
 * nothing was lost or made twice. The later fixtures hook the server's request callback, so that a
 * row changes between the moment it is sent and the moment its answer is applied.
 */
#include "SyncRulesFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {

using qx::server::PathFault;

class PendingPush : public SyncRulesTest {
protected:
    bool pushCommon() { return run(QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock); }
    // A note made offline (pending create under a temporary id) and a synced one edited offline.
    void makePendingNotes() {
        // Afterwards two rows are pending, one create and one update, and the server holds a
        // single record, s1. An ASSERT failing in here only returns from this helper; the calling
        // test goes on, so its own counts fail as well.
        auto created = localNote("", "made offline");
        created->note_id = "1700000000000001";
        created->isLocal = 1;
        // This build's row (counted from 1; a local row of count 0 is an earlier build's).
        created->change_count = 1;
        ASSERT_TRUE(created->saveToDB());
        seed("common_note", {{{"note_id", "s1"}, {"title", "old"}}});
        // The pull stores s1 as a clean row first, so the edit below is an update of a record the
        // server already has and not another create.
        ASSERT_TRUE(run(QXCommonRequestModel::loadLatestCommonCompleteBlock));
        auto changed = storedNote("s1");
        changed->title = "edited offline";
        changed->isUpdate = 1;
        ASSERT_TRUE(changed->updateToDB());
    }
    // A row with both flags counts once. The clause does not look at delete_at, so a flagged row
    // that is marked deleted counts as pending too.
    std::int64_t pending() {
        return QXCommonModel::rowCountWithWhere("isLocal = 1 or isUpdate = 1");
    }
    // Seeded records count as well as pushed ones: after makePendingNotes() and a complete push
    // this gives 2, s1 and the created note.
    int serverNotes() { return server().recordCount("common_note", userId()); }
};

TEST_F(PendingPush, NothingPendingCompletesWithYesAndSendsNothing) {
    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(server().requestCount("/common_note"), 0);
}

TEST_F(PendingPush, CreatesAndUpdatesArriveAndTheRowsComeBackClean) {
    makePendingNotes();
    // The third flagged row: it has a delete_at and is pending at the same time. Of the three, two
    // go out, which leaves pending() at 1 and the server at 2 records.
    auto marked = localNote("s9", "deleted here");
    marked->delete_at = 5;
    marked->isUpdate = 1;
    ASSERT_TRUE(marked->saveToDB());

    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(pending(), 1) << "the row marked deleted is never sent";
    EXPECT_EQ(serverNotes(), 2);
    EXPECT_EQ(serverRecord("common_note", "s1")["title"], "edited offline");
    // Looked up by title because a create's answer may give the row another id than the temporary
    // one. The id found here is then the key to the server's record.
    auto rows = QXCommonModel::searchWithWhere("title = 'made offline'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->isLocal, 0);
    EXPECT_EQ(serverRecord("common_note", rows[0]->note_id)["title"], "made offline");
}

// A refused, unreachable or unanswered row stays flagged, the push says NO, and the next push
// sends it (once: a create whose reply was lost is not made twice).
struct PushFailure {
    const char* name;
    PathFault fault;
};
// GoogleTest finds this function by argument lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const PushFailure& c, std::ostream* os) {
    *os << c.name;
}

PathFault withCode(const char* code) {
    PathFault fault;
    fault.code = code;
    return fault;
}
PathFault withStatus(int status) {
    PathFault fault;
    fault.httpStatus = status;
    return fault;
}
// The server keeps the record but the client never hears of it, so the client cannot tell this
// from a request that failed. This is the case that would show a create made twice.
PathFault droppingReply() {
    PathFault fault;
    fault.dropReplyAfterCommit = true;
    return fault;
}

// Joins the helpers of PendingPush with GetParam(), so each fault runs as a test of its own with a
// fresh fixture.
class PendingPushFailure : public PendingPush, public ::testing::WithParamInterface<PushFailure> {};

TEST_P(PendingPushFailure, KeepsTheRowsFlaggedForTheNextPush) {
    makePendingNotes();
    server().setFault("/common_note", GetParam().fault);

    EXPECT_FALSE(pushCommon());
    // Both rows stay flagged even when only the reply was lost and the server already has the
    // data: without an acknowledgment a row may not be marked clean.
    EXPECT_EQ(pending(), 2);

    server().clearFaults();
    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(pending(), 0);
    // A create repeated under a new id would make this 3: s1, the note from the first push and its
    // copy. The local count below rules out a second row on this side in the same way.
    EXPECT_EQ(serverNotes(), 2);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere({}), 2);
    EXPECT_EQ(serverRecord("common_note", "s1")["title"], "edited offline");
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingPushFailure,
                         // A busy server says so in words: kept for the next push (a refusal
                         // for good is not sent again unchanged: OutboxAnswers).
                         ::testing::Values(PushFailure{"Busy", withCode("ServerBusy")},
                                           PushFailure{"Unreachable", withStatus(503)},
                                           PushFailure{"ReplyLost", droppingReply()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendingPush, AForcedLogoutEndsThePushWithNoAndLosesNothing) {
    makePendingNotes();
    for (int i = 0; i < 3; ++i) {
        auto note = localNote("", "offline " + std::to_string(i));
        // Appending the digit gives 1700000000000010 to 1700000000000012, so none of them meets
        // the 1700000000000001 of makePendingNotes().
        note->note_id = "170000000000001" + std::to_string(i);
        note->isLocal = 1;
        note->change_count = 1; // this build's row
        ASSERT_TRUE(note->saveToDB());
    }
    // Only the server is told, so the client learns that its session is gone from the answer to
    // the push.
    server().expireSession(sessionId());

    EXPECT_FALSE(pushCommon());
    EXPECT_FALSE(QXAccountTools::account()) << "the session ended";
    // The forced logout puts up an alert. It is answered and the work behind it is left to settle
    // before the sign-in, so the two do not overlap.
    ASSERT_TRUE(hooks->pressAlertButton());
    settle();

    // The same user signs in again: everything typed is still pending and goes out.
    ASSERT_TRUE(signIn());
    // Two rows from makePendingNotes() and three from the loop. The server then ends with 5
    // records as well: s1, which it had from the start, and four creates.
    EXPECT_EQ(pending(), 5);
    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(serverNotes(), 5);
}

// Records what the uploader was given and fails the keys it is told to.
struct FakeUploader {
    // Guards the recorded calls, since the uploader need not be called on the thread of the test
    // that reads them.
    std::mutex lock;
    std::vector<std::vector<std::string>> calls;
    std::vector<int> requestsSeen;
    std::set<std::string> failing;
    // Must be set before the first upload: calling an empty std::function throws
    // std::bad_function_call.
    std::function<int()> requestCount;

    // The returned function holds a pointer to this object, so the object has to outlive every
    // call made through it.
    QXPictureUploader::Uploader uploader() {
        return [this](const std::vector<std::string>& keys, QXPictureUploader::Done done) {
            bool ok = true;
            {
                // The lock ends with this block, ahead of done(). The completion may start another
                // upload at once, and entering here again with the mutex still held would
                // deadlock, as std::mutex is not recursive.
                std::lock_guard guard(lock);
                calls.push_back(keys);
                // Notes how many requests the server had seen when this upload was asked for,
                // which lets a test prove the order of uploads and requests afterwards.
                requestsSeen.push_back(requestCount());
                for (const auto& key : keys)
                    if (failing.count(key)) ok = false;
            }
            done(ok, {});
        };
    }
};

TEST_F(PendingPush, ARowIsSentOnlyOnceItsPicturesAreInTheStore) {
    FakeUploader fake;
    fake.requestCount = [this] { return server().requestCount("/common_note"); };
    fake.failing = {"broken.jpg"};
    QXPictureUploader::install(fake.uploader());
    auto good = localNote("1700000000000001", "good", {"a.jpg", "b.jpg"});
    good->isLocal = 1;
    ASSERT_TRUE(good->saveToDB());
    auto bad = localNote("1700000000000002", "bad", {"broken.jpg"});
    bad->isLocal = 1;
    ASSERT_TRUE(bad->saveToDB());

    EXPECT_FALSE(pushCommon());
    // Only the note whose pictures are in: its create, which the server answers as first taken
    // (so it holds the text sent, and nothing more is sent).
    EXPECT_EQ(server().requestCount("/common_note"), 1) << "only the note whose pictures are in";
    EXPECT_EQ(serverNotes(), 1);
    ASSERT_TRUE(storedNote("1700000000000002"));
    // The note that was held back keeps its temporary id and its create flag, so the next push
    // finds it again.
    EXPECT_EQ(storedNote("1700000000000002")->isLocal, 1);
    {
        std::lock_guard guard(fake.lock);
        // One call for each note, each with that note's own keys, so a broken picture holds back
        // its own note and not the other one.
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_EQ(fake.requestsSeen, (std::vector<int>{0, 0}))
            << "uploads run before any request leaves";
    }

    fake.failing.clear();
    // Only the bad note is left to send. A total of 2 on the server also shows that the good note
    // was not created again.
    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(serverNotes(), 2);
    EXPECT_EQ(pending(), 0);
}

TEST_F(PendingPush, ItemPicturesGoFirstToo) {
    FakeUploader fake;
    fake.requestCount = [this] { return server().requestCount("/timeline_chunk"); };
    fake.failing = {"x.jpg"};
    QXPictureUploader::install(fake.uploader());
    // The server knows the item's note, so the item does not have to wait for that; the failing
    // picture is what holds it back.
    seed("timeline_note", {{{"note_id", "l1"}}});
    QXTimelineChunksModel item;
    item.note_id = "l1";
    item.chunk_id = "1700000000000003";
    item.setContent(contentWith("entry", {"x.jpg"}));
    item.isLocal = 1;
    ASSERT_TRUE(item.saveToDB());

    EXPECT_FALSE(run(QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock));
    EXPECT_EQ(server().requestCount("/timeline_chunk"), 0);
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere("isLocal = 1"), 1);
}

TEST_F(PendingPush, ItemsOfANoteTheServerDoesNotKnowWaitForIt) {
    QXTodoModel note;
    note.note_id = "1700000000000004";
    note.title = "offline list";
    note.isLocal = 1;
    ASSERT_TRUE(note.saveToDB());
    QXTodoChunksModel item;
    item.note_id = note.note_id;
    item.chunk_id = "1700000000000005";
    item.setContent(contentWith("first"));
    item.isLocal = 1;
    ASSERT_TRUE(item.saveToDB());
    // Only the path of the notes fails. The path of the items would answer, so the zero requests
    // counted on it show that the client itself held the item back, and the item push still says
    // NO.
    server().setFault("/upgrade/todo_note", withStatus(503));

    EXPECT_FALSE(run(QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock));
    EXPECT_FALSE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    EXPECT_EQ(server().requestCount("/upgrade/todo_chunk"), 0);

    server().clearFaults();
    EXPECT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock));
    EXPECT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
    auto notes = QXTodoModel::searchWithWhere({});
    auto items = QXTodoChunksModel::searchWithWhere({});
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_EQ(items.size(), 1u);
    // The item was stored under the note's temporary id. It is compared with the id the note has
    // now, because an item left on the old id would belong to no note once the create's answer
    // re-keyed it.
    EXPECT_EQ(items[0]->note_id, notes[0]->note_id);
    EXPECT_EQ(items[0]->isLocal, 0);
    EXPECT_EQ(serverRecord("todo_chunk", items[0]->chunk_id)["note_id"], notes[0]->note_id);
}

TEST_F(PendingPush, EveryKindPushesItsPendingRows) {
    QXTimelineModel timeline;
    timeline.note_id = "1700000000000006";
    timeline.title = "trip";
    timeline.isLocal = 1;
    ASSERT_TRUE(timeline.saveToDB());
    EXPECT_TRUE(run(QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock));
    EXPECT_EQ(server().recordCount("timeline_note", userId()), 1);
    // The same row, now counted as clean: it was saved with isLocal = 1 and only the push changed
    // that.
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere("isLocal = 0"), 1);
}

} // namespace

namespace {

// The user types on while a row's request is on its way: the newer text is never overwritten
// by the outcome of the older one; the next push sends it (a created note's, the same push).
struct EditCase {
    const char* name;
    bool created; // the row is a pending create (else a pending update)
    bool refused; // the server cannot be reached
};
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditDuringPush : public PendingPush, public ::testing::WithParamInterface<EditCase> {
protected:
    void SetUp() override {
        // Set before the base SetUp() runs, so that the callback is already among the options when
        // the fixture uses them.
        serverOptions.onRequest = [this](const std::string& path) {
            // The path is tested first, so a request elsewhere does not use up the flag.
            // exchange(false) makes the edit happen once: an acknowledged create sends a second
            // request to this path within the same push, and editing again there would leave the
            // row pending.
            if (path != "/common_note" || !editOnRequest.exchange(false)) return;
            // As a screen's save stores it: a change of the row, counted.
            auto row = storedNote(editedId);
            row->title = "second edit";
            row->setContent(contentWith("second edit"));
            QXChangeCount::store(*row, DBWhere("note_id = ?", {qx::Value(editedId)}));
        };
        PendingPush::SetUp();
    }
    std::atomic<bool> editOnRequest{false};
    // Set before editOnRequest becomes true. The callback reads it only after seeing the flag, so
    // the atomic also makes the id visible to the thread that runs the callback.
    std::string editedId;
};

TEST_P(EditDuringPush, TheNewerTextStaysPendingAndGoesOutNext) {
    const EditCase& c = GetParam();
    if (c.created) {
        auto note = localNote("1700000000000009", "first edit");
        note->isLocal = 1;
        ASSERT_TRUE(note->saveToDB());
        editedId = note->note_id;
    } else {
        seed("common_note", {{{"note_id", "s1"}, {"title", "old"}}});
        ASSERT_TRUE(run(QXCommonRequestModel::loadLatestCommonCompleteBlock));
        auto note = storedNote("s1");
        note->title = "first edit";
        note->isUpdate = 1;
        ASSERT_TRUE(note->updateToDB());
        editedId = "s1";
    }
    if (c.refused) server().setFault("/common_note", withStatus(503));
    editOnRequest = true;

    // An acknowledged update says YES although the row is pending again by then: the answer is
    // about the text that was sent, not about the edit made meanwhile.
    EXPECT_EQ(pushCommon(), !c.refused);
    // The flag was taken, so the edit really happened during the push, also when the request was
    // answered with 503. Otherwise the checks below would pass or fail for the wrong reason.
    EXPECT_FALSE(editOnRequest);
    auto rows = QXCommonModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title, "second edit");
    if (c.created && !c.refused) {
        // The create's answer re-keyed the row and left it changed: the same push sent it.
        EXPECT_EQ(rows[0]->isLocal + rows[0]->isUpdate, 0);
        EXPECT_EQ(serverRecord("common_note", rows[0]->note_id)["title"], "second edit");
    } else {
        // Either flag will do: an unreachable create is still a create, while an update,
        // acknowledged or not, is an update.
        EXPECT_TRUE(rows[0]->isLocal || rows[0]->isUpdate);
    }

    server().clearFaults();
    EXPECT_TRUE(pushCommon());
    rows = QXCommonModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->isLocal + rows[0]->isUpdate, 0);
    // One record in all four cases: a create that was refused or edited on its way still ends as a
    // single note.
    EXPECT_EQ(serverNotes(), 1);
    EXPECT_EQ(serverRecord("common_note", rows[0]->note_id)["title"], "second edit");
}

INSTANTIATE_TEST_SUITE_P(Cases, EditDuringPush,
                         ::testing::Values(EditCase{"UpdateAcknowledged", false, false},
                                           EditCase{"UpdateUnreachable", false, true},
                                           EditCase{"CreateAcknowledged", true, false},
                                           EditCase{"CreateUnreachable", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

class EditDuringItemPush : public PendingPush {
protected:
    void SetUp() override {
        serverOptions.onRequest = [this](const std::string& path) {
            if (path != "/upgrade/todo_chunk" || !editOnRequest.exchange(false)) return;
            // Takes whichever item is stored, which is the right one because the test keeps
            // exactly one row in the table.
            auto row = QXTodoChunksModel::searchSingleWithWhere({});
            row->setContent(contentWith("second edit"));
            QXChangeCount::store(*row, QXRecordStore::byItemKey(row->note_id, row->chunk_id));
        };
        PendingPush::SetUp();
    }
    std::atomic<bool> editOnRequest{false};
};

TEST_F(EditDuringItemPush, TheNewerItemTextStaysPendingAndGoesOutNext) {
    for (bool created : {true, false}) {
        SCOPED_TRACE(created ? "create" : "update");
        // Both rounds share one fixture and one database, so the row of the create round has to go
        // before the update round saves its own.
        QXTodoChunksModel::deleteWithWhere("1 = 1");
        seed("todo_note", {{{"note_id", "t1"}}});
        QXTodoChunksModel item;
        item.note_id = "t1";
        item.chunk_id = "1700000000000010";
        item.setContent(contentWith("first edit"));
        item.isLocal = 1;
        ASSERT_TRUE(item.saveToDB());
        // The update round first pushes the item to make it clean and then edits it, so that the
        // next push sends an update. editOnRequest is still false here, so this preparing push is
        // not disturbed.
        if (!created) {
            ASSERT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
            auto row = QXTodoChunksModel::searchSingleWithWhere({});
            row->setContent(contentWith("first edit again"));
            ASSERT_TRUE(
                QXChangeCount::store(*row, QXRecordStore::byItemKey(row->note_id, row->chunk_id)));
        }
        editOnRequest = true;

        EXPECT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
        auto row = QXTodoChunksModel::searchSingleWithWhere({});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content_text, "second edit");
        EXPECT_EQ(row->isLocal, 0);
        // A create's answer sends the edit made meanwhile as an update in the same push; an
        // update's leaves it for the next.
        EXPECT_EQ(row->isUpdate, created ? 0 : 1);

        // In the create round there is nothing left to send and the push simply says YES; in the
        // update round this is the push that takes the second edit out.
        EXPECT_TRUE(run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock));
        row = QXTodoChunksModel::searchSingleWithWhere({});
        EXPECT_EQ(row->isUpdate, 0);
        EXPECT_EQ(serverRecord("todo_chunk", row->chunk_id)["content"], contentWith("second edit"));
    }
}

} // namespace
