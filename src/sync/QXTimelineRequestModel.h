#pragma once
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The requests about timeline notes and their items, and how their outcomes are stored.
// Creates and updates are stored whatever the outcome (isLocal / isUpdate) and sent again by
// the next push; deletes, privacy and team changes are online only: refused or unreachable,
// they change nothing locally and tell the user. Every completion runs exactly once; any may be
// empty.
class QXTimelineRequestModel {
public:
    using NotePtr = std::shared_ptr<QXTimelineModel>;
    using ItemPtr = std::shared_ptr<QXTimelineChunksModel>;
    using NoteBlock = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;
    using FetchNoteBlock = std::function<void(bool ok, NotePtr note)>;
    using ReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;
    using ItemBlock = std::function<void(bool ok, ItemPtr item)>;

    // --- notes
    static void loadTimelineNote_id(const std::string& noteId, FetchNoteBlock completeBlock);
    static void loadTimelineCreateTimelineModel(NotePtr note, NoteBlock completeBlock);
    static void loadTimelineUpdateTimelineModel(NotePtr note, NoteBlock completeBlock);
    // The title or theme of the caller's copy, written onto the note as stored now and saved as
    // the list saves a rename (loadTimelineUpdateTimelineModel): stored at once, pending under
    // the row's next change count, and sent through the note's lane until the server holds it.
    // The completion reports that update: YES with the server's reply once it holds the
    // change; NO leaves it stored and pending for the next push. No live note: NO.
    static void loadTimelineTitleUpdateTimelineModel(NotePtr note, ReplyBlock completeBlock);
    static void loadTimelineThemeUpdateTimelineModel(NotePtr note, ReplyBlock completeBlock);
    static void loadTimelineTopUpdateTimelineModel(NotePtr note, NoteBlock completeBlock);
    static void loadTimelinePrivacyUpdateTimelineModel(NotePtr note, NoteBlock completeBlock);
    static void loadTimelineTeamUpdateTimelineModel(NotePtr note, NoteBlock completeBlock);
    // Back to a private note: the completion gets the note made from the server's reply.
    static void loadTimelineNotTeamUpdateTimelineModel(NotePtr note, NoteBlock completeBlock);
    static void loadTimelineDeleteTimelineModel(NotePtr note, ReplyBlock completeBlock);
    // The note's create, then each item's, as the screens make them (QXNoteWithItemsRequest):
    // all stored at once, the items sent behind the note's create under its server id. The
    // completion runs once after all of them: YES when each was created; the note create's
    // reply; the stored note.
    static void loadTimelineAndChunksCreateTimelineModel(NotePtr note,
                                                         std::vector<ItemPtr> chunksArray,
                                                         NoteBlock completeBlock);

    // --- items
    static void loadTimelineChunksNote_id(const std::string& noteId, ReplyBlock completeBlock);
    static void loadTimelineChunkChunk_id(const std::string& chunkId, ItemBlock completeBlock);
    // Gives each reminder component that is 0 the current local date's value first.
    static void loadTimelineChunkCreateChunkModel(ItemPtr item, ItemBlock completeBlock);
    static void loadTimelineChunkUpdateChunkModel(ItemPtr item, ItemBlock completeBlock);
    // The row is marked before the delete leaves; a delete cut off before its answer (a
    // logout, the quit, a lost connection) completes NO and leaves it marked, and the next push
    // of items sends it again (QXItemDeleteMark).
    static void loadDeleteChunkModel(ItemPtr item, ReplyBlock completeBlock);
    // The item's row is marked by a delete that no answer has decided yet (on its way, or
    // cut off before its answer).
    static bool isChunkDeleteOpen(const QXTimelineChunksModel& item);

    // The item object a create (with "note_id") or an update sends.
    static qx::Dictionary chunkBody(const QXTimelineChunksModel& item, bool withNoteId);

    // --- synchronisation (QXTimelineSync.cpp)
    // Completes exactly once: YES only when the work was done in full (every pulled record
    // merged and the watermark moved; every pending row acknowledged).
    using SyncBlock = std::function<void(bool ok)>;
    // The changes since each kind's watermark. Rows with unpushed edits are never replaced.
    static void loadLatestTimelineCompleteBlock(SyncBlock completeBlock);
    static void loadLatestTimelineChunksCompleteBlock(SyncBlock completeBlock);
    // Both pulls in parallel; YES when both succeeded.
    static void loadLatestTimelineAndTimelineChunksCompleteBlock(SyncBlock completeBlock);
    // Sends every note (items: every item, pictures first) created or changed offline. Push
    // the notes before the items, so that items of a note just created carry its server id.
    static void loadSncLocalDispatchTimelineCompleteBlock(SyncBlock completeBlock);
    // Deletes of notes the user saw leave before the server confirmed them, sent again (the
    // push above runs it first: QXNoteDeleteSettle).
    static void settleNoteDeletes(SyncBlock completeBlock);
    // The delete of a note filed in a folder the user deleted, stored inside the caller's
    // transaction; `send` is set to what sends it once that committed (QXNoteRequests).
    static bool storeFiledNoteDelete(const std::string& noteId, const std::string& folderId,
                                     std::function<void()>& send);
    static void loadSncLocalDispatchTimelineChunksCompleteBlock(SyncBlock completeBlock);
};
