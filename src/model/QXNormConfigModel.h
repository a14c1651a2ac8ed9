#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
