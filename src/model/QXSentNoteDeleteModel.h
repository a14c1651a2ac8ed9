#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <memory>
#include <string>
#include <vector>

// A note whose delete this device sent and no answer has decided yet: "note_delete_sent_<user
// id>", keyed by note_id and note_type. The note stays as stored meanwhile; once its deletion
// is known (the answer, a pull, the full download) it enters the recycle bin, as every note the
// user deletes here does (QXSentNoteDeletes).
class QXSentNoteDeleteModel : public DBRecord<QXSentNoteDeleteModel> {
    QX_OBJECT(QXSentNoteDeleteModel, qx::Object)
public:
    std::string note_id;
    std::string note_type;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("note_delete_sent_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "note_type"}; }
};
