#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One piece of server work this device owes and has not seen taken in: "outbox_<user id>",
// keyed by `op_key` (the same across retries, restarts and the record's re-key).
// - kind: "note", "item" or "folder"; family: the note type the record belongs to
//   ("common_note", "todo_note", "timeline_note"; an item has its note's), "folder" for folders.
// - origin_id: the id the record had when this device made it (its temporary id), kept when
//   the server's id replaces it; parent_id: an item's note id when it was written.
// - server_id: the server's id of the record once this device knows it (empty while only the
//   temporary id is known).
// - op: "create" (the create left at least once; an answer may be lost), "delete" (the user
//   deleted the record and saw it go: owed until the server holds it deleted), "deleting" (a
//   delete of a record the server holds, on its way or cut off: the server decides) or
//   "privacy" (a lock the server's copy lacks), "move" (kind "link": a note's move into a
//   folder whose answer this device has not taken in; keyed by the note's id), or "disband"
//   (kind "folder": the user disbanded the folder; owed until the server holds it gone).
// - payload: what an operation keeps beyond these keys, as JSON (a move: the folder the server
//   held before it and the folders sent since); empty for the others.
class QXOutboxModel : public DBRecord<QXOutboxModel> {
    QX_OBJECT(QXOutboxModel, qx::Object)
public:
    std::string op_key, kind, family, origin_id, parent_id, op, server_id, payload;
    std::int64_t made_at = 0;

    // The id the record has here now.
    const std::string& recordId() const { return server_id.empty() ? origin_id : server_id; }

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("outbox_%@"); }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"op_key"}; }
};
