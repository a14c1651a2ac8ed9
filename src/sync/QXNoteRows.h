#pragma once
#include "storage/orm/DBWhere.h"
#include "sync/QXCurrentNoteId.h"

#include <memory>
#include <string>

// The screens' queries of a note and its items, by name. Each resolves the note's id first
// (QXCurrentNoteId::of): an id taken before the note's create was answered (a list row, an
// open note, an item read while it was local) finds the note under its server id, without the
// caller following the re-key itself. The request layer, which must name the exact rows it
// moves, uses QXRecordStore's unresolved clauses.
struct QXNoteRows {
    // The note's row, or its items.
    static DBWhere byNoteId(const std::string& noteId) {
        return DBWhere("note_id = ?", {qx::Value(QXCurrentNoteId::of(noteId))});
    }
    // The same, without rows marked deleted.
    static DBWhere liveByNoteId(const std::string& noteId) {
        return DBWhere("note_id = ? and delete_at = 0", {qx::Value(QXCurrentNoteId::of(noteId))});
    }
    // An item's row: its note's id and its own.
    static DBWhere byItemKey(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ?",
                       {qx::Value(QXCurrentNoteId::of(noteId)), qx::Value(chunkId)});
    }
    static DBWhere liveByItemKey(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ? and delete_at = 0",
                       {qx::Value(QXCurrentNoteId::of(noteId)), qx::Value(chunkId)});
    }
    // A note's to-do items neither done nor given up (deleted ones count: the item limits).
    static DBWhere openItemsOf(const std::string& noteId) {
        return DBWhere("note_id = ? and done is not 'on' and closed is not 'on'",
                       {qx::Value(QXCurrentNoteId::of(noteId))});
    }
    // An item of the note made at `createAt` by this device's create, once answered (its row
    // under the server's chunk id).
    static DBWhere answeredItemMadeAt(const std::string& noteId, std::int64_t createAt) {
        return DBWhere("note_id = ? and create_at = ? and isLocal = 0",
                       {qx::Value(QXCurrentNoteId::of(noteId)), qx::Value(createAt)});
    }

    // The note as stored now, not marked deleted; null when there is none.
    template <class Note> static std::shared_ptr<Note> liveNote(const std::string& noteId) {
        if (noteId.empty()) return nullptr;
        return Note::searchSingleWithWhere(liveByNoteId(noteId));
    }
    template <class Note> static bool isLive(const std::string& noteId) {
        return !noteId.empty() && Note::rowCountWithWhere(liveByNoteId(noteId)) > 0;
    }
};
