#include "screens/notes/QXCommonNoteSaver.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXNoteRows.h"
#include "sync/QXRecordStore.h"

QXCommonNoteSaver::Outcome QXCommonNoteSaver::write(const std::string& noteId,
                                                    const std::string& body,
                                                    std::shared_ptr<QXCommonModel>& saved) {
    auto note = QXNoteRows::liveNote<QXCommonModel>(noteId);
    if (!note) return Outcome::Gone;
    if (note->content() == body) return Outcome::Unchanged;
    QXCommonModel edited = *note;
    edited.setContent(body);
    // Another text or other pictures is a change; the same ones may still differ in style,
    // which only the structural comparison tells.
    const bool sameText =
        edited.content_text == note->content_text && edited.picture_array == note->picture_array;
    if (sameText && note->isEqualToModel(edited)) return Outcome::Unchanged;
    edited.local_at = QXDate::nowMicrosecondsTimeInterval();
    // Pending until the server acknowledges it, under the note's next change count (the update
    // request finds the row already so).
    saved = std::make_shared<QXCommonModel>(edited);
    const bool stored = QXRecordStore::inTransaction([&] {
        return QXChangeCount::store(*saved, QXRecordStore::byNoteId(saved->note_id)) &&
               QXCommonRecordModel::storeBackup(saved->kv_JSONObject(),
                                                QXDate::nowMicrosecondsTimeInterval());
    });
    return stored ? Outcome::Saved : Outcome::Failed;
}

QXCommonNoteSaver::Outcome QXCommonNoteSaver::storeLocally(const std::string& noteId,
                                                           const std::string& body) {
    std::shared_ptr<QXCommonModel> saved;
    return write(noteId, body, saved);
}

QXCommonNoteSaver::Outcome QXCommonNoteSaver::save(const std::string& noteId,
                                                   const std::string& body, Completion completion) {
    std::shared_ptr<QXCommonModel> saved;
    const Outcome outcome = write(noteId, body, saved);
    if (outcome != Outcome::Saved) return outcome;
    // The row holds `saved` as it is, marked changed: the request need not read it back.
    QXCommonRequestModel::loadUpdateStoredCommon(
        // A note created on the server by this save took its backups along in the re-key's
        // transaction (QXRecordStore::rekeyNote).
        saved, [completion](bool ok, const qx::Value&, std::shared_ptr<QXCommonModel> n) {
            if (completion) completion(ok, n);
        });
    return Outcome::Saved;
}
