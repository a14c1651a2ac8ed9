#pragma once
#include "model/QXCommonModel.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

// The requests about common notes and how their outcomes are stored: create, update, delete,
// the privacy lock, team conversion and back, and the single-field edits. Creates and updates
// are stored whatever the outcome (isLocal / isUpdate) and sent again by the next push; the
// online-only operations change nothing locally when the server refuses or cannot be reached,
// and tell the user. Every completion runs exactly once (on the main queue); any may be empty.
class QXCommonRequestModel {
public:
    using NotePtr = std::shared_ptr<QXCommonModel>;
    using NoteBlock = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;
    using ReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;

    static void loadCommonCreateModel(NotePtr note, NoteBlock completeBlock);
    static void loadUpdateCommon(NotePtr note, NoteBlock completeBlock);
    // The same for a note the caller has just stored as it is, marked changed (isUpdate): the
    // row is not read back to check it first.
    static void loadUpdateStoredCommon(NotePtr note, NoteBlock completeBlock);
    static void loadDeleteCommon(NotePtr note, ReplyBlock completeBlock);
    static void loadUpdateCommonPrivacy(NotePtr note, NoteBlock completeBlock);
    static void loadUpdateCommonTeam(NotePtr note, NoteBlock completeBlock);
    // Back to a private note: the completion gets the note made from the server's reply.
    static void loadUpdateCommonModel(NotePtr note, NoteBlock completeBlock);

    // One note as the server holds it, passed on; nothing is written locally.
    static void loadSingleCommon(const std::string& noteId, ReplyBlock completeBlock);

    // The text, title or theme of the caller's copy, written onto the note as stored now
    // and saved as the list and the editor save it (loadUpdateCommon): stored at once, pending
    // under the row's next change count, and sent through the note's lane until the server
    // holds it. The completion reports that update: YES with the server's reply once it holds
    // the change; NO leaves it stored and pending for the next push. No live note: NO, nothing
    // stored.
    static void loadUpdateCommonContent(NotePtr note, ReplyBlock completeBlock);
    static void loadUpdateCommonTitle(NotePtr note, ReplyBlock completeBlock);
    static void loadUpdateCommonTheme(NotePtr note, ReplyBlock completeBlock);
    // The pin of the caller's copy, onto the note as stored now: stored at once and sent by its
    // own request until the server holds it (full updates never carry it). YES once the server
    // holds it; NO leaves it stored and owed for the next push.
    static void loadUpdateCommonTop(NotePtr note, ReplyBlock completeBlock);
    // The same, heard with the stored note (as the lists hear the other kinds' pins).
    static void loadPinCommon(NotePtr note, NoteBlock completeBlock);

    // --- synchronisation (QXCommonSync.cpp)
    // Completes exactly once: YES only when the work was done in full (every pulled record
    // merged and the watermark moved; every pending row acknowledged).
    using SyncBlock = std::function<void(bool ok)>;
    // The changes since the watermark. Rows with unpushed edits are never replaced.
    static void loadLatestCommonCompleteBlock(SyncBlock completeBlock);
    // Sends every note created or changed offline; each note's pictures go to the picture store
    // first, and a note whose pictures failed stays pending unsent.
    static void loadSncLocalDispatchCommonCompleteBlock(SyncBlock completeBlock);
    // Deletes of notes the user saw leave before the server confirmed them, sent again (the
    // push above runs it first: QXNoteDeleteSettle).
    static void settleNoteDeletes(SyncBlock completeBlock);
    // The delete of a note filed in a folder the user deleted, stored inside the caller's
    // transaction; `send` is set to what sends it once that committed (QXNoteRequests).
    static bool storeFiledNoteDelete(const std::string& noteId, const std::string& folderId,
                                     std::function<void()>& send);
};
