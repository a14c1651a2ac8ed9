#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    enum class Kind { Common, Todo, TodoChunks, Timeline, TimelineChunks };

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("note_updatetime_%@");
    }

    static const char* columnName(Kind kind);
    std::int64_t valueOf(Kind kind) const;
    // The update_at of the newest synchronised record of the kind (isUpdate = 0 and isLocal =
    // 0), 0 when there is none.
    static std::int64_t newestSynchronisedUpdateAt(Kind kind);
    // The kind's watermark: from the first row, or, with no row yet, a new row holding the
    // newest synchronised record's update_at. None when nobody is signed in.
    static std::optional<std::int64_t> watermark(Kind kind);
    // After a pull: advance the kind's watermark on every row to the largest update_at among
    // the records that were stored (storedUpdateAts: only those whose save succeeded); with
    // none, to the newest synchronised local record; with neither, keep it.
    static bool advanceAfterPull(Kind kind, const std::vector<std::int64_t>& storedUpdateAts);
};
