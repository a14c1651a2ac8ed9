#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A deleted note in the local recycle bin: "recycle_note_<user id>", keyed by note_id.
// `content` is a plain field here; `chunksArray` holds the items' JSON maps; `folder_id` is the
// folder the note was filed in when it was deleted ("" for none, and in records of a database
// made before the column, which gains it empty), so a restore files it there again.
class QXRecycleModel : public DBRecord<QXRecycleModel> {
    QX_OBJECT(QXRecycleModel, qx::Object)
public:
    std::string note_id, team_id, team_role, title, content, theme, visibility, privacy, top,
        display;
    std::int64_t create_at = 0, update_at = 0, delete_at = 0, top_at = 0;
    std::string note_type;
    qx::Array chunksArray;
    std::string folder_id;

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
