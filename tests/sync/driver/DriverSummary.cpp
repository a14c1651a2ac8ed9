/*
 * Counts the rows and the pending rows of the local tables, prints a line for each table and adds
 * up the pending ones. One template does this for the synchronised tables; the recycle bin is
 * counted apart.
 */
#include "DriverSummary.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"

namespace {

// One clause with "or", so a row that carries both marks counts once.
const DBWhere kPending("isLocal = 1 or isUpdate = 1");

// Record decides which table is counted; `name` is only the label printed.
template <class Record>
long long line(const std::function<void(const std::string&)>& out, const char* name) {
    const long long rows = Record::rowCountWithWhere();
    const long long pending = Record::rowCountWithWhere(kPending);
    out(std::string("table ") + name + " rows " + std::to_string(rows) + " pending " +
        std::to_string(pending));
    return pending;
}

} // namespace

long long DriverSummary::print(const std::function<void(const std::string&)>& out) {
    long long pending = 0;
    pending += line<QXCommonModel>(out, "common_note");
    pending += line<QXTodoModel>(out, "todo_note");
    pending += line<QXTodoChunksModel>(out, "todo_chunk");
    pending += line<QXTimelineModel>(out, "timeline_note");
    pending += line<QXTimelineChunksModel>(out, "timeline_chunk");
    pending += line<QXFolderModel>(out, "folder");
    pending += line<QXFolderNoteModel>(out, "folder_note");
    // Adds nothing to the sum, and skips line() because that would filter on the two marks.
    out("table recycle rows " + std::to_string(QXRecycleModel::rowCountWithWhere()) + " pending 0");
    return pending;
}
