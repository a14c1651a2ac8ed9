/*
 * Exercises the requests for a single common note: create, update, fetch, delete, privacy and team
 * conversion. Each test starts a request, waits for its completion, and then compares three views:
 * the note object it passed in, the row in the local table and the record on the test server.
 * Server faults stand for refusals, lost replies, spoiled replies and an unreachable path. The
 * recurring rule is that a failed create or edit stays stored with its pending flag, while changes
 * that need the server leave the row as it was.
 */
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRequestModel.h"

#include <set>

namespace {

using qx::server::PathFault;
using qx::server::ReplyCorruption;
using NotePtr = std::shared_ptr<QXCommonModel>;
using NoteCalls = Completion<bool, const qx::Value&, NotePtr>;
using ReplyCalls = Completion<bool, const qx::Value&>;

// Builds the note in memory only; the request under test has to store it. The title is pasted into
// the JSON as it is, so "first" gives {"text":"first"}, and titles must contain no quotes or
// backslashes.
NotePtr newNote(const std::string& title) {
    auto note = std::make_shared<QXCommonModel>();
    note->title = title;
    note->setContent("{\"text\":\"" + title + "\"}");
    note->privacy = "off";
    note->top = "off";
    return note;
}

// Reads the row afresh from the table, so a test sees what was saved and not what its own object
// holds. The result is empty when no row has this id.
NotePtr stored(const std::string& noteId) {
    return QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
}

class CommonRequests : public RecordsTest {
protected:
    ReplyCalls remove(NotePtr note) {
        return runOnce(QXCommonRequestModel::loadDeleteCommon, std::move(note));
    }
    // The create writes the server's id into the same object, so callers can use note->note_id at
    // once. A failure is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    NotePtr createdOnline(const std::string& title) {
        auto note = newNote(title);
        auto calls = runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
        EXPECT_TRUE(calls.get<0>());
        return note;
    }
};

TEST_F(CommonRequests, CreateStoresTheNoteUnderTheServerIdOnly) {
    auto note = newNote("first");
    auto calls = runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
    ASSERT_TRUE(calls.get<0>());
    EXPECT_EQ(calls.get<2>(), note);
    EXPECT_EQ(note->isLocal, 0);
    EXPECT_GT(note->create_at, 0);
    EXPECT_EQ(note->update_at, note->create_at);
    auto rows = QXCommonModel::searchWithWhere();
    // Exactly one row shows that no second row under a temporary id was left beside the one with
    // the server id.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->note_id, note->note_id);
    EXPECT_EQ(rows[0]->isLocal, 0);
    EXPECT_FALSE(server().record("common_note", userId(), note->note_id).is_null());
}

TEST_F(CommonRequests, OfflineCreatesKeepDistinctTemporaryIdsAndUpdatesStayPending) {
    // Has to happen before the server stops, as the update below needs a note the server already
    // knows.
    auto synced = createdOnline("synced");
    server().stop();
    auto a = newNote("a"), b = newNote("b");
    auto callsA = runOnce(QXCommonRequestModel::loadCommonCreateModel, a);
    auto callsB = runOnce(QXCommonRequestModel::loadCommonCreateModel, b);
    EXPECT_FALSE(callsA.get<0>());
    EXPECT_FALSE(callsB.get<0>());
    EXPECT_TRUE(callsA.get<1>().isNil());
    EXPECT_NE(a->note_id, b->note_id);
    for (const auto& note : {a, b}) {
        auto row = stored(note->note_id);
        ASSERT_TRUE(row) << note->title;
        EXPECT_EQ(row->isLocal, 1);
        EXPECT_EQ(row->title, note->title);
    }
    synced->title = "edited offline";
    auto update = runOnce(QXCommonRequestModel::loadUpdateCommon, synced);
    EXPECT_FALSE(update.get<0>());
    auto row = stored(synced->note_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->isUpdate, 1);
    EXPECT_EQ(row->title, "edited offline");
    // The synced note, a and b: the offline edit changed its row instead of adding a fourth.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 3);
}

TEST_F(CommonRequests, ACreateWhoseReplyWasLostIsNotDuplicatedWhenSentAgain) {
    PathFault drop;
    // The server keeps the record but the client hears nothing, so the client must treat the
    // create as failed. With times at 1, the second send gets its answer.
    drop.dropReplyAfterCommit = true;
    drop.times = 1;
    server().setFault("/common_note", drop);
    auto note = newNote("once only");
    auto lost = runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
    EXPECT_FALSE(lost.get<0>());
    // Copied now, because the successful second send replaces note_id in the object.
    const std::string temporary = note->note_id;
    ASSERT_TRUE(stored(temporary));
    EXPECT_EQ(server().recordCount("common_note", userId()), 1);

    // The next edit of a local note sends the create again, with the same temporary id.
    auto again = runOnce(QXCommonRequestModel::loadUpdateCommon, note);
    ASSERT_TRUE(again.get<0>());
    EXPECT_EQ(server().recordCount("common_note", userId()), 1);
    // The row has moved from the temporary id to the server's, leaving one row locally and one
    // record on the server.
    EXPECT_NE(note->note_id, temporary);
    EXPECT_FALSE(stored(temporary));
    ASSERT_TRUE(stored(note->note_id));
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 1);
}

TEST_F(CommonRequests, ACreateMovesTheFolderLinkToTheServerIdAsAPendingMove) {
    // Makes the create fail, so the note keeps a temporary id that a folder link can be attached
    // to.
    makeUnreachable("/common_note");
    auto note = newNote("in a folder");
    runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
    const std::string temporary = note->note_id;
    QXFolderNoteModel link;
    link.note_id = temporary;
    link.folder_id = "f1";
    link.note_type = "common_note";
    link.isLocal = 1;
    ASSERT_TRUE(link.saveToDB());
    server().clearFaults();

    auto created = runOnce(QXCommonRequestModel::loadUpdateCommon, note);
    ASSERT_TRUE(created.get<0>());
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(temporary)})),
              0);
    auto moved = QXFolderNoteModel::searchSingleWithWhere(
        DBWhere("note_id = ?", {qx::Value(note->note_id)}));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->folder_id, "f1");
    EXPECT_EQ(moved->isLocal, 0);
    // The link started as a local one but ends as an update: once the note has its server id, the
    // folder link still has to be sent, now as a move.
    EXPECT_EQ(moved->isUpdate, 1);
}

TEST_F(CommonRequests, ATeamMemberUpdateLeavesTheTitleAlone) {
    auto note = createdOnline("the creator's title");
    // The role is changed only on the local object; the server still has this user as the creator.
    // The kept title therefore comes from how the client handles a member's update.
    note->team_role = "team_member";
    note->title = "a member's title";
    note->setContent("{\"text\":\"new content\"}");
    auto calls = runOnce(QXCommonRequestModel::loadUpdateCommon, note);
    ASSERT_TRUE(calls.get<0>());
    auto onServer = server().record("common_note", userId(), note->note_id);
    EXPECT_EQ(onServer["title"], "the creator's title");
    EXPECT_EQ(onServer["content"], "{\"text\":\"new content\"}");
    // The update counts as finished although the title was not taken over, so the note is not left
    // pending.
    EXPECT_EQ(stored(note->note_id)->isUpdate, 0);
}

TEST_F(CommonRequests, IdsWithReservedCharactersRoundTrip) {
    // Unencoded in a URL query, "a&b=c" would split at the ampersand, and everything after the "#"
    // in "x#y+z" would be dropped as a fragment. The last id adds text outside ASCII.
    for (const std::string id : {"a&b=c", "x#y+z", "50% off/on", "two words", "便签 笔记"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(server().seed("common_note", userId(),
                                {{{"note_id", id}, {"title", "seeded"}, {"content", "{}"}}}),
                  1);
        ReplyCalls single;
        QXCommonRequestModel::loadSingleCommon(id, single.block());
        ASSERT_TRUE(waitUntil([&] { return single.done(); }));
        ASSERT_TRUE(single.get<0>());
        EXPECT_EQ(single.get<1>()["note"]["note_id"].stringOr(), id);

        // The local row is saved by hand so that the delete has something to remove, whatever the
        // fetch above stored.
        auto note = std::make_shared<QXCommonModel>();
        note->note_id = id;
        note->title = "seeded";
        ASSERT_TRUE(note->saveToDB());
        auto deleted = remove(note);
        EXPECT_TRUE(deleted.get<0>());
        // Stored at once; its request follows.
        ASSERT_TRUE(waitUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }));
        // The server keeps a deleted record and marks it with a delete time, so the check is for a
        // time other than 0, not for a missing record.
        EXPECT_NE(server().record("common_note", userId(), id)["delete_at"], 0);
        EXPECT_FALSE(stored(id));
    }
}

TEST_F(CommonRequests, SpoiledSuccessRepliesAreRefusalsAndStoreNothingUnderAnEmptyId) {
    struct Case {
        const char* key;
        ReplyCorruption how;
    };
    for (const Case& c :
         {Case{"note_id", ReplyCorruption::MissingKey}, Case{"note_id", ReplyCorruption::WrongType},
          Case{"create_at", ReplyCorruption::MissingKey},
          Case{"create_at", ReplyCorruption::WrongType}}) {
        SCOPED_TRACE(std::string(c.key) +
                     (c.how == ReplyCorruption::MissingKey ? " missing" : " mistyped"));
        // Spoils one field of an otherwise successful reply. The client must not accept it in
        // part: the note stays local under its temporary id, ready to be sent again.
        server().corruptNextReply("/common_note", c.key, c.how);
        auto note = newNote("spoiled");
        auto calls = runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
        EXPECT_FALSE(calls.get<0>());
        EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("note_id = ''")), 0);
        auto row = stored(note->note_id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->isLocal, 1);
    }
    auto synced = createdOnline("synced");
    // Updates follow the same rule: without a usable update_at the edit stays pending, even though
    // the server answered with success.
    server().corruptNextReply("/common_note", "update_at", ReplyCorruption::WrongType);
    auto update = runOnce(QXCommonRequestModel::loadUpdateCommon, synced);
    EXPECT_FALSE(update.get<0>());
    EXPECT_EQ(stored(synced->note_id)->isUpdate, 1);
}

TEST_F(CommonRequests, AnEndedSessionStoresThePendingEditsAndTellsTheCaller) {
    auto synced = createdOnline("synced");
    auto account = QXAccountTools::account();
    ASSERT_TRUE(account);
    server().expireSession(account->session_id);
    // Both are in flight when the session reply comes.
    synced->title = "edited as the session ended";
    // Started without waiting in between; runOnce would finish the first request before the second
    // began, and they would not meet the ended session together.
    NoteCalls update, create;
    QXCommonRequestModel::loadUpdateCommon(synced, update.block());
    auto fresh = newNote("made as the session ended");
    QXCommonRequestModel::loadCommonCreateModel(fresh, create.block());
    ASSERT_TRUE(waitUntil([&] { return update.done() && create.done(); }));
    // Leaves time for a second completion, which the counts of 1 below would catch.
    settle();
    EXPECT_EQ(update.calls, 1);
    EXPECT_EQ(create.calls, 1);
    EXPECT_FALSE(update.get<0>());
    EXPECT_FALSE(create.get<0>());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());

    // The rows are read only after the account is back, since the ended session left the app
    // without one.
    restoreAccount();
    auto edited = stored(synced->note_id);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->title, "edited as the session ended");
    EXPECT_EQ(edited->isUpdate, 1);
    auto made = stored(fresh->note_id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->isLocal, 1);
}

TEST_F(CommonRequests, OnlineOnlyChangesThatFailChangeNothingCompleteOnceAndTellTheUser) {
    struct Case {
        const char* name;
        const char* path;
        bool unreachable;
    };
    const Case cases[] = {
        {"team", "/common_note/team", false},
        {"team", "/common_note/team", true},
        {"nonteam", "/common_note/nonteam", false},
        {"nonteam", "/common_note/nonteam", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.unreachable ? " unreachable" : " refused"));
        auto note = createdOnline(c.name);
        // Taken anew in each round, so that exactly one further message is expected whatever
        // earlier rounds showed.
        const std::size_t toastsBefore = toasts().size();
        if (c.unreachable) {
            makeUnreachable(c.path);
        } else {
            PathFault refuse;
            refuse.code = "NoPermission";
            refuse.msg = "不允许";
            server().setFault(c.path, refuse);
        }
        bool ok = true;
        // Made a std::string so that the comparison is by text; comparing two char pointers would
        // compare addresses.
        const std::string name = c.name;
        if (name == "team") {
            ok = runOnce(QXCommonRequestModel::loadUpdateCommonTeam, note).get<0>();
        } else {
            ok = runOnce(QXCommonRequestModel::loadUpdateCommonModel, note).get<0>();
        }
        // Cleared before the checks so that the next round can create its note online.
        server().clearFaults();
        EXPECT_FALSE(ok);
        auto row = stored(note->note_id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->privacy, "off");
        EXPECT_TRUE(row->team_id.empty());
        EXPECT_EQ(QXRecycleModel::rowCountWithWhere(), 0);
        auto shown = toasts();
        ASSERT_EQ(shown.size(), toastsBefore + 1);
        // A refusal shows the server's own message, while an unreachable server gives the client's
        // fixed one.
        EXPECT_EQ(shown.back(), c.unreachable ? QXRecordRequest::kUnreachableMessage : "不允许");
    }
}

TEST_F(CommonRequests, DeleteMovesTheNoteToTheRecycleBin) {
    auto note = createdOnline("to delete");
    auto calls = remove(note);
    EXPECT_TRUE(calls.get<0>());
    EXPECT_FALSE(stored(note->note_id));
    auto recycled =
        QXRecycleModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(note->note_id)}));
    ASSERT_TRUE(recycled);
    EXPECT_EQ(recycled->note_type, "common_note");
    EXPECT_EQ(recycled->title, "to delete");
    // The recycle record carries its own delete time, besides the kind and title copied from the
    // note.
    EXPECT_GT(recycled->delete_at, 0);
}

TEST_F(CommonRequests, PrivacyAndTeamConversionOnline) {
    auto note = createdOnline("private");
    auto locked = runOnce(QXCommonRequestModel::loadUpdateCommonPrivacy, note);
    ASSERT_TRUE(locked.get<0>());
    EXPECT_EQ(stored(note->note_id)->privacy, "on");
    auto team = runOnce(QXCommonRequestModel::loadUpdateCommonTeam, note);
    ASSERT_TRUE(team.get<0>());
    auto row = stored(note->note_id);
    EXPECT_FALSE(row->team_id.empty());
    EXPECT_EQ(row->team_role, "team_creater");
    // Becoming a team note switches the lock off again: privacy was "on" two steps earlier.
    EXPECT_EQ(row->privacy, "off");
    auto back = runOnce(QXCommonRequestModel::loadUpdateCommonModel, note);
    ASSERT_TRUE(back.get<0>());
    ASSERT_TRUE(back.get<2>());
    // Converting back keeps the id, so the note changes in place and is not replaced by a new one.
    EXPECT_EQ(back.get<2>()->note_id, note->note_id);
    EXPECT_TRUE(stored(note->note_id)->team_id.empty());
}

TEST_F(CommonRequests, AMemberDeletingATeamNoteLeavesTheTeamAndKeepsNoRecycleRecord) {
    auto note = createdOnline("shared");
    ASSERT_TRUE(runOnce(QXCommonRequestModel::loadUpdateCommonTeam, note).get<0>());
    // Saved before the other user signs in, because userId() then no longer names the owner whose
    // record is checked at the end.
    const std::string owner = userId();
    Completion<bool, const qx::Value&> code;
    QXRequestModel::loadTeamCodeTeam_id(note->team_id, code.block());
    ASSERT_TRUE(waitUntil([&] { return code.done(); }));
    ASSERT_TRUE(code.get<0>());
    ASSERT_TRUE(signInAs("bob@example.com", "bob-pass-1"));
    Completion<bool, const qx::Value&> joined;
    QXRequestModel::loadJoinTeamCode(code.get<1>()["team_code"].stringOr(), joined.block());
    ASSERT_TRUE(waitUntil([&] { return joined.done(); }));
    ASSERT_TRUE(joined.get<0>());

    auto copy = std::make_shared<QXCommonModel>(*note);
    copy->team_role = "team_member";
    // The copied row id belongs to the owner's row; it is reset so that the member's copy is saved
    // as a row of its own.
    copy->setRowid(0);
    ASSERT_TRUE(copy->saveToDB());
    auto deleted = remove(copy);
    EXPECT_TRUE(deleted.get<0>());
    EXPECT_FALSE(stored(copy->note_id));
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(), 0);
    // The owner's record has no delete time: the member's delete removed the local copy and left
    // the shared note alive.
    EXPECT_EQ(server().record("common_note", owner, note->note_id)["delete_at"], 0);
}

TEST_F(CommonRequests, ATeamConversionAfterAFailedCreateSendsNothing) {
    makeUnreachable("/common_note");
    auto note = newNote("never reached the server");
    // The note has no server id yet, and a conversion needs one. As the create cannot get through,
    // the team request must not be sent, and the note stays stored as local.
    auto calls = runOnce(QXCommonRequestModel::loadUpdateCommonTeam, note);
    EXPECT_FALSE(calls.get<0>());
    EXPECT_EQ(server().requestCount("/common_note/team"), 0);
    EXPECT_EQ(stored(note->note_id)->isLocal, 1);
}

TEST_F(CommonRequests, DeletingANoteThatNeverReachedTheServerSendsNothing) {
    makeUnreachable("/common_note");
    auto note = newNote("local only");
    runOnce(QXCommonRequestModel::loadCommonCreateModel, note);
    // Reset after the failed create, so that the 0 below speaks for the delete alone.
    server().resetRequestCounts();
    auto calls = remove(note);
    EXPECT_TRUE(calls.get<0>());
    EXPECT_EQ(server().requestCount("/common_note"), 0);
    EXPECT_FALSE(stored(note->note_id));
    // Even a note the server never saw goes to the recycle bin, so the user can still find it
    // there.
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(), 1);
}

} // namespace
