/*
 * Reads light to-do rows from SQL and converts between them and full records. A caller builds its
 * statement with columns(), select runs it, and fromResult turns each result step into a row. A
 * row can also be made from a record in memory with of(), and record() goes the other way by
 * looking the item up by its key. Rows from the two sources differ in repeatValues, which tells
 * whether the reminder fields are filled.
 */
#include "screens/todo/QXTodoChunkRow.h"

#include "storage/orm/DBHelper.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "sync/QXNoteRows.h"

namespace {

// The select list in read order (fromResult follows it); "%" stands for the table's alias.
constexpr const char* kColumns[] = {
    "%.note_id",      "%.chunk_id",       "%.content_text",
    "%.done is 'on'", "%.closed is 'on'", "%.constant_pattern",
};

// A NULL column comes as a null pointer, from which no std::string may be built, so it is read as
// "".
std::string text(const SQLResultSet& set, int index) {
    const char* value = set.UTF8StringForColumnIndex(index);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string QXTodoChunkRow::columns(const std::string& alias) {
    std::string list;
    for (const char* name : kColumns) {
        std::string column = name;
        // With the alias "t", "%.done is 'on'" becomes "t.done is 'on'". The search starts at the
        // front again after each replacement, so the alias must not contain "%" or the loop would
        // never end.
        for (std::size_t at = column.find('%'); at != std::string::npos; at = column.find('%'))
            column.replace(at, 1, alias);
        list += (list.empty() ? "" : ", ") + column;
    }
    return list;
}

QXTodoChunkRow QXTodoChunkRow::fromResult(const SQLResultSet& set) {
    QXTodoChunkRow row;
    row.note_id = text(set, 0);
    row.chunk_id = text(set, 1);
    row.content_text = text(set, 2);
    // The statement has already compared the flag with 'on', so this column is a number; a NULL
    // flag compares as 0 and reads as false.
    row.done = set.longForColumnIndex(3) != 0;
    row.closed = set.longForColumnIndex(4) != 0;
    row.constant_pattern = text(set, 5);
    return row;
}

std::vector<std::shared_ptr<const QXTodoChunkRow>>
QXTodoChunkRow::select(const std::string& sql, const std::vector<qx::Value>& arguments) {
    std::vector<std::shared_ptr<const QXTodoChunkRow>> rows;
    auto helper = QXTodoChunksModel::getUsingDBHelper();
    if (!helper) return rows;
    // Names the item table and makes sure it exists with every column, as the record
    // queries do.
    const std::string statement =
        helper->replaceTableNameIfNeeded(sql, &QXTodoChunksModel::recordClass());
    helper->executeDB([&](SQLDatabase& db) {
        auto set =
            arguments.empty() ? db.executeQuery(statement) : db.executeQuery(statement, arguments);
        if (!set) return;
        while (set->next())
            rows.push_back(std::make_shared<const QXTodoChunkRow>(fromResult(*set)));
        // The rows own copies of their texts, so they stay valid after the set is closed.
        set->close();
    });
    return rows;
}

std::shared_ptr<const QXTodoChunkRow> QXTodoChunkRow::of(const QXTodoChunksModel& item) {
    auto row = std::make_shared<QXTodoChunkRow>();
    row->note_id = item.note_id;
    row->chunk_id = item.chunk_id;
    row->content_text = item.content_text;
    row->done = item.done == "on";
    row->closed = item.closed == "on";
    // Tells repeatPieces that the fields below are filled and that it can use repeatProbe instead
    // of reading the record.
    row->repeatValues = true;
    row->constant_pattern = item.constant_pattern;
    row->constant_at = item.constant_at;
    row->notify_sms = item.notify_sms;
    row->notify_popup = item.notify_popup;
    row->notify_hour = item.notify_hour;
    row->notify_minute = item.notify_minute;
    return row;
}

std::shared_ptr<QXTodoChunksModel> QXTodoChunkRow::record() const {
    // A row read before its note's create answered names the note's temporary id: the item
    // moved with the note to its server id.
    return QXTodoChunksModel::searchSingleWithWhere(QXNoteRows::byItemKey(note_id, chunk_id));
}

// Needs a row with repeatValues set: in one from fromResult, constant_at and the notify texts are
// still empty and the hour and minute are 0. The item's text is not carried over.
QXTodoChunksModel QXTodoChunkRow::repeatProbe() const {
    QXTodoChunksModel item;
    item.note_id = note_id;
    item.chunk_id = chunk_id;
    item.done = done ? "on" : "off";
    item.closed = closed ? "on" : "off";
    item.constant_pattern = constant_pattern;
    item.constant_at = constant_at;
    item.notify_sms = notify_sms;
    item.notify_popup = notify_popup;
    item.notify_hour = notify_hour;
    item.notify_minute = notify_minute;
    return item;
}
