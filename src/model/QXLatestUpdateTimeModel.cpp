/*
 * Maps a Kind to its watermark in two ways, as a column name and as the value held in a loaded
 * record. The two switches and the registered property list have to name the same fields, or a
 * name and its value drift apart.
 */
#include "model/QXLatestUpdateTimeModel.h"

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
    // Reached only by a number cast to Kind that matches no enumerator; without a default case,
    // compilers can warn about a forgotten one.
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

QX_DEFINE_RECORD(QXLatestUpdateTimeModel, QX_PROPERTY(common_latesAt), QX_PROPERTY(todo_latesAt),
                 QX_PROPERTY(todo_chunks_latesAt), QX_PROPERTY(remind_latesAt),
                 QX_PROPERTY(remind_chunks_latesAt), QX_PROPERTY(timeline_latesAt),
                 QX_PROPERTY(timeline_chunks_latesAt))
