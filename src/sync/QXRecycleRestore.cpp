#include "sync/QXRecycleRestore.h"

#include "sync/QXChangeCount.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXFolderRows.h"
#include "sync/QXNoteMoves.h"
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

// The folder the record's note was filed in, while it is still here: not removed, deleted or
// disbanded, and no delete of it owed. Null otherwise: the note comes back in no folder.
std::shared_ptr<QXFolderModel> folderStillHere(const QXRecycleModel& record) {
    if (record.folder_id.empty()) return nullptr;
    auto folder = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(record.folder_id));
    if (!folder || folder->delete_at != 0 || folder->disband_at != 0) return nullptr;
    if (QXOutbox::isDeleteOwed(QXOutbox::kFolder, QXOutbox::kFolderFamily, folder->folder_id))
        return nullptr;
    return folder;
}

// The restored note goes back into its folder as a note made in a folder on this device does:
// its link stored pending and local, owing nothing yet. The note's create re-keys it, and the
// folder push sends it once the note and the folder are on the server. Without a folder to go
// back to, no link stays under the note's id.
bool fileAgain(const QXRecycleModel& record, const std::string& noteId) {
    auto folder = folderStillHere(record);
    if (!folder) return QXFolderNoteModel::deleteWithWhere(QXRecordStore::byNoteId(noteId));
    QXFolderNoteModel link;
    link.parent_folder_id = folder->parent_folder_id;
    link.folder_id = folder->folder_id;
    link.note_id = noteId;
    link.note_type = record.note_type;
    link.isLocal = 1;
    link.isUpdate = 1;
    return QXNoteMoves::store(link, false, false);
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
    note->change_count = QXChangeCount::next(note->change_count); // a row of this build
    note->setRowid(0);
    if (!note->saveToDB() || !fileAgain(record, note->note_id)) return false;
    if constexpr (!std::is_void_v<Item>) {
        for (const qx::Value& entry : record.chunksArray) {
            if (!entry.isDictionary()) continue;
            auto item = Item::kv_objectWithKeyValues(entry);
            if (!item || item->chunk_id.empty()) continue;
            item->setRowid(0);
            // An item the user deleted and the server has not seen deleted (its row marked) is
            // no part of the restored note, whatever became of its create: it stays marked
            // under the old note, its delete owed, and the next push settles it (a create that
            // may have reached the server unheard is sent again by its temporary id, which
            // names the server's item to delete; one the server never took, or whose note is
            // gone there, just goes).
            if (item->delete_at != 0) {
                item->note_id = record.note_id;
                if (!item->saveToDB()) return false;
                continue;
            }
            item->note_id = note->note_id;
            if (!sameId) item->chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
            item->delete_at = 0;
            item->isLocal = 1;
            item->isUpdate = 0;
            item->change_count = QXChangeCount::next(item->change_count);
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

namespace {

// The note and its items stored from the record as they were (see QXRecycleRestore::takeBack).
template <class Note, class Item>
bool takeBackNote(const QXRecycleModel& record, const QXOutbox::DeletedRow& row) {
    auto note = Note::kv_objectWithKeyValues(record.kv_JSONObject());
    if (!note) return false;
    note->delete_at = 0;
    note->isLocal = 0;
    note->isUpdate = row.wasPending ? 1 : 0;
    note->change_count = row.count;
    note->refused_count = row.refusedCount;
    note->setRowid(0);
    if (!note->saveToDB()) return false;
    if constexpr (!std::is_void_v<Item>) {
        for (const qx::Value& entry : record.chunksArray) {
            auto item = entry.isDictionary() ? Item::kv_objectWithKeyValues(entry) : nullptr;
            if (!item || item->chunk_id.empty()) continue;
            item->note_id = note->note_id;
            item->setRowid(0);
            if (!item->saveToDB()) return false;
        }
    }
    auto folder = folderStillHere(record);
    if (!folder) return true;
    QXFolderNoteModel link;
    link.parent_folder_id = folder->parent_folder_id;
    link.folder_id = folder->folder_id;
    link.note_id = note->note_id;
    link.note_type = record.note_type;
    return link.saveToDB();
}

} // namespace

bool QXRecycleRestore::takeBack(const QXRecycleModel& record, const QXOutbox::DeletedRow& row) {
    return QXRecordStore::inTransaction([&] {
        bool made = false;
        if (record.note_type == "common_note")
            made = takeBackNote<QXCommonModel, void>(record, row);
        else if (record.note_type == "todo_note")
            made = takeBackNote<QXTodoModel, QXTodoChunksModel>(record, row);
        else if (record.note_type == "timeline_note")
            made = takeBackNote<QXTimelineModel, QXTimelineChunksModel>(record, row);
        return made && QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(record.note_id));
    });
}
