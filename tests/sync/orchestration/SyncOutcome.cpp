/*
 * Turns each of nine tables into one text, the table name followed by its rows as JSON lines, so
 * that two snapshots can be compared with plain equality.
 */
#include "SyncOutcome.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"

#include <algorithm>

namespace {

template <class Record> std::string tableText() {
    std::vector<std::string> rows;
    // A row that cannot be written as JSON becomes "?", so it still counts as a row but its
    // content is not compared.
    for (const auto& row : Record::searchWithWhere())
        rows.push_back(row->kv_JSONObject().toJSON(false).value_or("?"));
    // Sorted so that the order in which the search returns the rows makes no difference.
    std::sort(rows.begin(), rows.end());
    std::string text = Record::getTableName() + ":";
    for (const auto& row : rows)
        text += row + "\n";
    return text;
}

} // namespace

std::vector<std::string> snapshotOfAllTables() {
    return {tableText<QXCommonModel>(),          tableText<QXTodoModel>(),
            tableText<QXTodoChunksModel>(),      tableText<QXTimelineModel>(),
            tableText<QXTimelineChunksModel>(),  tableText<QXFolderModel>(),
            tableText<QXFolderNoteModel>(),      tableText<QXRecycleModel>(),
            tableText<QXLatestUpdateTimeModel>()};
}
