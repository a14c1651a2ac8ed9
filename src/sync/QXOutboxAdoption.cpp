// Entries of earlier builds, brought into today's outbox (QXOutbox::adoptEarlierEntries).
#include "sync/QXOutbox.h"

#include "model/QXOutboxModel.h"

#include "model/QXNoteDatabase.h"
#include "storage/orm/DBHelper.h"

namespace {

std::string quoted(const std::string& table) {
    return '"' + table + '"';
}

// Earlier builds kept the deletes of notes in a table of their own, "note_delete_sent_<user>"
// (note_id, note_type, lasting, isLocal): a lasting row is an owed delete (under the temporary
// id while isLocal), any other a delete on its way.
bool adoptNoteDeletes(DBHelper& helper, const std::string& outbox) {
    const std::string earlier = QXNoteDatabase::perUserTableName("note_delete_sent_%@");
    if (earlier.empty() || !helper.getTableCreatedWithTableName(earlier)) return true;
    return helper.executeSQL(
               "insert or ignore into " + quoted(outbox) +
               " (op_key, kind, family, origin_id, parent_id, op, server_id, made_at)"
               " select 'delete/note/' || note_type || '/' || note_id, 'note', note_type,"
               " note_id, '', case when lasting = 1 then 'delete' else 'deleting' end,"
               " case when lasting = 1 and isLocal = 1 then '' else note_id end, rowid from " +
               quoted(earlier)) &&
           helper.dropTableWithTableName(earlier);
}

} // namespace

bool QXOutbox::adoptMarkedItems(const std::string& family, const std::string& table) {
    auto helper = QXNoteDatabase::getUsingDBHelper();
    const std::string outbox = QXOutboxModel::getTableName();
    if (!helper || outbox.empty() || table.empty()) return false;
    QXOutboxModel::rowCountWithWhere(DBWhere()); // the table, with today's columns
    return helper->executeSQL(
        "insert or ignore into " + quoted(outbox) +
            " (op_key, kind, family, origin_id, parent_id, op, server_id, made_at)"
            " select 'delete/item/' || ? || '/' || chunk_id, 'item', ?, chunk_id, note_id,"
            " 'delete', case when isLocal = 1 then '' else chunk_id end, delete_at from " +
            quoted(table) + " where delete_at <> 0",
        {qx::Value(family), qx::Value(family)});
}

bool QXOutbox::adoptEarlierEntries() {
    auto helper = QXNoteDatabase::getUsingDBHelper();
    const std::string outbox = QXOutboxModel::getTableName();
    if (!helper || outbox.empty()) return false;
    QXOutboxModel::rowCountWithWhere(DBWhere()); // the table, with today's columns
    return helper->executeForTransaction(
        [&](DBHelper& db) { return adoptNoteDeletes(db, outbox); });
}
