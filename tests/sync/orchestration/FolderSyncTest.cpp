/*
 * Exercises the folder synchronisation against the test server, comparing the local folder and
 * link tables with the server's records. Folders, notes and moves go through the same request
 * models the application calls; a path made unreachable beforehand leaves the change pending in
 * its table, and clearing the faults lets the next sync send it. Order therefore matters in the
 * tests: a fault set after a create or move would find it already answered. Rows that no request
 * would produce, such as an orphan or a stale folder, are saved straight to the database.
 */
#include "OrchestrationFixture.h"
#include "sync/records/FolderSupport.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderRequestModel.h"

namespace {

using qx::server::PathFault;
using FolderPtr = QXFolderRequestModel::FolderPtr;
using LinkPtr = QXFolderRequestModel::LinkPtr;

DBWhere byFolder(const std::string& id) {
    return DBWhere("folder_id = ?", {qx::Value(id)});
}
// Fits both the link table and the note table, since each has a note_id column; the tests use it
// to tell a dropped link from a dropped note.
DBWhere byNote(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

// The helpers wait until a request has completed but ignore its result, so the same calls serve
// online and with a path made unreachable.
class FolderSync : public OrchestrationTest {
protected:
    // The request works on the returned object itself: after an answered create it carries the id
    // the server knows the folder by, after an unreachable one the id made here.
    FolderPtr createFolder(const std::string& name, const FolderPtr& parent = nullptr) {
        auto folder = qx::test::newFolder(name, parent);
        Completion<bool, const qx::Value&, FolderPtr> calls;
        QXFolderRequestModel::loadFolderCreateFolderModel(folder, calls.block());
        EXPECT_TRUE(waitUntil([&] { return calls.done(); }));
        return folder;
    }
    // The id is read only after the completion, because the note has none when it is handed over.
    std::string createNote(const std::string& title) {
        auto note = std::make_shared<QXCommonModel>();
        note->title = title;
        Completion<bool, const qx::Value&, std::shared_ptr<QXCommonModel>> calls;
        QXCommonRequestModel::loadCommonCreateModel(note, calls.block());
        EXPECT_TRUE(waitUntil([&] { return calls.done(); }));
        return note->note_id;
    }
    // Copies the folder's ids as they are at the time of the call. For a folder made offline these
    // are ids the server has never seen, so the sync has to replace them in the link too.
    void move(const std::string& noteId, const FolderPtr& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = noteId;
        link->note_type = "common_note";
        link->parent_folder_id = folder->parent_folder_id;
        link->folder_id = folder->folder_id;
        Completion<bool, const qx::Value&, LinkPtr> calls;
        QXFolderRequestModel::loadFolderMoveNoteModel(link, calls.block());
        EXPECT_TRUE(waitUntil([&] { return calls.done(); }));
    }
    bool syncFolders() {
        return runSync(&QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock).ok();
    }
    // The tree request completes with two arguments and runSync's block takes one, so the lambda
    // passes on the success flag and drops the value.
    bool pullTree() {
        return runSync([](QXFolderRequestModel::DoneBlock done) {
                   QXFolderRequestModel::loadFolderAndNotesCompleteBlock(
                       [done](bool ok, const qx::Value&) { done(ok); });
               })
            .ok();
    }
    // Rows still to be sent, over folders and links together. A row with both flags set counts
    // once, as the condition is a single OR.
    static std::int64_t pending() {
        const DBWhere where("isLocal = 1 or isUpdate = 1");
        return QXFolderModel::rowCountWithWhere(where) +
               QXFolderNoteModel::rowCountWithWhere(where);
    }
};

TEST_F(FolderSync, AFolderMadeOfflineWithASubFolderAndMovedNotesSyncsInOnePass) {
    const std::string inTop = createNote("in top");
    const std::string inSub = createNote("in sub");
    makeUnreachable("/folder/create");
    auto top = createFolder("top");
    auto sub = createFolder("sub", top);
    move(inTop, top);
    move(inSub, sub);
    // Confirms the fault worked: both folders wait here, so the sync below has to create them
    // itself.
    ASSERT_EQ(QXFolderModel::rowCountWithWhere(DBWhere("isLocal = 1")), 2);
    server().clearFaults();

    EXPECT_TRUE(syncFolders());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(server().recordCount("folder", userId()), 2);
    auto folders = QXFolderModel::searchWithWhere();
    ASSERT_EQ(folders.size(), 2u);
    FolderPtr serverTop, serverSub;
    // The query sets no order, so the parent id tells the two apart. Had both come back as
    // top-level folders, serverSub would stay null and the assertion below would stop the test.
    for (auto& f : folders)
        (f->parent_folder_id.empty() ? serverTop : serverSub) = f;
    ASSERT_TRUE(serverTop && serverSub);
    EXPECT_EQ(serverSub->parent_folder_id, serverTop->folder_id);
    // The row was re-keyed to the server's id, while the object from the offline create still
    // holds its old one.
    EXPECT_NE(serverTop->folder_id, top->folder_id);
    auto topLink = QXFolderNoteModel::searchSingleWithWhere(byNote(inTop));
    auto subLink = QXFolderNoteModel::searchSingleWithWhere(byNote(inSub));
    ASSERT_TRUE(topLink && subLink);
    EXPECT_EQ(topLink->folder_id, serverTop->folder_id);
    EXPECT_EQ(subLink->folder_id, serverSub->folder_id);
    EXPECT_EQ(subLink->parent_folder_id, serverTop->folder_id);
    // The server holds the same placement.
    EXPECT_EQ(server().record("folder_note", userId(), inSub).value("folder_id", ""),
              serverSub->folder_id);
}

TEST_F(FolderSync, AfterAFailedPushThePullKeepsPendingFoldersAndMoves) {
    auto kept = createFolder("on the server");
    const std::string note = createNote("note");
    ASSERT_EQ(
        server().seed("folder", userId(), {{{"folder_id", "server-only"}, {"folder_name", "s"}}}),
        1);
    // No pending flag is set on this row, so nothing protects it once the server's tree lacks it.
    QXFolderModel stale;
    stale.folder_id = "clean-but-gone";
    stale.folder_name = "gone on the server";
    ASSERT_TRUE(stale.saveToDB());
    makeUnreachable("/folder/create");
    makeUnreachable("/common_note/to_folder");
    auto offline = createFolder("offline");
    move(note, kept);
    // One new folder plus one moved link; "kept" and the note were answered before the faults and
    // do not count.
    ASSERT_EQ(pending(), 2);

    // The failed push makes the whole result false, yet the pull still runs: "server-only" arrives
    // below.
    EXPECT_FALSE(syncFolders());
    // Pending rows survive the pull; clean rows follow the server.
    auto still = QXFolderModel::searchSingleWithWhere(byFolder(offline->folder_id));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->isLocal, 1);
    auto link = QXFolderNoteModel::searchSingleWithWhere(byNote(note));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->isUpdate, 1);
    EXPECT_EQ(link->folder_id, kept->folder_id);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder("server-only")), 1);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder("clean-but-gone")), 0);

    server().clearFaults();
    EXPECT_TRUE(syncFolders());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(server().record("folder_note", userId(), note).value("folder_id", ""),
              kept->folder_id);
}

TEST_F(FolderSync, AFailedTreePullChangesNothing) {
    createFolder("f");
    // A clean row the server does not list, which a successful pull would remove. It shows up a
    // failed reply being taken for an empty tree.
    QXFolderModel local;
    local.folder_id = "clean-local";
    ASSERT_TRUE(local.saveToDB());
    const auto before = snapshotOfAllTables();
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "unreachable");
        PathFault fault;
        if (refused)
            fault.code = "ServerBusy";
        else
            fault.httpStatus = 503;
        server().setFault("/folders_and_notes", fault);
        EXPECT_FALSE(pullTree());
        EXPECT_EQ(snapshotOfAllTables(), before);
    }
    // Clears the 503, so that the next failure comes from the wrongly typed "notes" list alone.
    server().clearFaults();
    server().corruptNextReply("/folders_and_notes", "notes",
                              qx::server::ReplyCorruption::WrongType);
    EXPECT_FALSE(pullTree());
    EXPECT_EQ(snapshotOfAllTables(), before);
}

TEST_F(FolderSync, AMoveIntoAFolderThatIsGoneDropsTheLinkInsteadOfSendingIt) {
    const std::string note = createNote("restored");
    // Saved directly, since move() needs a folder to copy from: a pending link whose folder has no
    // row here.
    QXFolderNoteModel link;
    link.note_id = note;
    link.note_type = "common_note";
    link.folder_id = "deleted-meanwhile";
    link.isUpdate = 1;
    ASSERT_TRUE(link.saveToDB());
    // Creating the note already made requests; counting from zero leaves only those of the
    // dispatch.
    server().resetRequestCounts();
    EXPECT_TRUE(
        runSync(&QXFolderRequestModel::loadSncLocalDispatchFolderMoveNoteCompleteBlock).ok());
    EXPECT_EQ(server().requestCount("/common_note/to_folder"), 0);
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(byNote(note)), 0);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(byNote(note)), 1);
}

TEST_F(FolderSync, DeletingATopFolderTakesItsSubFoldersAndTheirLinks) {
    auto top = createFolder("top");
    auto sub = createFolder("sub", top);
    // Both folders must be known to the server, so that the delete is tested on synced folders and
    // not on ones that exist only here.
    ASSERT_FALSE(top->isLocal || sub->isLocal);
    const std::string inSub = createNote("in sub");
    move(inSub, sub);
    Completion<bool, const qx::Value&> calls;
    QXFolderRequestModel::loadFolderDeleteFolderModel(top, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    EXPECT_TRUE(calls.get<0>());
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(), 0);
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(), 0);
    // The note went to the recycle bin through its delete request.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(byNote(inSub)), 0);
}

// An account at its folder limit: the server refuses new folders with "TooMuchFolders".
class FolderSyncAtTheLimit : public FolderSync {
protected:
    void SetUp() override {
        // Set before the base SetUp, so that the limit is in place when that runs.
        serverOptions.folderLimit = 1;
        FolderSync::SetUp();
    }
    // Counts over all toasts so far, so an unchanged count after a second sync means no new one
    // was shown.
    int refusalToasts() const {
        int count = 0;
        for (const auto& toast : toasts())
            count += toast == "文件夹数量已达上限";
        return count;
    }
};

TEST_F(FolderSyncAtTheLimit, ARefusedFolderLeavesNothingPendingForGood) {
    // Takes the only place under the limit of 1, so every later create is refused.
    auto kept = createFolder("kept");
    ASSERT_FALSE(kept->isLocal);
    const std::string inTop = createNote("in top");
    const std::string inSub = createNote("in sub");
    makeUnreachable("/folder/create");
    // Keeps the rename pending as well. Five changes then wait for the sync: two folders, two
    // links and one rename.
    makeUnreachable("/folder/rename");
    auto top = createFolder("top");
    auto sub = createFolder("sub", top);
    move(inTop, top);
    move(inSub, sub);
    kept->folder_name = "kept, renamed";
    Completion<bool, const qx::Value&, FolderPtr> renamed;
    QXFolderRequestModel::loadFolderRenameFolderModel(kept, renamed.block());
    ASSERT_TRUE(waitUntil([&] { return renamed.done(); }));
    server().clearFaults();

    // The top folder is refused: it leaves with its note's link; its sub-folder, now a
    // top-level folder, is sent in the same sync and refused too, with its note's link; the
    // rename still goes through; one toast.
    syncFolders();
    EXPECT_EQ(refusalToasts(), 1);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(top->folder_id)), 0);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(sub->folder_id)), 0);
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(byNote(inTop)), 0);
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(byNote(inSub)), 0);
    EXPECT_EQ(server().record("folder", userId(), kept->folder_id)["folder_name"], "kept, renamed");
    EXPECT_EQ(pending(), 0);

    // Nothing is pending: the folder synchronisation succeeds again, with no new toast.
    EXPECT_TRUE(syncFolders());
    EXPECT_EQ(refusalToasts(), 1);
    // Only "kept" is left; the refused folders did not come back with the second sync's pull.
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(), 1);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 2) << "notes stay, out of any folder";
}

TEST_F(FolderSync, ASubFolderWhoseParentIsGoneBecomesATopLevelFolder) {
    const std::string note = createNote("inside");
    // A folder never sent, whose parent has no row here; its link below names the same missing
    // parent.
    QXFolderModel orphan;
    orphan.folder_id = "1700000000000009";
    orphan.parent_folder_id = "gone-parent";
    orphan.parent_folder_name = "gone";
    orphan.folder_name = "orphan";
    orphan.isLocal = 1;
    ASSERT_TRUE(orphan.saveToDB());
    QXFolderNoteModel link;
    link.note_id = note;
    link.note_type = "common_note";
    link.parent_folder_id = "gone-parent";
    link.folder_id = orphan.folder_id;
    link.isUpdate = 1;
    ASSERT_TRUE(link.saveToDB());

    // The first result is left open; what counts is that a second sync succeeds and nothing stays
    // pending.
    syncFolders();
    EXPECT_TRUE(syncFolders());
    EXPECT_EQ(pending(), 0);
    auto folders = QXFolderModel::searchWithWhere();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->folder_name, "orphan");
    EXPECT_EQ(folders[0]->parent_folder_id, "");
    auto moved = QXFolderNoteModel::searchSingleWithWhere(byNote(note));
    ASSERT_TRUE(moved);
    // Compared with the folder's present id, not the one saved above, because the create may have
    // re-keyed the row and the link must follow it.
    EXPECT_EQ(moved->folder_id, folders[0]->folder_id);
}

} // namespace
