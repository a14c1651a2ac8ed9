/*
 * Forwards the recycle bin's reading and deleting to the record class and its restoring to
 * QXRecycleRestore.
 */
#include "screens/account/QXRecycleRecords.h"

#include "sync/QXRecordStore.h"
#include "sync/QXRecycleRestore.h"

std::vector<std::shared_ptr<QXRecycleModel>>
QXRecycleRecords::recordsOfType(const std::string& noteType) {
    return QXRecycleModel::searchWithWhere(DBWhere("note_type = ?", {qx::Value(noteType)}),
                                           "delete_at desc");
}

bool QXRecycleRecords::restore(const std::string& noteId) {
    return QXRecycleRestore::restore(noteId);
}

// An empty id gives false before any condition is built or the store is asked.
bool QXRecycleRecords::remove(const std::string& noteId) {
    return !noteId.empty() && QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(noteId));
}
