#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
