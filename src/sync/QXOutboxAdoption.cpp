// Entries of earlier builds, brought into today's outbox (QXOutbox::adoptEarlierEntries).
#include "sync/QXOutbox.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXNoteDatabase.h"
#include "model/QXOutboxModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "storage/orm/DBHelper.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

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

// Rows an earlier build left local (made here, under a temporary id) with no create in the
// outbox. That build may have sent their create and never heard the answer, so each is taken
// in as a create that may have been taken: the gate stays shut for its family until the
// resend's answer decides (QXOutbox::mayTakeIn), and no pull lists the server's copy beside
// the row meanwhile. This build counts every row it writes from 1, so such rows hold count 0;
// once taken in they hold 1. An item of a local note, or a sub-folder of a local folder, never
// left, and is left to the push.
const char* const kUnheard = "isLocal = 1 and change_count = 0";

template <class Record> bool anyUnheard(const std::string& more = {}) {
    return Record::rowCountWithWhere(DBWhere(std::string(kUnheard) + more)) > 0;
}

bool adoptRows(DBHelper& helper, const std::string& outbox, const std::string& table,
               const std::string& select, const std::string& where) {
    return helper.executeSQL("insert or ignore into " + quoted(outbox) +
                             " (op_key, kind, family, origin_id, parent_id, op, server_id,"
                             " made_at) " +
                             select + " from " + quoted(table) + " where " + where) &&
           helper.executeSQL("update " + quoted(table) + " set change_count = 1 where " + where);
}

bool adoptUnheardCreates(DBHelper& helper, const std::string& outbox) {
    auto note = [&](const std::string& table, const char* family) {
        return adoptRows(helper, outbox, table,
                         std::string("select 'create/note/") + family + "/' || note_id, 'note', '" +
                             family + "', note_id, '', 'create', '', 0",
                         kUnheard);
    };
    auto item = [&](const std::string& table, const std::string& notes, const char* family) {
        return adoptRows(helper, outbox, table,
                         std::string("select 'create/item/") + family +
                             "/' || chunk_id, 'item', '" + family +
                             "', chunk_id, note_id, 'create', '', 0",
                         std::string(kUnheard) + " and note_id not in (select note_id from " +
                             quoted(notes) + " where isLocal = 1)");
    };
    const std::string folders = QXFolderModel::getTableName();
    return note(QXCommonModel::getTableName(), "common_note") &&
           note(QXTodoModel::getTableName(), "todo_note") &&
           note(QXTimelineModel::getTableName(), "timeline_note") &&
           item(QXTodoChunksModel::getTableName(), QXTodoModel::getTableName(), "todo_note") &&
           item(QXTimelineChunksModel::getTableName(), QXTimelineModel::getTableName(),
                "timeline_note") &&
           adoptRows(helper, outbox, folders,
                     "select 'create/folder/folder/' || folder_id, 'folder', 'folder', folder_id,"
                     " '', 'create', '', 0",
                     std::string(kUnheard) +
                         " and ifnull(parent_folder_id, '') not in (select folder_id from " +
                         quoted(folders) + " where isLocal = 1)");
}

// Whether this run found, for the signed-in user's tables, that no such row is left. The tables
// are looked at until then (once a run when there is nothing to take in: this build writes no
// such row); a transaction that took rows in and was rolled back leaves them to the next look.
// The lock guards only the set: a look runs on whatever thread asks, some inside a transaction
// that holds the database.
struct Checked {
    std::mutex mutex;
    std::set<std::string> keys;
    static Checked& shared() {
        static Checked& instance = *new Checked;
        return instance;
    }
    bool contains(const std::string& key) {
        std::lock_guard lock(mutex);
        return keys.count(key) > 0;
    }
    void insert(const std::string& key) {
        std::lock_guard lock(mutex);
        keys.insert(key);
    }
};

bool noneLeft(const std::string& key) {
    if (Checked::shared().contains(key)) return true;
    // Each is looked at (which also makes its table, with today's columns): the statements
    // that take rows in read them all.
    const bool found[] = {anyUnheard<QXCommonModel>(),         anyUnheard<QXTodoModel>(),
                          anyUnheard<QXTimelineModel>(),       anyUnheard<QXTodoChunksModel>(),
                          anyUnheard<QXTimelineChunksModel>(), anyUnheard<QXFolderModel>()};
    const bool any = std::find(std::begin(found), std::end(found), true) != std::end(found);
    if (!any) Checked::shared().insert(key);
    return !any;
}

} // namespace

bool QXOutbox::adoptUnheardCreates() {
    const std::string outbox = QXOutboxModel::getTableName();
    if (outbox.empty() || noneLeft(QXNoteDatabase::databasePath() + '\n' + outbox)) return true;
    auto helper = QXNoteDatabase::getUsingDBHelper();
    if (!helper) return false;
    QXOutboxModel::rowCountWithWhere(DBWhere()); // the table, with today's columns
    return helper->executeForTransaction(
        [&](DBHelper& db) { return ::adoptUnheardCreates(db, outbox); });
}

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
