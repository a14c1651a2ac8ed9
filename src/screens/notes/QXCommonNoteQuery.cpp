#include "screens/notes/QXCommonNoteQuery.h"

#include "model/QXFolderNoteModel.h"
#include "storage/orm/DBHelper.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "sync/QXNoteRows.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

// Of the text only what names an untitled note: its first 11 characters tell "the first 10"
// from "all of it" (SQLite counts characters of text, not bytes).
constexpr const char* kRowColumns =
    "note_id, title, case when title = '' or title is null then substr(content_text, 1, 11)"
    " else '' end, theme, top, top_at, privacy, team_id, team_role, isLocal, update_at";

std::string text(SQLResultSet& set, int column) {
    const char* value = set.UTF8StringForColumnIndex(column);
    return value ? std::string(value) : std::string();
}

// The list's order as an index of the table (made once per table and run; an index changes no
// row, so older builds read the file as before).
void ensureListIndex(DBHelper& helper, const std::string& table) {
    static std::mutex mutex;
    static std::set<std::string> made;
    std::lock_guard lock(mutex);
    const std::string key = helper.dbPath() + "/" + table;
    if (made.count(key)) return;
    if (helper.executeSQL("create index if not exists " + DBHelper::sqlTableName(table + "_list") +
                          " on " + DBHelper::sqlTableName(table) +
                          " (delete_at, top_at desc, update_at desc, create_at desc)"))
        made.insert(key);
}

struct Listed {
    QXNoteListRow row;
    std::int64_t update_at = 0;
};

// Runs a select of kRowColumns over the common note table ("@t" in `tail` names it).
std::vector<Listed> select(const std::string& tail, const std::vector<qx::Value>& arguments) {
    std::vector<Listed> listed;
    const auto helper = QXCommonModel::getUsingDBHelper();
    const std::string table = QXCommonModel::getTableName();
    if (!helper || table.empty()) return listed;
    helper->checkTable(QXCommonModel::recordClass(), table);
    ensureListIndex(*helper, table);
    std::string sql = std::string("select ") + kRowColumns + " from " +
                      DBHelper::sqlTableName(table) + " " + tail;
    helper->executeDB([&](SQLDatabase& db) {
        auto set = db.executeQuery(sql, arguments);
        if (!set) return;
        while (set->next()) {
            Listed item;
            QXNoteListRow& row = item.row;
            row.note_id = text(*set, 0);
            row.title = text(*set, 1);
            row.content_text = text(*set, 2);
            row.theme = text(*set, 3);
            row.top = text(*set, 4);
            row.top_at = set->longForColumnIndex(5);
            row.privacy = text(*set, 6);
            row.team_id = text(*set, 7);
            row.team_role = text(*set, 8);
            row.isLocal = set->longForColumnIndex(9) != 0;
            item.update_at = set->longForColumnIndex(10);
            listed.push_back(std::move(item));
        }
        set->close();
    });
    // Only an untitled note without text is named after its pictures: its body is read.
    for (Listed& item : listed)
        if (item.row.title.empty() && item.row.content_text.empty())
            if (const auto note = QXCommonNoteQuery::storedNote(item.row.note_id))
                item.row.pictureCount = note->picture_array.size();
    return listed;
}

std::vector<QXNoteListRow> rowsOf(std::vector<Listed> listed) {
    std::vector<QXNoteListRow> rows;
    rows.reserve(listed.size());
    for (Listed& item : listed)
        rows.push_back(std::move(item.row));
    return rows;
}

} // namespace

std::vector<QXNoteListRow> QXCommonNoteQuery::allRows(int limit) {
    std::string tail = "where delete_at = 0 order by top_at desc, update_at desc, create_at desc";
    if (limit > 0) tail += " limit " + std::to_string(limit);
    return rowsOf(select(tail, {}));
}

std::vector<QXNoteListRow> QXCommonNoteQuery::folderRows(const QXNoteListFolder& folder) {
    // A sub-folder holds its own notes; a top-level folder also those of its sub-folders.
    const DBWhere where =
        folder.parent_folder_id.empty()
            ? DBWhere("parent_folder_id = ? or folder_id = ?",
                      {qx::Value(folder.folder_id), qx::Value(folder.folder_id)})
            : DBWhere("parent_folder_id = ? and folder_id = ?",
                      {qx::Value(folder.parent_folder_id), qx::Value(folder.folder_id)});
    std::vector<Listed> listed;
    for (const auto& link : QXFolderNoteModel::searchWithWhere(where)) {
        // Links of other kinds name no common note; deleted notes are not listed.
        auto found = select("where note_id = ? and delete_at = 0", {qx::Value(link->note_id)});
        for (Listed& item : found)
            listed.push_back(std::move(item));
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.row.top_at != b.row.top_at) return a.row.top_at > b.row.top_at;
        return a.update_at > b.update_at;
    });
    return rowsOf(std::move(listed));
}

std::vector<QXNoteListRow> QXCommonNoteQuery::rows(const std::optional<QXNoteListFolder>& folder) {
    return isFolder(folder) ? folderRows(*folder) : allRows();
}

std::shared_ptr<QXCommonModel> QXCommonNoteQuery::storedNote(const std::string& noteId) {
    return QXNoteRows::liveNote<QXCommonModel>(noteId);
}
