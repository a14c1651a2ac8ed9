#pragma once
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXNoteDatabase.h"
#include "model/QXRecycleModel.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBWhere.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXOutbox.h"
#include "sync/QXReplacedNoteIds.h"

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
    // An item's row: its note's id and its own.
    static DBWhere byItemKey(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ?", {qx::Value(noteId), qx::Value(chunkId)});
    }

    // A note's server id replaces its temporary one: the row under the old id goes, the note is
    // saved under its new id, its items (Item = void for kinds without items) move to the new
    // id, and its folder link moves too, flagged so the folder push sends the move (owed from no
    // folder: moveFolderLink). Runs as a write of the group commit (QXGroupCommit), which records
    // the replacement.
    template <class Note, class Item> static bool rekeyNote(Note& note, const std::string& oldId) {
        const bool replaces = !oldId.empty() && oldId != note.note_id;
        // Typing journaled under the temporary id finds the note after a kill: the group commit
        // puts the mapping on disk before it commits the rows.
        if constexpr (std::is_same_v<Note, QXCommonModel>) {
            if (replaces) QXReplacedNoteIds::replacing(oldId, note.note_id);
        }
        return inTransaction([&] {
            if (!oldId.empty() && oldId != note.note_id) {
                if (!Note::deleteWithWhere(byNoteId(oldId))) return false;
                if constexpr (!std::is_void_v<Item>) {
                    if (!moveItems<Item>(oldId, note.note_id)) return false;
                }
                if (!moveFolderLink(oldId, note.note_id)) return false;
                // A common note's backups (kept while it was offline) follow it.
                if constexpr (std::is_same_v<Note, QXCommonModel>) {
                    if (!QXCommonRecordModel::updateToDBWithSet(
                            DBWhere("note_id = ?", {qx::Value(note.note_id)}), byNoteId(oldId)))
                        return false;
                }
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

    // The link's move is owed from no folder: a note this device made is in none on the server
    // until its move is sent, so should another device have filed the server's note meanwhile
    // (the create taken unheard), that later move stands (QXNoteMoves).
    static bool moveFolderLink(const std::string& oldId, const std::string& newId) {
        auto link = QXFolderNoteModel::searchSingleWithWhere(byNoteId(oldId));
        if (!link) return true;
        if (!QXFolderNoteModel::deleteWithWhere(byNoteId(oldId))) return false;
        link->note_id = newId;
        link->isLocal = 0;
        link->isUpdate = 1;
        link->setRowid(0);
        return link->saveToDB() && QXOutbox::moveMade(link->note_type, newId, "");
    }

    // A deleted note leaves the local table and enters the recycle bin in one step, together
    // with its items (Item = void: none) and its folder link: the recycle record keeps the
    // items' JSON and the link's folder, from which the note's restore brings them back.
    template <class Note, class Item>
    static bool moveToRecycleBin(const Note& note, const char* noteType) {
        return inTransaction([&] {
            auto record = QXRecycleModel::kv_objectWithKeyValues(note.kv_JSONObject());
            if (!record) return false;
            record->delete_at = QXDate::nowMicrosecondsTimeInterval();
            record->note_type = noteType;
            if (auto link = QXFolderNoteModel::searchSingleWithWhere(byNoteId(note.note_id))) {
                record->folder_id = link->folder_id;
                if (!QXFolderNoteModel::deleteWithWhere(byNoteId(note.note_id))) return false;
            }
            if constexpr (!std::is_void_v<Item>) {
                qx::Array chunks;
                for (const auto& item : Item::searchWithWhere(byNoteId(note.note_id)))
                    chunks.push_back(item->kv_JSONObject());
                record->chunksArray = std::move(chunks);
                if (!Item::deleteWithWhere(byNoteId(note.note_id))) return false;
            }
            // Its deletion is known now: a delete of it cut off here is decided, and the
            // creates of its items go with it.
            return Note::deleteWithWhere(byNoteId(note.note_id)) && record->saveToDB() &&
                   QXOutbox::settleNoteLeaving(noteType, note.note_id);
        });
    }

    // The server holds the note deleted (another device deleted it, perhaps before a full
    // download that could not tell): as a pulled deletion, it goes into the recycle bin with
    // what this device holds, its unpushed edits too, and nothing stays owed for it.
    template <class Note, class Item>
    static bool recycleGoneThere(const std::string& noteId, const char* noteType) {
        return inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(byNoteId(noteId));
            return !stored || moveToRecycleBin<Note, Item>(*stored, noteType);
        });
    }

    // A note leaves this device with its items, without a recycle record (the user left a
    // team note: it stays with the team).
    template <class Note, class Item>
    static bool removeWithItems(const std::string& noteId, const char* noteType) {
        return inTransaction([&] {
            if (!QXOutbox::settleNoteLeaving(noteType, noteId)) return false;
            if constexpr (!std::is_void_v<Item>) {
                if (!Item::deleteWithWhere(byNoteId(noteId))) return false;
            }
            return Note::deleteWithWhere(byNoteId(noteId));
        });
    }

    // The server no longer has the note these items belong to: nothing of it can be sent any
    // more. The note (when this device still has it) goes to the recycle bin with its items;
    // items left without a note join the note's recycle record (made when there is none), so
    // their unpushed text stays restorable and nothing stays pending.
    template <class Note, class Item>
    static bool retireNoteGoneFromServer(const std::string& noteId, const char* noteType) {
        return inTransaction([&] {
            if (auto note = Note::searchSingleWithWhere(byNoteId(noteId)))
                return moveToRecycleBin<Note, Item>(*note, noteType);
            auto items = Item::searchWithWhere(byNoteId(noteId));
            if (items.empty()) return true;
            auto record = QXRecycleModel::searchSingleWithWhere(byNoteId(noteId));
            if (!record) {
                record = std::make_shared<QXRecycleModel>();
                record->note_id = noteId;
                record->note_type = noteType;
                record->delete_at = QXDate::nowMicrosecondsTimeInterval();
            }
            for (const auto& item : items) {
                auto& chunks = record->chunksArray;
                std::erase_if(chunks, [&](const qx::Value& kept) {
                    return kept["chunk_id"].stringOr() == item->chunk_id;
                });
                chunks.push_back(item->kv_JSONObject());
            }
            record->setRowid(0);
            return Item::deleteWithWhere(byNoteId(noteId)) && record->saveToDB() &&
                   QXOutbox::settleNoteLeaving(noteType, noteId);
        });
    }
};
