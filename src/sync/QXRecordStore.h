#pragma once
#include "model/QXDate.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXNoteDatabase.h"
#include "model/QXRecycleModel.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBWhere.h"

#include <functional>
#include <string>
#include <type_traits>

// The local writes of the request classes that touch more than one row. Each runs in one
// transaction, so a killed process or a failed statement leaves either the old rows or the new
// ones, never a note without its items or an item under a note id that no longer exists.
class QXRecordStore {
public:
    // Runs block in one transaction of the notes database; false (all rolled back) when the
    // block answers false or the transaction cannot run.
    static bool inTransaction(const std::function<bool()>& block) {
        auto helper = QXNoteDatabase::getUsingDBHelper();
        return helper && helper->executeForTransaction([&](DBHelper&) { return block(); });
    }

    static DBWhere byNoteId(const std::string& noteId) {
        return DBWhere("note_id = ?", {qx::Value(noteId)});
    }

    // A note's server id replaces its temporary one: the row under the old id goes, the note is
    // saved under its new id, its items (Item = void for kinds without items) move to the new
    // id, and its folder link moves too, flagged so the folder push sends the move.
    template <class Note, class Item> static bool rekeyNote(Note& note, const std::string& oldId) {
        return inTransaction([&] {
            if (!oldId.empty() && oldId != note.note_id) {
                if (!Note::deleteWithWhere(byNoteId(oldId))) return false;
                if constexpr (!std::is_void_v<Item>) {
                    if (!moveItems<Item>(oldId, note.note_id)) return false;
                }
                if (!moveFolderLink(oldId, note.note_id)) return false;
            }
            note.setRowid(0);
            return note.saveToDB();
        });
    }

    template <class Item>
    static bool moveItems(const std::string& oldId, const std::string& newId) {
        auto items = Item::searchWithWhere(byNoteId(oldId));
        if (items.empty()) return true;
        if (!Item::deleteWithWhere(byNoteId(oldId))) return false;
        for (auto& item : items) {
            item->note_id = newId;
            item->setRowid(0);
            if (!item->saveToDB()) return false;
        }
        return true;
    }

    static bool moveFolderLink(const std::string& oldId, const std::string& newId) {
        auto link = QXFolderNoteModel::searchSingleWithWhere(byNoteId(oldId));
        if (!link) return true;
        if (!QXFolderNoteModel::deleteWithWhere(byNoteId(oldId))) return false;
        link->note_id = newId;
        link->isLocal = 0;
        link->isUpdate = 1;
        link->setRowid(0);
        return link->saveToDB();
    }

    // A deleted note leaves the local table and enters the recycle bin in one step, with the
    // JSON of its items (Item = void: none); the item rows themselves stay.
    template <class Note, class Item>
    static bool moveToRecycleBin(const Note& note, const char* noteType) {
        auto record = QXRecycleModel::kv_objectWithKeyValues(note.kv_JSONObject());
        if (!record) return false;
        record->delete_at = QXDate::nowMicrosecondsTimeInterval();
        record->note_type = noteType;
        if constexpr (!std::is_void_v<Item>) {
            qx::Array chunks;
            for (const auto& item : Item::searchWithWhere(byNoteId(note.note_id)))
                chunks.push_back(item->kv_JSONObject());
            record->chunksArray = std::move(chunks);
        }
        return inTransaction(
            [&] { return Note::deleteWithWhere(byNoteId(note.note_id)) && record->saveToDB(); });
    }
};
