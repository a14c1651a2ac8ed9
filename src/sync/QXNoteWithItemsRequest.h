#pragma once
#include "model/QXDate.h"
#include "sync/QXChangeCount.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXTemporaryId.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Creates a note together with its items in one request (to-do and timeline notes), over the
// note kind's traits (Note, Item, kPath, withItemsBody(const Note&), itemInNote(Item&)).
// The note and its items are stored as pending under temporary ids before the request leaves
// (the note's id travels as "local_id"); the reply's ids replace them in one transaction. The
// completion runs exactly once, also for a note without items.
//
// Not used by the program: its screens create a note, then its items, through QXNoteCreate and
// QXItemCreate, which take what the server holds as the answer of a repeated create. This one
// re-keys by the reply alone (a repeat's body is ignored by the server); a caller that can send
// it twice must not rely on it for edits made in between.
template <class T> class QXNoteWithItemsRequest {
public:
    using Note = typename T::Note;
    using Item = typename T::Item;
    using NotePtr = std::shared_ptr<Note>;
    using ItemPtr = std::shared_ptr<Item>;
    using NoteDone = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;

    static void create(NotePtr note, std::vector<ItemPtr> items, NoteDone done) {
        QXOnce<bool, const qx::Value&, NotePtr> once(std::move(done));
        if (!note) return once(false, qx::Value(), note);
        std::erase(items, nullptr);
        if (note->note_id.empty()) note->note_id = QXTemporaryId::nextUnused<Note>("note_id");
        const std::string localId = note->note_id;
        for (auto& item : items) {
            item->note_id = localId;
            if (item->chunk_id.empty())
                item->chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
        }
        qx::Dictionary body = T::withItemsBody(*note);
        qx::Array chunks;
        for (auto& item : items)
            chunks.emplace_back(T::itemInNote(*item));
        body.set("chunks", std::move(chunks));
        body.set("local_id", localId);
        keepLocal(*note, items); // the pending rows, before anything can be lost in flight

        // A failure writes nothing: the rows were stored pending before the request left.
        auto fail = [note, once] { once(false, qx::Value(), note); };
        auto step = [note, items, once, fail, localId, body](QXOutboxSender::Turn turn) {
            QXRecordRequest::send(
                turn, QXNoteKey<Note>(localId), QXRecordRequest::Verb::Post,
                QXRecordRequest::url(T::kPath), body,
                [note, items, once, fail, localId, turn](const qx::Value& reply) {
                    auto newId = QXRecordRequest::idText(reply, "note_id");
                    auto stamp = QXRecordRequest::integer(reply, "update_at");
                    if (!QXRecordRequest::isSuccess(reply) || !newId || !stamp) {
                        turn(true);
                        QXRecordRequest::toastRefusal(reply);
                        return fail();
                    }
                    const bool stored = storeCreated(*note, items, localId, *newId, *stamp, reply);
                    turn(true);
                    if (!stored) return fail();
                    once(true, reply, note);
                },
                fail);
        };
        // Through the note's lane (its temporary id), as every create of a note.
        QXOutboxSender::send(QXNoteKey<Note>(localId), std::move(step), fail);
    }

private:
    // Not acknowledged: the note and items stay local with usable defaults.
    static void keepLocal(Note& note, const std::vector<ItemPtr>& items) {
        const std::int64_t now = QXDate::nowMicrosecondsTimeInterval();
        if (note.theme.empty()) note.theme = "theme1";
        if (note.create_at < 1) note.create_at = now;
        if (note.privacy.empty()) note.privacy = "off";
        if (note.top.empty()) note.top = "off";
        if (note.visibility.empty()) note.visibility = "on";
        note.isLocal = 1;
        note.change_count = QXChangeCount::next(note.change_count);
        QXRecordStore::inTransaction([&] {
            if (!note.saveToDB()) return false;
            for (auto& item : items) {
                item->note_id = note.note_id;
                item->update_at = now;
                item->isLocal = 1;
                item->change_count = QXChangeCount::next(item->change_count);
                if (!item->saveToDB()) return false;
            }
            return true;
        });
    }

    // Acknowledged: the note and its items under the server's ids; item i takes the i-th of
    // "chunk_ids" (items beyond them stay local). On a failed write the objects keep their
    // temporary ids.
    static bool storeCreated(Note& note, const std::vector<ItemPtr>& items,
                             const std::string& oldId, const std::string& newId, std::int64_t stamp,
                             const qx::Value& reply) {
        const qx::Value* ids = QXRecordRequest::list(reply, "chunk_ids");
        Note created = note;
        created.note_id = newId;
        created.create_at = stamp;
        created.update_at = stamp;
        created.isLocal = 0;
        std::vector<Item> stored;
        const std::int64_t now = QXDate::nowMicrosecondsTimeInterval();
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item item = *items[i];
            item.note_id = newId;
            auto chunkId =
                ids && i < ids->count() ? QXRecordRequest::idValue((*ids)[i]) : std::nullopt;
            if (chunkId) {
                item.chunk_id = *chunkId;
                item.create_at = stamp + static_cast<std::int64_t>(i);
                item.update_at = item.create_at;
                item.isLocal = 0;
            } else {
                item.update_at = now;
                item.isLocal = 1;
                item.change_count = QXChangeCount::next(item.change_count);
            }
            stored.push_back(std::move(item));
        }
        bool ok = QXRecordStore::inTransaction([&] {
            if (oldId != newId) {
                if (!Note::deleteWithWhere(QXRecordStore::byNoteId(oldId))) return false;
                if (!QXRecordStore::moveItems<Item>(oldId, newId)) return false;
                if (!QXRecordStore::moveFolderLink(oldId, newId)) return false;
            }
            created.setRowid(0);
            if (!created.saveToDB()) return false;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                DBWhere old("note_id = ? and chunk_id = ?",
                            {qx::Value(newId), qx::Value(items[i]->chunk_id)});
                if (!Item::deleteWithWhere(old)) return false;
                stored[i].setRowid(0);
                if (!stored[i].saveToDB()) return false;
            }
            return true;
        });
        if (!ok) return false;
        note = created;
        for (std::size_t i = 0; i < items.size(); ++i)
            *items[i] = stored[i];
        return true;
    }
};
