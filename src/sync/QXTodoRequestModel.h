#pragma once
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "model/QXTodoRepeatRules.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The requests about to-do notes and their items, and how their outcomes are stored. Creates
// and updates are stored whatever the outcome (isLocal / isUpdate) and sent again by the next
// push; deletes, privacy and team changes are online only: refused or unreachable, they change
// nothing locally and tell the user. Every completion runs exactly once; any may be empty.
// The repeat arithmetic of the items is reached under this class's name too.
class QXTodoRequestModel : public QXTodoRepeatRules {
public:
    using NotePtr = std::shared_ptr<QXTodoModel>;
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    using NoteBlock = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;
    using FetchNoteBlock = std::function<void(bool ok, NotePtr note)>;
    using ReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;
    using ItemBlock = std::function<void(bool ok, ItemPtr item)>;

    // --- notes
    static void loadTodoNote_id(const std::string& noteId, FetchNoteBlock completeBlock);
    static void loadTodoCreateTodoModel(NotePtr note, NoteBlock completeBlock);
    static void loadTodoUpdateTodoModel(NotePtr note, NoteBlock completeBlock);
    // The title or theme of the caller's copy, written onto the note as stored now and saved as
    // the list saves a rename (loadTodoUpdateTodoModel): stored at once, pending under the
    // row's next change count, and sent through the note's lane until the server holds it.
    // The completion reports that update: YES with the server's reply once it holds the
    // change; NO leaves it stored and pending for the next push. No live note: NO.
    static void loadTodoTitleUpdateTodoModel(NotePtr note, ReplyBlock completeBlock);
    static void loadTodoThemeUpdateTodoModel(NotePtr note, ReplyBlock completeBlock);
    static void loadTodoTopUpdateTodoModel(NotePtr note, NoteBlock completeBlock);
    static void loadTodoPrivacyUpdateTodoModel(NotePtr note, NoteBlock completeBlock);
    static void loadTodoTeamUpdateTodoModel(NotePtr note, NoteBlock completeBlock);
    // Back to a private note: the completion gets the note made from the server's reply.
    static void loadTodoNotTeamUpdateTodoModel(NotePtr note, NoteBlock completeBlock);
    static void loadTodoDeleteTodoModel(NotePtr note, ReplyBlock completeBlock);

    // --- items
    static void loadTodoChunksNote_id(const std::string& noteId, ReplyBlock completeBlock);
    static void loadTodoChunkChunk_id(const std::string& chunkId, ItemBlock completeBlock);
    static void loadTodoChunkCreateChunkModel(ItemPtr item, ItemBlock completeBlock);
    static void loadTodoChunkUpdateChunkModel(ItemPtr item, ItemBlock completeBlock);
    static void loadTodoChunkUpdateTopChunkModel(ItemPtr item, ItemBlock completeBlock);
    // The done flag of the caller's copy (with closed, its doer and done time), written onto
    // the item as stored now and saved as the check button saves it
    // (loadTodoChunkUpdateChunkModel, which stamps the flag's change): stored at once, pending,
    // and sent through the item's lane. The completion reports that update (the stored row);
    // no live item: NO.
    static void loadTodoChunkUpdateDoneChunkModel(ItemPtr item, ItemBlock completeBlock);
    static void loadTodoChunkUpdateConstantAtChunkModel(ItemPtr item, ItemBlock completeBlock);
    // The row is marked before the delete leaves; a delete cut off before its answer (a
    // logout, the quit) completes NO and leaves it marked, and the next push of items asks the
    // server whether the item is gone (QXItemDeleteMark).
    static void loadDeleteChunkModel(ItemPtr item, ReplyBlock completeBlock);
    // The item's row is marked by a delete that no answer has decided yet (on its way, or
    // cut off before its answer).
    static bool isChunkDeleteOpen(const QXTodoChunksModel& item);
    // A re-sort of a note's items: each stored item takes its position, 1, 2, 3 ... in array
    // order (the second form also unpins it), and is saved by its update
    // (loadTodoChunkUpdateChunkModel): stored at once, pending, and sent through its lane. The
    // completion runs once every update did: YES when the server took each (the reply is nil);
    // an item no longer stored counts as NO.
    static void loadUpdateSortChunksArray(const std::vector<ItemPtr>& items,
                                          const std::string& noteId, ReplyBlock completeBlock);
    static void loadUpdateSortAndTopChunksArray(const std::vector<ItemPtr>& items,
                                                const std::string& noteId,
                                                ReplyBlock completeBlock);
    // The note's create, then each item's, as the screens make them (QXNoteWithItemsRequest):
    // all stored at once, the items sent behind the note's create under its server id. The
    // completion runs once after all of them: YES when each was created; the note create's
    // reply; the stored note.
    static void loadTodoAndChunksCreateTodoModel(NotePtr note, std::vector<ItemPtr> chunksArray,
                                                 NoteBlock completeBlock);

    // The item field set a create (with "note_id" and "create_at") or an update sends; for a
    // one-off item without a next occurrence it first fills constant_at from the reminder.
    static qx::Dictionary chunkBody(QXTodoChunksModel& item, bool creation);

    // --- synchronisation (QXTodoSync.cpp)
    // Completes exactly once: YES only when the work was done in full (every pulled record
    // merged and the watermark moved; every pending row acknowledged).
    using SyncBlock = std::function<void(bool ok)>;
    // The changes since each kind's watermark. Rows with unpushed edits are never replaced.
    static void loadLatestTodoCompleteBlock(SyncBlock completeBlock);
    static void loadLatestTodoChunksCompleteBlock(SyncBlock completeBlock);
    // Both pulls in parallel; YES when both succeeded.
    static void loadLatestTodoAndTodoChunksCompleteBlock(SyncBlock completeBlock);
    // Sends every note (items: every item, pictures first) created or changed offline. Push
    // the notes before the items, so that items of a note just created carry its server id.
    static void loadSncLocalDispatchTodoCompleteBlock(SyncBlock completeBlock);
    // Deletes of notes the user saw leave before the server confirmed them, sent again (the
    // push above runs it first: QXNoteDeleteSettle).
    static void settleNoteDeletes(SyncBlock completeBlock);
    // The delete of a note filed in a folder the user deleted, stored inside the caller's
    // transaction; `send` is set to what sends it once that committed (QXNoteRequests).
    static bool storeFiledNoteDelete(const std::string& noteId, const std::string& folderId,
                                     std::function<void()>& send);
    static void loadSncLocalDispatchTodoChunksCompleteBlock(SyncBlock completeBlock);
};
