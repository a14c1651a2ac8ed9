/*
 * Binds common notes to the shared note request templates: a traits struct supplies the path, the
 * type name and the request bodies, and most public methods just hand their note and completion to
 * the template built on it. The content, title and theme edits also pass a small function that
 * copies one field from the caller's note onto the stored row. Fetching a single note bypasses the
 * template and goes straight to the request layer. Unconfirmed deletes are settled by a second
 * template over the same traits.
 */
#include "sync/QXCommonRequestModel.h"

#include "sync/QXNoteDeleteSettle.h"
#include "sync/QXNoteRequests.h"

namespace {

struct CommonTraits {
    using Note = QXCommonModel;
    using Item = void;
    // loadSingleCommon spells this path out again, so a change here has to be made there too.
    static constexpr const char* kPath = "/common_note";
    static constexpr const char* kNoteType = "common_note";
    static constexpr const char* kCreateStampKey = "create_at";
    static constexpr bool kNonTeamSendsBody = false;

    static qx::Dictionary createBody(const Note& note) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "title", note.title);
        QXRecordRequest::setText(body, "content", note.content());
        // A create names "theme1" as the fallback theme; updateBody passes the theme with no
        // fallback.
        QXRecordRequest::setTextOr(body, "theme", note.theme, "theme1");
        QXRecordRequest::setText(body, "privacy", note.privacy);
        QXRecordRequest::setText(body, "top", note.top);
        QXRecordRequest::setInt(body, "top_at", note.top_at);
        QXRecordRequest::setInt(body, "local_at", note.local_at);
        return body;
    }
    // A team member never sends the title. The lock and the pin are left out, as for the list
    // notes (QXListNoteBodies.h): only their own requests change them.
    static qx::Dictionary updateBody(const Note& note) {
        qx::Dictionary body;
        // Any other role, the empty one included, sends the title. For "team_member" the body can
        // hold content, theme and local_at at most.
        if (note.team_role != "team_member") QXRecordRequest::setText(body, "title", note.title);
        QXRecordRequest::setText(body, "content", note.content());
        QXRecordRequest::setText(body, "theme", note.theme);
        QXRecordRequest::setInt(body, "local_at", note.local_at);
        return body;
    }
};
using Requests = QXNoteRequests<CommonTraits>;

} // namespace

void QXCommonRequestModel::loadCommonCreateModel(NotePtr note, NoteBlock completeBlock) {
    Requests::create(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommon(NotePtr note, NoteBlock completeBlock) {
    Requests::update(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateStoredCommon(NotePtr note, NoteBlock completeBlock) {
    Requests::updateStored(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadDeleteCommon(NotePtr note, ReplyBlock completeBlock) {
    Requests::remove(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommonPrivacy(NotePtr note, NoteBlock completeBlock) {
    Requests::privacy(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommonTeam(NotePtr note, NoteBlock completeBlock) {
    Requests::team(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommonModel(NotePtr note, NoteBlock completeBlock) {
    Requests::nonTeam(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::loadSingleCommon(const std::string& noteId, ReplyBlock completeBlock) {
    // The block is moved into this wrapper and both callbacks below hold a copy of it, so
    // whichever outcome arrives reaches the same completion.
    QXOnce<bool, const qx::Value&> once(std::move(completeBlock));
    // A reply that is not a success still reaches the caller in full, with false, so its error can
    // be read; the failure callback has no reply and passes a default Value.
    QXRecordRequest::fetch(
        QXRecordRequest::url("/common_note", {{"note_id", noteId}}),
        [once](const qx::Value& reply) { once(QXRecordRequest::isSuccess(reply), reply); },
        [once] { once(false, qx::Value()); });
}

void QXCommonRequestModel::loadUpdateCommonContent(NotePtr note, ReplyBlock completeBlock) {
    // Only the content is copied, so a title or theme that changed in the stored row after the
    // caller took its copy is kept.
    Requests::updateFields(
        note, [](QXCommonModel& row, const QXCommonModel& from) { row.setContent(from.content()); },
        std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommonTitle(NotePtr note, ReplyBlock completeBlock) {
    Requests::updateFields(
        note, [](QXCommonModel& row, const QXCommonModel& from) { row.title = from.title; },
        std::move(completeBlock));
}

void QXCommonRequestModel::loadUpdateCommonTheme(NotePtr note, ReplyBlock completeBlock) {
    Requests::updateFields(
        note, [](QXCommonModel& row, const QXCommonModel& from) { row.theme = from.theme; },
        std::move(completeBlock));
}

// The pin, by its own request (QXNotePin).
void QXCommonRequestModel::loadUpdateCommonTop(NotePtr note, ReplyBlock completeBlock) {
    // The wrapping lambda is callable even when completeBlock is empty, so the test for an empty
    // block has to be made inside it.
    Requests::top(std::move(note), [done = std::move(completeBlock)](
                                       bool ok, const qx::Value& reply, const NotePtr&) {
        if (done) done(ok, reply);
    });
}

void QXCommonRequestModel::loadPinCommon(NotePtr note, NoteBlock completeBlock) {
    Requests::top(std::move(note), std::move(completeBlock));
}

void QXCommonRequestModel::settleNoteDeletes(SyncBlock completeBlock) {
    QXNoteDeleteSettle<CommonTraits>::settle(std::move(completeBlock));
}

bool QXCommonRequestModel::storeFiledNoteDelete(const std::string& noteId,
                                                const std::string& folderId,
                                                std::function<void()>& send) {
    return Requests::storeFiledRemoval(noteId, folderId, send);
}
