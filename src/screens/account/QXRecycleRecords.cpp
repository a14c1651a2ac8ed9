#include "screens/account/QXRecycleRecords.h"

#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRecordStore.h"

namespace {

// The note made from the record's fields, marked local and undeleted, and its items from the
// record's JSON list, each local and under the note's id (an item whose delete is still open
// stays marked). Entries that are not objects are skipped rather than stored half-filled.
template <class Note, class Item> bool restoreNote(const QXRecycleModel& record) {
    auto note = Note::kv_objectWithKeyValues(record.kv_JSONObject());
    if (!note) return false;
    note->note_id = record.note_id;
    note->delete_at = 0;
    note->isLocal = 1;
    note->setRowid(0);
    if (!note->saveToDB()) return false;
    if constexpr (!std::is_void_v<Item>) {
        for (const qx::Value& entry : record.chunksArray) {
            if (!entry.isDictionary()) continue;
            auto item = Item::kv_objectWithKeyValues(entry);
            if (!item || item->chunk_id.empty()) continue;
            item->note_id = record.note_id;
            // An item whose delete was sent and never answered (its row marked) is no part of
            // the restored note: it stays marked, and the next push sends its delete again.
            if (item->delete_at == 0 || item->isLocal) {
                item->delete_at = 0;
                item->isLocal = 1;
            }
            item->setRowid(0);
            if (!item->saveToDB()) return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::shared_ptr<QXRecycleModel>>
QXRecycleRecords::recordsOfType(const std::string& noteType) {
    return QXRecycleModel::searchWithWhere(DBWhere("note_type = ?", {qx::Value(noteType)}),
                                           "delete_at desc");
}

bool QXRecycleRecords::restore(const std::string& noteId) {
    if (noteId.empty()) return false;
    auto record = QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
    if (!record) return false;
    return QXRecordStore::inTransaction([&] {
        bool made = true;
        if (record->note_type == "common_note")
            made = restoreNote<QXCommonModel, void>(*record);
        else if (record->note_type == "todo_note")
            made = restoreNote<QXTodoModel, QXTodoChunksModel>(*record);
        else if (record->note_type == "timeline_note")
            made = restoreNote<QXTimelineModel, QXTimelineChunksModel>(*record);
        return made && QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(noteId));
    });
}

bool QXRecycleRecords::remove(const std::string& noteId) {
    return !noteId.empty() && QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(noteId));
}
