#pragma once
#include "model/QXSentNoteDeleteModel.h"
#include "storage/orm/DBWhere.h"

#include <string>

// The notes whose delete this device sent and no answer decided (QXSentNoteDeleteModel). A
// delete cut off after the server deleted the note (a logout, the quit, a lost connection)
// leaves the note stored; the pull or full download that then brings its deletion moves it into
// the recycle bin instead of dropping it (QXRecordStore::moveToRecycleBin forgets the entry).
class QXSentNoteDeletes {
public:
    // Before the delete leaves.
    static void sent(const std::string& noteId, const char* noteType) {
        QXSentNoteDeleteModel entry;
        entry.note_id = noteId;
        entry.note_type = noteType;
        entry.saveToDB();
    }
    // An answer came: the server deleted the note (it is in the recycle bin now) or did not.
    static void answered(const std::string& noteId, const char* noteType) {
        QXSentNoteDeleteModel::deleteWithWhere(byKey(noteId, noteType));
    }
    static bool isSent(const std::string& noteId, const char* noteType) {
        return QXSentNoteDeleteModel::rowCountWithWhere(byKey(noteId, noteType)) > 0;
    }
    static DBWhere byKey(const std::string& noteId, const std::string& noteType) {
        return DBWhere("note_id = ? and note_type = ?", {qx::Value(noteId), qx::Value(noteType)});
    }
};
