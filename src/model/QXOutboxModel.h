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
// - op: "create" (the create left at least once; an answer may be lost), or "delete" (owed for
//   the record whose server id origin_id holds).
class QXOutboxModel : public DBRecord<QXOutboxModel> {
    QX_OBJECT(QXOutboxModel, qx::Object)
public:
    std::string op_key, kind, family, origin_id, parent_id, op;
    std::int64_t made_at = 0;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("outbox_%@"); }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"op_key"}; }
};
