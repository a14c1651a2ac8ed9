/*
 * Drives folder creates, renames, moves, deletes and disbands through the request model, then
 * checks the completion and the rows left in the local store. Most tests first make folders or
 * notes through the fixture, then set a server fault or stop the server, and only then send the
 * request under test, so the setup itself is not hit. Links between notes and folders are either
 * saved straight to the store or handed to a move. The isLocal and isUpdate flags of the stored
 * rows tell work still pending from work the server has acknowledged.
 */
#include "FolderSupport.h"
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXRecycleModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutbox.h"

namespace {

using qx::server::PathFault;
using FolderPtr = QXFolderRequestModel::FolderPtr;
using LinkPtr = QXFolderRequestModel::LinkPtr;
using FolderCalls = Completion<bool, const qx::Value&, FolderPtr>;
using ReplyCalls = Completion<bool, const qx::Value&>;

DBWhere byFolder(const std::string& id) {
    return DBWhere("folder_id = ?", {qx::Value(id)});
}
DBWhere byNote(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

using qx::test::newFolder;

// Builds a link without saving it; the caller stores it or passes it to a move. folder_id is the
// folder the note sits in directly and parent_folder_id the one above it: a note in a top folder
// has ("", top), a note in a sub-folder has (top, sub).
LinkPtr link(const std::string& noteId, const std::string& parentId, const std::string& folderId) {
    auto l = std::make_shared<QXFolderNoteModel>();
    l->note_id = noteId;
    l->parent_folder_id = parentId;
    l->folder_id = folderId;
    l->note_type = "common_note";
    return l;
}

class FolderRequests : public RecordsTest {
protected:
    FolderCalls create(FolderPtr folder) {
        return runOnce(QXFolderRequestModel::loadFolderCreateFolderModel, std::move(folder));
    }
    // Makes the note through the request model and waits for the completion, but does not check
    // its success flag. Callers read note_id from this same object, not from the reply.
    std::shared_ptr<QXCommonModel> note(const std::string& title) {
        auto n = std::make_shared<QXCommonModel>();
        n->title = title;
        Completion<bool, const qx::Value&, std::shared_ptr<QXCommonModel>> calls;
        QXCommonRequestModel::loadCommonCreateModel(n, calls.block());
        EXPECT_TRUE(waitUntil([&] { return calls.done(); }));
        return n;
    }
};

TEST_F(FolderRequests, AFolderMadeOfflineTakesItsLinksAndSubFoldersToTheServerId) {
    makeUnreachable("/folder/create");
    auto top = newFolder("top");
    EXPECT_FALSE(create(top).get<0>());
    auto sub = newFolder("sub", top);
    EXPECT_FALSE(create(sub).get<0>());
    // Two folders made offline need different ids, or the links and sub-folders of one could not
    // be told from those of the other.
    EXPECT_NE(top->folder_id, sub->folder_id);
    // Copied as a string because the object is sent again below and its id may be replaced then.
    const std::string oldTop = top->folder_id;
    ASSERT_TRUE(link("n1", "", oldTop)->saveToDB());             // directly in the folder
    ASSERT_TRUE(link("n2", oldTop, sub->folder_id)->saveToDB()); // in its sub-folder
    server().clearFaults();

    // The same object is created a second time, now that the server can be reached; this is what
    // swaps the local id for the server's.
    auto calls = create(top);
    ASSERT_TRUE(calls.get<0>());
    const std::string newTop = calls.get<2>()->folder_id;
    EXPECT_NE(newTop, oldTop);
    // The row is moved, not copied: none may remain under the old id and exactly one may exist
    // under the new.
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(oldTop)), 0);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(newTop)), 1);
    auto n1 = QXFolderNoteModel::searchSingleWithWhere(byNote("n1"));
    EXPECT_EQ(n1->folder_id, newTop);
    auto n2 = QXFolderNoteModel::searchSingleWithWhere(byNote("n2"));
    EXPECT_EQ(n2->parent_folder_id, newTop);
    // Only the top folder's create is repeated here, so the link keeps the sub-folder's id and
    // just its parent id changes.
    EXPECT_EQ(n2->folder_id, sub->folder_id);
    auto storedSub = QXFolderModel::searchSingleWithWhere(byFolder(sub->folder_id));
    ASSERT_TRUE(storedSub);
    EXPECT_EQ(storedSub->parent_folder_id, newTop);
}

TEST_F(FolderRequests, RefusedCreatesAndRenamesCompleteOnceAndDropTheFolder) {
    struct Case {
        const char* path;
        const char* code;
    };
    for (const Case& c :
         {Case{"/folder/create", "TooMuchFolders"}, Case{"/folder/create", "ChildFolderNotAllowed"},
          Case{"/folder/rename", "FolderNotFound"}}) {
        SCOPED_TRACE(c.code);
        auto folder = newFolder("refused");
        // A rename needs a folder the server has already accepted, while the two create cases
        // start from an unsent one.
        if (std::string(c.path) == "/folder/rename") {
            ASSERT_TRUE(create(folder).get<0>());
        }
        PathFault refuse;
        refuse.code = c.code;
        // The code doubles as the message, so the last toast can be matched to the case that
        // caused it.
        refuse.msg = c.code;
        server().setFault(c.path, refuse);
        FolderCalls calls;
        if (std::string(c.path) == "/folder/rename")
            QXFolderRequestModel::loadFolderRenameFolderModel(folder, calls.block());
        else
            QXFolderRequestModel::loadFolderCreateFolderModel(folder, calls.block());
        ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
        // Waiting on after the first completion gives a wrong second one time to arrive; without
        // it the count of 1 below would prove little.
        settle();
        server().clearFaults();
        EXPECT_EQ(calls.calls, 1);
        EXPECT_FALSE(calls.get<0>());
        EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(folder->folder_id)), 0);
        EXPECT_EQ(toasts().back(), c.code);
    }
}

TEST_F(FolderRequests, AMoveIntoALocalFolderStaysPendingWithoutARequest) {
    makeUnreachable("/folder/create");
    auto folder = newFolder("offline");
    create(folder);
    // The server is reachable again before the move, so a missing request can only come from the
    // folder still being local, not from the fault.
    server().clearFaults();
    auto n = note("to move");
    // Counting starts after the note's own create, leaving only what the move sends.
    server().resetRequestCounts();
    Completion<bool, const qx::Value&, LinkPtr> calls;
    QXFolderRequestModel::loadFolderMoveNoteModel(link(n->note_id, "", folder->folder_id),
                                                  calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    EXPECT_FALSE(calls.get<0>());
    EXPECT_EQ(server().requestCount("/common_note/to_folder"), 0);
    auto stored = QXFolderNoteModel::searchSingleWithWhere(byNote(n->note_id));
    ASSERT_TRUE(stored);
    // isUpdate 1 marks the link as still to be sent; an acknowledged move leaves 0.
    EXPECT_EQ(stored->isUpdate, 1);
}

TEST_F(FolderRequests, AMoveWhileOfflineStaysPending) {
    auto created = create(newFolder("online"));
    ASSERT_TRUE(created.get<0>());
    auto n = note("to move");
    // Stopped only after the folder and the note were made, so the move has a target with a server
    // id and fails for want of a connection alone.
    server().stop();
    Completion<bool, const qx::Value&, LinkPtr> calls;
    QXFolderRequestModel::loadFolderMoveNoteModel(link(n->note_id, "", created.get<2>()->folder_id),
                                                  calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    settle();
    EXPECT_EQ(calls.calls, 1);
    EXPECT_FALSE(calls.get<0>());
    auto stored = QXFolderNoteModel::searchSingleWithWhere(byNote(n->note_id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isUpdate, 1);
    // The failed move is not rolled back: the note stays filed in the chosen folder here.
    EXPECT_EQ(stored->folder_id, created.get<2>()->folder_id);
}

TEST_F(FolderRequests, ASpoiledCreateReplyKeepsTheFolderLocal) {
    // The create is answered, but the reply's folder field has the wrong type, so no server id can
    // be taken from it and the create must count as failed.
    server().corruptNextReply("/folder/create", "folder", qx::server::ReplyCorruption::WrongType);
    auto folder = newFolder("spoiled");
    auto calls = create(folder);
    EXPECT_FALSE(calls.get<0>());
    auto stored = QXFolderModel::searchSingleWithWhere(byFolder(folder->folder_id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isLocal, 1);
    // Guards against storing a folder with the empty id that an unreadable reply could yield.
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(DBWhere("folder_id = ''")), 0);
}

TEST_F(FolderRequests, AMoveIntoASyncedFolderIsAcknowledged) {
    auto folder = newFolder("online");
    auto created = create(folder);
    ASSERT_TRUE(created.get<0>());
    auto target = created.get<2>();
    auto n = note("to move");
    Completion<bool, const qx::Value&, LinkPtr> calls;
    QXFolderRequestModel::loadFolderMoveNoteModel(link(n->note_id, "", target->folder_id),
                                                  calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    ASSERT_TRUE(calls.get<0>());
    auto stored = QXFolderNoteModel::searchSingleWithWhere(byNote(n->note_id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isUpdate, 0);
    EXPECT_EQ(stored->folder_id, target->folder_id);
}

TEST_F(FolderRequests, DeletingAFolderCompletesEvenWhenANoteDeleteCannotBeSent) {
    auto created = create(newFolder("doomed"));
    ASSERT_TRUE(created.get<0>());
    auto folder = created.get<2>();
    auto plain = note("plain");
    auto team = note("team");
    // The team fields are written to the local row only, which is enough for the folder's delete
    // to treat this note differently from the plain one.
    team->team_id = "t1";
    team->team_role = "team_creater";
    ASSERT_TRUE(team->updateToDB());
    ASSERT_TRUE(link(plain->note_id, "", folder->folder_id)->saveToDB());
    ASSERT_TRUE(link(team->note_id, "", folder->folder_id)->saveToDB());
    makeUnreachable("/common_note");

    ReplyCalls calls;
    QXFolderRequestModel::loadFolderDeleteFolderModel(folder, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    // The folder's completion does not wait for the note's delete to succeed, so the remaining
    // requests must end before the store is checked.
    ASSERT_TRUE(waitUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }));
    settle();
    EXPECT_EQ(calls.calls, 1);
    EXPECT_TRUE(calls.get<0>());
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(folder->folder_id)), 0);
    // The plain note is in the recycle bin, its delete owed for the next push; the team note
    // was left alone.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 1);
    EXPECT_EQ(
        QXRecycleModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(plain->note_id)})), 1);
    EXPECT_TRUE(QXOutbox::isDeleteOwed(QXOutbox::kNote, "common_note", plain->note_id));
}

TEST_F(FolderRequests, DisbandingATopFolderFreesItsSubFoldersAndNotes) {
    auto topCalls = create(newFolder("top"));
    ASSERT_TRUE(topCalls.get<0>());
    auto top = topCalls.get<2>();
    auto subCalls = create(newFolder("sub", top));
    ASSERT_TRUE(subCalls.get<0>());
    auto sub = subCalls.get<2>();
    // No notes n1 and n2 are made; the disband is checked on the link rows alone.
    ASSERT_TRUE(link("n1", "", top->folder_id)->saveToDB());
    ASSERT_TRUE(link("n2", top->folder_id, sub->folder_id)->saveToDB());
    ReplyCalls calls;
    QXFolderRequestModel::loadFolderDisbandFolderModel(top, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    ASSERT_TRUE(calls.get<0>());
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(byFolder(top->folder_id)), 0);
    auto freed = QXFolderModel::searchSingleWithWhere(byFolder(sub->folder_id));
    ASSERT_TRUE(freed);
    EXPECT_TRUE(freed->parent_folder_id.empty());
    // A note directly in the disbanded folder loses its link row altogether, whereas the note in
    // the sub-folder keeps its row and only has the parent id emptied: (top, sub) becomes ("",
    // sub).
    EXPECT_EQ(QXFolderNoteModel::rowCountWithWhere(byNote("n1")), 0);
    auto inSub = QXFolderNoteModel::searchSingleWithWhere(byNote("n2"));
    ASSERT_TRUE(inSub);
    EXPECT_TRUE(inSub->parent_folder_id.empty());
}

} // namespace
