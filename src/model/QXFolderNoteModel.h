/*
 * Describes one stored row tying a note to a folder, with the table chosen per user and the
 * database helper taken from QXNoteDatabase.
 */
#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The link of a note to the folder holding it: "folder_note_<user id>", keyed by note_id.
class QXFolderNoteModel : public DBRecord<QXFolderNoteModel> {
    QX_OBJECT(QXFolderNoteModel, qx::Object)
public:
    std::string parent_folder_id;
    std::string folder_id;
    std::string note_id;
    std::string note_type;
    signed char isLocal = 0;
    signed char isUpdate = 0;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("folder_note_%@"); }
    // Keyed by the note alone, so the table holds at most one folder link per note.
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }

    // Gives a separate record: later edits to it leave this one unchanged.
    std::shared_ptr<QXFolderNoteModel> copy() const {
        return std::make_shared<QXFolderNoteModel>(*this);
    }
    std::shared_ptr<QXFolderNoteModel> mutableCopy() const { return copy(); }
};
