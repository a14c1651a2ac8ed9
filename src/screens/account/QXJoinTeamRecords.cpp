/*
 * Turns a join reply into rows of the local tables. The kind picks the note and item classes, and
 * one template does the work for them: it checks the note, then writes it and its items inside a
 * single transaction. Rows that still hold unpushed local work are passed over, which counts as
 * success.
 */
#include "screens/account/QXJoinTeamRecords.h"

#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRecordStore.h"

namespace {

// No local row means no pending work, so a new record gets written.
template <class Record> bool hasPendingWork(const DBWhere& where) {
    auto local = Record::searchSingleWithWhere(where);
    return local && (local->isLocal || local->isUpdate);
}

template <class Note, class Item> bool storeNote(const qx::Value& reply) {
    const qx::Value& noteValue = reply["note"];
    if (!noteValue.isDictionary()) return false;
    auto note = Note::kv_objectWithKeyValues(noteValue);
    if (!note || note->note_id.empty()) return false;
    return QXRecordStore::inTransaction([&] {
        // A note with pending work is not written, yet its items are still handled below.
        if (!hasPendingWork<Note>(QXRecordStore::byNoteId(note->note_id)) && !note->updateToDB())
            return false;
        // Notes without items pass void as Item; this branch is then not compiled, so Item needs
        // no members.
        if constexpr (!std::is_void_v<Item>) {
            const qx::Array* chunks = reply["chunks"].array();
            if (!chunks) return true;
            for (const qx::Value& entry : *chunks) {
                if (!entry.isDictionary()) continue;
                auto item = Item::kv_objectWithKeyValues(entry);
                if (!item || item->chunk_id.empty()) continue;
                // An item that names no note is filed under the joined one, so the lookup below
                // has both parts of its key.
                if (item->note_id.empty()) item->note_id = note->note_id;
                const DBWhere where("note_id = ? and chunk_id = ?",
                                    {qx::Value(item->note_id), qx::Value(item->chunk_id)});
                if (hasPendingWork<Item>(where)) continue;
                if (!item->updateToDB()) return false;
            }
        }
        return true;
    });
}

} // namespace

bool QXJoinTeamRecords::isKnownKind(const std::string& type) {
    return type == "common_note" || type == "todo_note" || type == "timeline_note";
}

bool QXJoinTeamRecords::store(const qx::Value& reply) {
    const std::string type = reply["team_type"].stringOr();
    if (type == "common_note") return storeNote<QXCommonModel, void>(reply);
    if (type == "todo_note") return storeNote<QXTodoModel, QXTodoChunksModel>(reply);
    if (type == "timeline_note") return storeNote<QXTimelineModel, QXTimelineChunksModel>(reply);
    return false;
}
