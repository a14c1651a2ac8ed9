#include "sync/QXSyncWatermark.h"

#include "sync/QXRecordStore.h"

#include <string>

bool QXSyncWatermark::ensureOneRow() {
    using Model = QXLatestUpdateTimeModel;
    const auto rows = Model::searchWithWhere({}, "rowid asc");
    if (rows.empty()) {
        Model row;
        return row.saveToDB();
    }
    if (rows.size() == 1) return true;
    // Earlier builds could make one row per pull started together. Keep the first, holding the
    // largest value of each field, so no pull asks again from an older point than any row did.
    Model merged = *rows.front();
    for (const auto& row : rows) {
        merged.common_latesAt = std::max(merged.common_latesAt, row->common_latesAt);
        merged.todo_latesAt = std::max(merged.todo_latesAt, row->todo_latesAt);
        merged.todo_chunks_latesAt = std::max(merged.todo_chunks_latesAt, row->todo_chunks_latesAt);
        merged.timeline_latesAt = std::max(merged.timeline_latesAt, row->timeline_latesAt);
        merged.timeline_chunks_latesAt =
            std::max(merged.timeline_chunks_latesAt, row->timeline_chunks_latesAt);
        merged.remind_latesAt = std::max(merged.remind_latesAt, row->remind_latesAt);
        merged.remind_chunks_latesAt =
            std::max(merged.remind_chunks_latesAt, row->remind_chunks_latesAt);
    }
    if (!Model::deleteWithWhere(DBWhere("1 = 1"))) return false;
    merged.setRowid(0);
    return merged.saveToDB();
}

std::optional<std::int64_t> QXSyncWatermark::read(Kind kind) {
    if (QXLatestUpdateTimeModel::getTableName().empty()) return std::nullopt;
    std::optional<std::int64_t> value;
    // One transaction: pulls started together see one another's row and make no second one.
    QXRecordStore::inTransaction([&] {
        if (!ensureOneRow()) return false;
        auto row = QXLatestUpdateTimeModel::searchSingleWithWhere({}, {});
        if (!row) return false;
        value = row->valueOf(kind);
        return true;
    });
    return value;
}

bool QXSyncWatermark::advance(Kind kind, std::int64_t value) {
    if (QXLatestUpdateTimeModel::getTableName().empty()) return false;
    return QXRecordStore::inTransaction([&] {
        if (!ensureOneRow()) return false;
        const std::string column = QXLatestUpdateTimeModel::columnName(kind);
        return QXLatestUpdateTimeModel::updateToDBWithSet(
            DBWhere(column + " = ?", {qx::Value(value)}),
            DBWhere(column + " < ?", {qx::Value(value)}));
    });
}
