#include "sync/QXRecycleRestore.h"

#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordStore.h"
#include "sync/QXTemporaryId.h"

#include <type_traits>

namespace {

// Whether the restored note keeps the record's id: only a note the server never confirmed
// (its owed delete in the outbox still holds the temporary id) does, and that delete is
// cancelled, and the create, sent again, names the server's note, which
// stays. Any other record's note may be deleted on the server (its delete answered, pulled, or
// on its way): it comes back as a new note under a new temporary id, and an owed delete still
// settles the old one's deletion there.
bool keepsItsId(const QXRecycleModel& record) {
    return QXOutbox::cancelLocalDelete(QXOutbox::kNote, record.note_type, record.note_id) &&
           QXOutbox::restoredUnheard(record.note_type, record.note_id);
}

// The note made from the record's fields, local and undeleted, and its items from the record's
// JSON list, each local and under the note's id. Entries that are not objects are skipped
// rather than stored half-filled.
template <class Note, class Item>
bool restoreNote(const QXRecycleModel& record, std::string& restoredId) {
    auto note = Note::kv_objectWithKeyValues(record.kv_JSONObject());
    if (!note) return false;
    const bool sameId = keepsItsId(record);
    note->note_id = sameId ? record.note_id : QXTemporaryId::nextUnused<Note>("note_id");
    restoredId = note->note_id;
    note->delete_at = 0;
    note->isLocal = 1;
    note->isUpdate = 0;
    note->setRowid(0);
    if (!note->saveToDB()) return false;
    if constexpr (!std::is_void_v<Item>) {
        for (const qx::Value& entry : record.chunksArray) {
            if (!entry.isDictionary()) continue;
            auto item = Item::kv_objectWithKeyValues(entry);
            if (!item || item->chunk_id.empty()) continue;
            item->setRowid(0);
            // An item whose delete was sent and never answered (its row marked) is no part of
            // the restored note: it stays marked under the old note, and the next push sends
            // its delete again.
            if (item->delete_at != 0 && !item->isLocal) {
                item->note_id = record.note_id;
                if (!item->saveToDB()) return false;
                continue;
            }
            item->note_id = note->note_id;
            if (!sameId) item->chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
            item->delete_at = 0;
            item->isLocal = 1;
            item->isUpdate = 0;
            if (!item->saveToDB()) return false;
        }
    }
    return true;
}

} // namespace

bool QXRecycleRestore::restore(const std::string& noteId, std::string* restoredId) {
    if (noteId.empty()) return false;
    auto record = QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
    if (!record) return false;
    std::string madeId;
    const bool ok = QXRecordStore::inTransaction([&] {
        bool made = true;
        if (record->note_type == "common_note")
            made = restoreNote<QXCommonModel, void>(*record, madeId);
        else if (record->note_type == "todo_note")
            made = restoreNote<QXTodoModel, QXTodoChunksModel>(*record, madeId);
        else if (record->note_type == "timeline_note")
            made = restoreNote<QXTimelineModel, QXTimelineChunksModel>(*record, madeId);
        return made && QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(noteId));
    });
    if (ok && restoredId) *restoredId = madeId;
    return ok;
}
