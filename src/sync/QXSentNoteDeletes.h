#pragma once
#include "model/QXSentNoteDeleteModel.h"
#include "storage/orm/DBWhere.h"

#include <memory>
#include <string>
#include <vector>

// The notes whose delete this device sent or owes and the server has not decided yet
// (QXSentNoteDeleteModel).
// - A delete of a note the server has, sent: a delete cut off after the server deleted the note
//   (a logout, the quit, a lost connection) leaves the note stored; the pull or full download
//   that then brings its deletion moves it into the recycle bin instead of dropping it
//   (QXRecordStore::moveToRecycleBin forgets the entry). A refusal forgets it: the note stays.
// - A lasting mark (decided): the user deleted a note the server did not know yet, and saw it
//   leave for the recycle bin. The mark is written with that move and outlives a lost answer, a
//   refusal and a quit; it is settled only once the server holds the note deleted (the
//   delete's answer for the server's id, or a pull or full download showing it deleted). Until
//   then no server copy of the note is stored (it never shows in a list again), and every push
//   sends the delete, after creating the note again by its temporary id when the server's id
//   is unknown here (QXNoteDeleteSettle).
class QXSentNoteDeletes {
public:
    using Mark = QXSentNoteDeleteModel;

    // Before the delete of a note the server has leaves (a lasting mark stays lasting).
    static void sent(const std::string& noteId, const char* noteType) {
        if (isLasting(noteId, noteType)) return;
        Mark entry;
        entry.note_id = noteId;
        entry.note_type = noteType;
        entry.saveToDB();
    }
    // The user deleted a note the server has no confirmed copy of: `noteId` is its temporary id
    // (isLocal) or the server's. Inside the caller's transaction, with the move to the bin.
    static bool decided(const std::string& noteId, const char* noteType, bool isLocal) {
        Mark entry;
        entry.note_id = noteId;
        entry.note_type = noteType;
        entry.lasting = 1;
        entry.isLocal = isLocal ? 1 : 0;
        return entry.saveToDB();
    }
    // A create's answer named the server's id of a note marked by its temporary id.
    static bool rekey(const std::string& localId, const std::string& serverId,
                      const char* noteType) {
        if (!isSent(localId, noteType)) return true;
        return Mark::deleteWithWhere(byKey(serverId, noteType)) &&
               Mark::updateToDBWithSet(DBWhere("note_id = ?, isLocal = 0", {qx::Value(serverId)}),
                                       byKey(localId, noteType));
    }
    // The server holds the note deleted (the delete's answer, a pull, the full download).
    static void answered(const std::string& noteId, const char* noteType) {
        Mark::deleteWithWhere(byKey(noteId, noteType));
    }
    // The server refused the delete or holds the note live: a sent delete is forgotten (the
    // note stands); a lasting mark stays for the next push. True when the mark stays.
    static bool refused(const std::string& noteId, const char* noteType) {
        if (isLasting(noteId, noteType)) return true;
        answered(noteId, noteType);
        return false;
    }
    static bool isSent(const std::string& noteId, const char* noteType) {
        return Mark::rowCountWithWhere(byKey(noteId, noteType)) > 0;
    }
    static bool isLasting(const std::string& noteId, const char* noteType) {
        return Mark::rowCountWithWhere(DBWhere("note_id = ? and note_type = ? and lasting = 1",
                                               {qx::Value(noteId), qx::Value(noteType)})) > 0;
    }
    // The lasting marks of a kind, oldest first.
    static std::vector<std::shared_ptr<Mark>> lasting(const char* noteType) {
        return Mark::searchWithWhere(
            DBWhere("note_type = ? and lasting = 1", {qx::Value(noteType)}));
    }
    static DBWhere byKey(const std::string& noteId, const std::string& noteType) {
        return DBWhere("note_id = ? and note_type = ?", {qx::Value(noteId), qx::Value(noteType)});
    }
};
