/*
 * Holds a row of update watermarks in a per-user table and gives access by Kind to the column name
 * or the value of one of them.
 */
#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>

// The per-kind update watermarks of incremental pulls: "note_updatetime_<user id>", rows told
// apart by row id.
class QXLatestUpdateTimeModel : public DBRecord<QXLatestUpdateTimeModel> {
    QX_OBJECT(QXLatestUpdateTimeModel, qx::Object)
public:
    std::int64_t common_latesAt = 0;
    std::int64_t todo_latesAt = 0;
    std::int64_t todo_chunks_latesAt = 0;
    std::int64_t remind_latesAt = 0;
    std::int64_t remind_chunks_latesAt = 0;
    std::int64_t timeline_latesAt = 0;
    std::int64_t timeline_chunks_latesAt = 0;

    // The two remind fields have no Kind, so columnName and valueOf cannot reach them. A new Kind
    // needs a case in both.
    enum class Kind { Common, Todo, TodoChunks, Timeline, TimelineChunks };

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("note_updatetime_%@");
    }

    static const char* columnName(Kind kind);
    std::int64_t valueOf(Kind kind) const;
};
