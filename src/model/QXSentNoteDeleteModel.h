#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <memory>
#include <string>
#include <vector>

// A note whose delete this device sent or owes and the server has not decided yet:
// "note_delete_sent_<user id>", keyed by note_id and note_type (QXSentNoteDeletes).
// - A delete of a note the server has: the note stays as stored meanwhile; once its deletion is
//   known (the answer, a pull, the full download) it enters the recycle bin.
// - lasting: the user saw the note leave (a note deleted before the server knew it: it went to
//   the recycle bin at once). The mark stays until the server holds the note deleted, whatever
//   becomes of the requests; isLocal: note_id is still the note's temporary id (the server's
//   id is not known here yet).
class QXSentNoteDeleteModel : public DBRecord<QXSentNoteDeleteModel> {
    QX_OBJECT(QXSentNoteDeleteModel, qx::Object)
public:
    std::string note_id;
    std::string note_type;
    signed char lasting = 0;
    signed char isLocal = 0;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("note_delete_sent_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "note_type"}; }
};
