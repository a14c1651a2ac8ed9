#pragma once
#include "sync/QXChangeCount.h"
#include "sync/QXRecordStore.h"
#include "sync/QXTemporaryId.h"

#include <string>

// An item holding unpushed work whose server copy is gone (the item was deleted on the server,
// or its whole note was). Nothing of it may stay pending for good, and the user's text is
// never simply dropped:
// - while its note is still on this device, the item becomes one to create (a new temporary
//   id), which the next push sends; should the server have lost the note too, that create is
//   refused and the item retires as below;
// - otherwise the item retires into its note's recycle record (QXRecordStore).
template <class Note, class Item> class QXItemOfGoneNote {
public:
    static bool keep(Item& local, const char* noteType) {
        // The user deleted it here (its delete is out or unanswered): the server does not have
        // it either, so the row just goes; made a create, it would stay unsent and unseen.
        if (local.delete_at != 0)
            return Item::deleteWithWhere(
                DBWhere("note_id = ? and chunk_id = ?",
                        {qx::Value(local.note_id), qx::Value(local.chunk_id)}));
        if (noteIsHere(local.note_id)) return keepAsCreate(local);
        return retire(local.note_id, noteType);
    }

    // The note was made on this device and is not on the server yet: a refusal of its items
    // says nothing about it (the push creates the note first).
    static bool noteAwaitsItsCreate(const std::string& noteId) {
        return Note::rowCountWithWhere(
                   DBWhere("note_id = ? and isLocal = 1", {qx::Value(noteId)})) > 0;
    }

    // The server no longer has the note: the note and its items go to the recycle bin.
    static bool retire(const std::string& noteId, const char* noteType) {
        return QXRecordStore::retireNoteGoneFromServer<Note, Item>(noteId, noteType);
    }

private:
    static bool noteIsHere(const std::string& noteId) {
        return Note::rowCountWithWhere(
                   DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)})) > 0;
    }

    static bool keepAsCreate(Item& local) {
        return QXRecordStore::inTransaction([&] {
            if (!Item::deleteWithWhere(
                    DBWhere("note_id = ? and chunk_id = ?",
                            {qx::Value(local.note_id), qx::Value(local.chunk_id)})))
                return false;
            local.chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
            local.isLocal = 1;
            local.isUpdate = 0;
            local.change_count = QXChangeCount::next(local.change_count);
            local.setRowid(0);
            return local.saveToDB();
        });
    }
};
