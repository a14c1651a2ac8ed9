#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A deleted note in the local recycle bin: "recycle_note_<user id>", keyed by note_id.
// `content` is a plain field here; `chunksArray` holds the items' JSON maps.
class QXRecycleModel : public DBRecord<QXRecycleModel> {
    QX_OBJECT(QXRecycleModel, qx::Object)
public:
    std::string note_id, team_id, team_role, title, content, theme, visibility, privacy, top,
        display;
    std::int64_t create_at = 0, update_at = 0, delete_at = 0, top_at = 0;
    std::string note_type;
    qx::Array chunksArray;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("recycle_note_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }

    std::shared_ptr<QXRecycleModel> copy() const { return std::make_shared<QXRecycleModel>(*this); }
    std::shared_ptr<QXRecycleModel> mutableCopy() const { return copy(); }
};

// A backup of a common note: "common_record_note_<user id>", keyed by (note_id, update_at) so
// two notes saved in the same microsecond keep their own backups.
class QXCommonRecordModel : public DBRecord<QXCommonRecordModel> {
    QX_OBJECT(QXCommonRecordModel, qx::Object)
public:
    std::string note_id, team_id, team_role, title, content, theme, visibility, privacy, top,
        display;
    std::int64_t create_at = 0, update_at = 0, delete_at = 0, top_at = 0, local_at = 0;

    static constexpr int kMaxBackupsPerNote = 20;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("common_record_note_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "update_at"}; }

    // A note's backups, newest first.
    static Records backupsOfNote(const std::string& noteId);
    // Stores a backup of the note's JSON map stamped `updateAt`, first deleting the oldest
    // backups so at most kMaxBackupsPerNote remain. False when it could not be stored.
    static bool storeBackup(const qx::Value& noteKeyValues, std::int64_t updateAt);
};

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

// A configuration row of the one shared table "note_config", keyed by user_id.
class QXNormConfigModel : public DBRecord<QXNormConfigModel> {
    QX_OBJECT(QXNormConfigModel, qx::Object)
public:
    std::string user_id;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return "note_config"; }
    static std::string getPrimaryKey() { return "user_id"; }

    // The row of the user id kept in the user defaults under "user_id"; none without one.
    static std::shared_ptr<QXNormConfigModel> config();
    // The same for a given user id.
    static std::shared_ptr<QXNormConfigModel>
    configForUserId(const std::optional<std::string>& userId);
};
