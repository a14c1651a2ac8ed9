/*
 * Turns the timeline calls of notes and items into calls of shared request templates, which are
 * told by traits which records and paths they work on. A single note goes through Notes and a
 * single item through Items, while a note created together with its items takes both sets of
 * traits at once. The functions keep no state of their own: records and completions are moved or
 * passed straight on. The one piece of logic written out here is the body an item is sent with.
 */
#include "sync/QXTimelineRequestModel.h"

#include "model/QXAccountTools.h"
#include "sync/QXItemRequests.h"
#include "sync/QXListNoteBodies.h"
#include "sync/QXNoteDeleteSettle.h"
#include "sync/QXNoteRequests.h"
#include "sync/QXNoteWithItemsRequest.h"
#include "sync/QXTimelineTraits.h"

namespace {

// What the note templates need to know of a timeline note at compile time. The single requests,
// the create with items and the settling of open deletes are all instantiated with this one
// struct, so they agree on the path and the record types; a change here reaches all three.
struct NoteTraits {
    using Note = QXTimelineModel;
    using Item = QXTimelineChunksModel;
    static constexpr const char* kPath = "/timeline_note";
    static constexpr const char* kNoteType = "timeline_note";
    static constexpr const char* kCreateStampKey = "update_at";
    static constexpr bool kNonTeamSendsBody = true;

    static qx::Dictionary createBody(const Note& note) { return QXListNoteCreateBody(note); }
    static qx::Dictionary updateBody(const Note& note) { return QXListNoteUpdateBody(note); }
};

using Notes = QXNoteRequests<NoteTraits>;
using Items = QXItemRequests<QXTimelineItemTraits>;

} // namespace

// Builds the body from the item without changing it. withNoteId is what tells a create from an
// update: with it the body also names the note and carries a create time above 0, without it both
// are left out, so an update neither moves the item to another note nor restamps it.
qx::Dictionary QXTimelineRequestModel::chunkBody(const QXTimelineChunksModel& item,
                                                 bool withNoteId) {
    qx::Dictionary body;
    if (withNoteId) QXRecordRequest::setText(body, "note_id", item.note_id);
    QXRecordRequest::setText(body, "content", item.content());
    // "off" is the fallback for both switches in the body only. The test for "on" further down
    // reads the item's own fields, so an empty switch counts as off there too.
    QXRecordRequest::setTextOr(body, "remind_sms", item.remind_sms, "off");
    QXRecordRequest::setTextOr(body, "remind_popup", item.remind_popup, "off");
    // The date parts are passed on as the item holds them. A part that is 0 is not filled in here;
    // the item create does that before it sends.
    QXRecordRequest::setInt(body, "remind_year", item.remind_year);
    QXRecordRequest::setInt(body, "remind_month", item.remind_month);
    QXRecordRequest::setInt(body, "remind_day", item.remind_day);
    QXRecordRequest::setInt(body, "remind_hour", item.remind_hour);
    QXRecordRequest::setInt(body, "remind_minute", item.remind_minute);
    // Recipients are set only when a reminder is on, and only the exact text "on" counts. With
    // remind_sms "off", remind_popup "on", no remind_user_ids and a signed-in user "42", the body
    // gets "42" as remind_user_ids; with both switches off this step adds nothing.
    if (item.remind_sms == "on" || item.remind_popup == "on") {
        std::string ids = item.remind_user_ids;
        if (ids.empty()) {
            // The signed-in user is the default recipient, looked up only when the item names
            // nobody. With no account the list stays empty. The default goes into the body alone,
            // so the item still names nobody afterwards.
            auto account = QXAccountTools::account();
            if (account) ids = account->user_id;
        }
        QXRecordRequest::setText(body, "remind_user_ids", ids);
    }
    // The create time the item was made with, so that it keeps its place among the items of
    // its minute on every device (a conflict copy right after its original); without it the
    // server stamps the item with the time the create arrived.
    if (withNoteId && item.create_at > 0)
        QXRecordRequest::setInt(body, "create_at", item.create_at);
    return body;
}

void QXTimelineRequestModel::loadTimelineNote_id(const std::string& noteId,
                                                 FetchNoteBlock completeBlock) {
    Notes::fetch(noteId, std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineCreateTimelineModel(NotePtr note,
                                                             NoteBlock completeBlock) {
    Notes::create(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineUpdateTimelineModel(NotePtr note,
                                                             NoteBlock completeBlock) {
    Notes::update(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineTitleUpdateTimelineModel(NotePtr note,
                                                                  ReplyBlock completeBlock) {
    // The lambda copies the title and nothing else from the caller's note to the stored row. If
    // the caller's copy still has an old theme while the row already has a newer one, the rename
    // leaves the newer theme in place.
    Notes::updateFields(
        note, [](QXTimelineModel& row, const QXTimelineModel& from) { row.title = from.title; },
        std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineThemeUpdateTimelineModel(NotePtr note,
                                                                  ReplyBlock completeBlock) {
    // The mirror of the rename: a title changed in the meantime survives a theme change made from
    // an older copy.
    Notes::updateFields(
        note, [](QXTimelineModel& row, const QXTimelineModel& from) { row.theme = from.theme; },
        std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineTopUpdateTimelineModel(NotePtr note,
                                                                NoteBlock completeBlock) {
    Notes::top(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelinePrivacyUpdateTimelineModel(NotePtr note,
                                                                    NoteBlock completeBlock) {
    Notes::privacy(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineTeamUpdateTimelineModel(NotePtr note,
                                                                 NoteBlock completeBlock) {
    Notes::team(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineNotTeamUpdateTimelineModel(NotePtr note,
                                                                    NoteBlock completeBlock) {
    Notes::nonTeam(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineDeleteTimelineModel(NotePtr note,
                                                             ReplyBlock completeBlock) {
    Notes::remove(std::move(note), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineAndChunksCreateTimelineModel(
    NotePtr note, std::vector<ItemPtr> chunksArray, NoteBlock completeBlock) {
    // Needs the traits of both record types, because the items are sent under the id that the
    // note's create brings back.
    QXNoteWithItemsRequest<NoteTraits, QXTimelineItemTraits>::create(
        std::move(note), std::move(chunksArray), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineChunksNote_id(const std::string& noteId,
                                                       ReplyBlock completeBlock) {
    Items::fetchOfNote(noteId, std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineChunkChunk_id(const std::string& chunkId,
                                                       ItemBlock completeBlock) {
    Items::fetch(chunkId, std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(ItemPtr item,
                                                               ItemBlock completeBlock) {
    Items::create(std::move(item), std::move(completeBlock));
}

void QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel(ItemPtr item,
                                                               ItemBlock completeBlock) {
    Items::update(std::move(item), std::move(completeBlock));
}

void QXTimelineRequestModel::loadDeleteChunkModel(ItemPtr item, ReplyBlock completeBlock) {
    Items::removeMarked(std::move(item), std::move(completeBlock));
}

bool QXTimelineRequestModel::isChunkDeleteOpen(const QXTimelineChunksModel& item) {
    // Looks the mark up by the two ids alone, so other fields of the passed object play no part in
    // the answer. The object must carry the ids its row is stored under now, which change when a
    // note gets its server id.
    return QXItemDeleteMark<QXTimelineItemTraits>::isMarked(item.note_id, item.chunk_id);
}

void QXTimelineRequestModel::settleNoteDeletes(SyncBlock completeBlock) {
    QXNoteDeleteSettle<NoteTraits>::settle(std::move(completeBlock));
}

bool QXTimelineRequestModel::storeFiledNoteDelete(const std::string& noteId,
                                                  const std::string& folderId,
                                                  std::function<void()>& send) {
    // send is only filled in here, not run. Running it before the caller's transaction has
    // committed could delete the note on the server while a rollback keeps it locally.
    return Notes::storeFiledRemoval(noteId, folderId, send);
}
