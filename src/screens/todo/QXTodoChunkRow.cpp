#include "screens/todo/QXTodoChunkRow.h"

#include "storage/orm/DBHelper.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

namespace {

// The columns in read order; fromResult follows the same order.
constexpr const char* kColumns[] = {
    "note_id",     "chunk_id",   "content_text", "done",        "closed",
    "top",         "top_at",     "sort",         "done_at",     "constant_pattern",
    "constant_at", "notify_sms", "notify_popup", "notify_hour", "notify_minute",
};

std::string text(const SQLResultSet& set, int index) {
    const char* value = set.UTF8StringForColumnIndex(index);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string QXTodoChunkRow::columns(const std::string& alias) {
    std::string list;
    for (const char* column : kColumns)
        list += (list.empty() ? "" : ", ") + alias + "." + column;
    return list;
}

QXTodoChunkRow QXTodoChunkRow::fromResult(const SQLResultSet& set) {
    QXTodoChunkRow row;
    row.note_id = text(set, 0);
    row.chunk_id = text(set, 1);
    row.content_text = text(set, 2);
    row.done = text(set, 3);
    row.closed = text(set, 4);
    row.top = text(set, 5);
    row.top_at = set.longForColumnIndex(6);
    row.sort = set.longForColumnIndex(7);
    row.done_at = set.longForColumnIndex(8);
    row.constant_pattern = text(set, 9);
    row.constant_at = text(set, 10);
    row.notify_sms = text(set, 11);
    row.notify_popup = text(set, 12);
    row.notify_hour = set.longForColumnIndex(13);
    row.notify_minute = set.longForColumnIndex(14);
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
        set->close();
    });
    return rows;
}

std::shared_ptr<const QXTodoChunkRow> QXTodoChunkRow::of(const QXTodoChunksModel& item) {
    auto row = std::make_shared<QXTodoChunkRow>();
    row->note_id = item.note_id;
    row->chunk_id = item.chunk_id;
    row->content_text = item.content_text;
    row->done = item.done;
    row->closed = item.closed;
    row->top = item.top;
    row->top_at = item.top_at;
    row->sort = item.sort;
    row->done_at = item.done_at;
    row->constant_pattern = item.constant_pattern;
    row->constant_at = item.constant_at;
    row->notify_sms = item.notify_sms;
    row->notify_popup = item.notify_popup;
    row->notify_hour = item.notify_hour;
    row->notify_minute = item.notify_minute;
    return row;
}

std::shared_ptr<QXTodoChunksModel> QXTodoChunkRow::record() const {
    return QXTodoChunksModel::searchSingleWithWhere(
        DBWhere("note_id = ? and chunk_id = ?", {qx::Value(note_id), qx::Value(chunk_id)}));
}

QXTodoChunksModel QXTodoChunkRow::repeatProbe() const {
    QXTodoChunksModel item;
    item.note_id = note_id;
    item.chunk_id = chunk_id;
    item.done = done;
    item.closed = closed;
    item.constant_pattern = constant_pattern;
    item.constant_at = constant_at;
    item.notify_sms = notify_sms;
    item.notify_popup = notify_popup;
    item.notify_hour = notify_hour;
    item.notify_minute = notify_minute;
    return item;
}
