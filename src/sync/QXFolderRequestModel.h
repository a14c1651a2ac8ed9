#pragma once
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>

// The requests about folders and the placement of notes in folders, and how their outcomes are
// stored: create, rename, disband, delete a folder (with its notes), move a note into a folder.
// Every change is stored at once and sent until the server holds it: creates, renames and
// moves as pending rows (isLocal / isUpdate), disbands and deletes as owed in the outbox
// (QXFolderEnds); the folder synchronisation sends again what is left. Every completion runs
// exactly once (refusals included); any may be empty.
class QXFolderRequestModel {
public:
    using FolderPtr = std::shared_ptr<QXFolderModel>;
    using LinkPtr = std::shared_ptr<QXFolderNoteModel>;
    using FolderBlock = std::function<void(bool ok, const qx::Value& reply, FolderPtr folder)>;
    using LinkBlock = std::function<void(bool ok, const qx::Value& reply, LinkPtr link)>;
    using ReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;
    using DoneBlock = std::function<void(bool ok)>;

    // On success the completion gets the folder made from the reply; the links of the folder's
    // notes, of its sub-folders' notes, and its sub-folders move to the server's id. A folder
    // the server refuses (isRefusedFolder) leaves this device: its notes are in no folder, its
    // sub-folders become top-level folders (still to be created); the refusal is a toast. A
    // sub-folder whose parent the server no longer has becomes a top-level folder to create.
    static void loadFolderCreateFolderModel(FolderPtr folder, FolderBlock completeBlock);
    // The same, without the toast of a refusal (the push shows one for all its refusals).
    static void createFolder(FolderPtr folder, bool toastRefusal, FolderBlock completeBlock);
    // "ChildFolderNotAllowed" or "TooMuchFolders": the server will not take the folder.
    static bool isRefusedFolder(const qx::Value& reply);
    static void loadFolderRenameFolderModel(FolderPtr folder, FolderBlock completeBlock);
    // The folder goes, its notes stay (out of any folder); a top-level folder's sub-folders
    // become top-level folders. Stored at once, the disband owed in the outbox and sent until
    // the server holds it (QXFolderEnds); completes once stored. A folder made here goes at
    // once, unless its create left unanswered: then it is refused (said in a toast) until the
    // create's repeat names the server's folder.
    static void loadFolderDisbandFolderModel(FolderPtr folder, ReplyBlock completeBlock);
    // The folder goes with its notes (team notes stay): stored at once, the notes into the
    // recycle bin, every delete owed in the outbox and sent until the server holds it; completes
    // once stored.
    static void loadFolderDeleteFolderModel(FolderPtr folder, ReplyBlock completeBlock);
    // Deletes every non-team note linked to the folder or its sub-folders, as its kind's delete
    // does (stored at once, then sent); completes once stored.
    static void deleteFolderNoteAndNoteToFolderModel(FolderPtr folder, DoneBlock completeBlock);
    // Files the note into the link's folder (an empty folder_id takes it out of its folder).
    // The link is stored pending, with the move owed in the outbox once it leaves; the answer
    // stores the server's link while the row still holds this move (QXNoteMoves).
    static void loadFolderMoveNoteModel(LinkPtr link, LinkBlock completeBlock);

    // Folder synchronisation (QXFolderSync.cpp). Every completion runs exactly once, with YES
    // only when nothing stayed pending or failed.

    // GET "/folders_and_notes": in one transaction the clean folders and links are replaced by
    // the server's; folders and links still pending (isLocal / isUpdate) are kept. A refusal,
    // a failure or a spoiled reply changes nothing: (NO, reply or nil). Success (YES, reply)
    // on "folder.note.queue".
    static void loadFolderAndNotesCompleteBlock(ReplyBlock completeBlock);
    // Creates the local top-level folders and sends the pending new names, then creates the
    // local sub-folders whose parent exists on the server (a sub-folder whose parent is gone
    // is created as a top-level folder). A refused folder counts as settled, not as failed:
    // the completion tells the other folders' outcome, and the refusal is shown once per push.
    // On "subFolder.snc.queue".
    static void loadSncLocalDispatchFolderCreateAndUpdateCompleteBlock(DoneBlock completeBlock);
    // Sends every pending move; a link whose folder no longer exists is dropped (the note
    // leaves the folder) instead of being sent. Moves whose answer was not heard first meet the
    // server's folder of their note (QXNoteMoves::checkBeforeSending): NO, sending nothing,
    // when the server's tree cannot be read. On "folder.snc.queue".
    static void loadSncLocalDispatchFolderMoveNoteCompleteBlock(DoneBlock completeBlock);
    // The whole folder synchronisation: push folders and names, then moves, then pull the
    // tree; each step runs whatever the one before reported. YES only when all three did.
    static void loadSnclocalFolderAndAllFolderCompltetBlock(DoneBlock completeBlock);
};
