#include "model/QXLatestUpdateTimeModel.h"

#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"

#include <algorithm>

const char* QXLatestUpdateTimeModel::columnName(Kind kind) {
    switch (kind) {
    case Kind::Common:
        return "common_latesAt";
    case Kind::Todo:
        return "todo_latesAt";
    case Kind::TodoChunks:
        return "todo_chunks_latesAt";
    case Kind::Timeline:
        return "timeline_latesAt";
    case Kind::TimelineChunks:
        return "timeline_chunks_latesAt";
    }
    return "";
}

std::int64_t QXLatestUpdateTimeModel::valueOf(Kind kind) const {
    switch (kind) {
    case Kind::Common:
        return common_latesAt;
    case Kind::Todo:
        return todo_latesAt;
    case Kind::TodoChunks:
        return todo_chunks_latesAt;
    case Kind::Timeline:
        return timeline_latesAt;
    case Kind::TimelineChunks:
        return timeline_chunks_latesAt;
    }
    return 0;
}

namespace {
template <class Record> std::int64_t newestSynchronised() {
    auto newest = Record::searchSingleWithWhere("isUpdate = 0 and isLocal = 0", "update_at desc");
    return newest ? newest->update_at : 0;
}
} // namespace

std::int64_t QXLatestUpdateTimeModel::newestSynchronisedUpdateAt(Kind kind) {
    switch (kind) {
    case Kind::Common:
        return newestSynchronised<QXCommonModel>();
    case Kind::Todo:
        return newestSynchronised<QXTodoModel>();
    case Kind::TodoChunks:
        return newestSynchronised<QXTodoChunksModel>();
    case Kind::Timeline:
        return newestSynchronised<QXTimelineModel>();
    case Kind::TimelineChunks:
        return newestSynchronised<QXTimelineChunksModel>();
    }
    return 0;
}

std::optional<std::int64_t> QXLatestUpdateTimeModel::watermark(Kind kind) {
    if (getTableName().empty()) return std::nullopt;
    if (auto row = searchSingleWithWhere({}, {})) return row->valueOf(kind);
    auto row = std::make_shared<QXLatestUpdateTimeModel>();
    const std::int64_t newest = newestSynchronisedUpdateAt(kind);
    row->kv_setKeyValues(qx::Value(qx::Dictionary{{columnName(kind), qx::Value(newest)}}));
    if (!row->updateToDB()) return std::nullopt;
    return newest;
}

bool QXLatestUpdateTimeModel::advanceAfterPull(Kind kind,
                                               const std::vector<std::int64_t>& storedUpdateAts) {
    if (getTableName().empty()) return false;
    std::int64_t value = 0;
    if (!storedUpdateAts.empty())
        value = *std::max_element(storedUpdateAts.begin(), storedUpdateAts.end());
    else
        value = newestSynchronisedUpdateAt(kind);
    if (value == 0) return true; // nothing known: the watermark keeps its value
    return updateToDBWithSet(DBWhere(std::string(columnName(kind)) + " = ?", {qx::Value(value)}),
                             DBWhere());
}

QX_DEFINE_RECORD(QXLatestUpdateTimeModel, QX_PROPERTY(common_latesAt), QX_PROPERTY(todo_latesAt),
                 QX_PROPERTY(todo_chunks_latesAt), QX_PROPERTY(remind_latesAt),
                 QX_PROPERTY(remind_chunks_latesAt), QX_PROPERTY(timeline_latesAt),
                 QX_PROPERTY(timeline_chunks_latesAt))
