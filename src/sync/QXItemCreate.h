#pragma once
#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXItemDeleteMark.h"
#include "sync/QXItemOfGoneNote.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXPulledRecordMerge.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"

#include <memory>
#include <string>

template <class T> class QXItemRequests;

// The create of an item made on this device and how its answer is stored (over the item kind's
// traits, as QXItemRequests).
//
// What the server holds decides, not what this run remembers sending. A create sends the item's
// temporary id as "local_id"; the server answers a repeat of it (an earlier create reached it
// and its answer was lost, or both are out) with the first create's reply and the item as it
// holds it now ("chunk"). A first create's reply means it holds this request's body. The
// stored row (never an older copy) takes the server's id, with the create's stamp as the
// version it starts from, and stays changed (isUpdate) when it differs from what the server
// holds; such a row is sent at once as an update, whose base stamp is the create's: should
// another device have written the item since, the server refuses it as stale and both texts
// are kept (QXItemRequests::keepBesideNewer). A row that does not differ takes the server's
// copy as a pulled one would; one the server holds deleted is left for the pull to meet that
// deletion, unless the row holds other text (the user's unpushed text stays, as a new item).
//
// An item deleted while its create was out is marked (QXItemDeleteMark): the answer re-keys the
// marked row and sends its delete; an answer never heard leaves the mark under the temporary id,
// and the next push's settle sends the create again to learn the server's id, then the delete.
template <class T> class QXItemCreate {
public:
    using Item = typename T::Item;
    using ItemPtr = std::shared_ptr<Item>;
    using Requests = QXItemRequests<T>;
    using Mark = QXItemDeleteMark<T>;

    static void send(const ItemPtr& item, const std::string& localId,
                     const QXOnce<bool, ItemPtr>& once, QXOutboxSender::Turn finish) {
        qx::Dictionary body = T::body(*item, true);
        body.set("local_id", localId);
        const std::int64_t sent = item->change_count;
        // Nothing is written: the row was stored pending before the create left, and an edit,
        // a delete or a re-key of its note since stays as stored.
        auto keepLocal = [item, once, localId] {
            auto stored = Item::searchSingleWithWhere(
                Requests::byKey(QXCurrentNoteId::stored<typename T::Note>(item->note_id), localId));
            once(false, stored ? stored : item);
        };
        if (!leaving(*item, localId)) {
            finish(true);
            return keepLocal();
        }
        QXRecordRequest::send(
            finish, QXItemKey<Item>(item->note_id, localId), QXRecordRequest::Verb::Post,
            QXRecordRequest::url(T::kPath), std::move(body),
            [item, once, keepLocal, localId, sent, finish](const qx::Value& reply) {
                finish(true);
                if (!QXRecordRequest::isSuccess(reply) ||
                    !QXRecordRequest::idText(reply, "chunk_id"))
                    QXOutbox::createNotTaken(QXOutbox::kItem, T::kNoteType, localId, reply);
                if (QXRecordRequest::code(reply) == QXRecordRequest::kNoteNotFound &&
                    !Requests::GoneNote::noteAwaitsItsCreate(item->note_id)) {
                    Requests::GoneNote::retire(item->note_id, T::kNoteType);
                    return once(false, item);
                }
                auto newId = QXRecordRequest::idText(reply, "chunk_id");
                auto stamp = QXRecordRequest::integer(reply, "update_at");
                if (!QXRecordRequest::isSuccess(reply) || !newId || !stamp) {
                    Requests::refusedForGood(
                        QXCurrentNoteId::stored<typename T::Note>(item->note_id), localId, sent,
                        reply);
                    return keepLocal();
                }
                answered(item, localId, sent, *newId, *stamp, heldOnServer(reply), once, keepLocal);
            },
            [keepLocal, finish, localId](const qx::Error& error) {
                QXOutbox::createFailed(QXOutbox::kItem, T::kNoteType, localId, error);
                finish(false);
                keepLocal();
            });
    }

    // Recorded in the outbox before a create of the item leaves (QXOutbox); its note is the
    // server's by then.
    static bool leaving(const Item& item, const std::string& localId) {
        return QXRecordStore::inTransaction([&] {
            // The row left with its note while this create waited its turn (into the recycle
            // bin): nothing leaves, or an entry would open that no row ever settles. (A row
            // gone while its note stays was re-keyed or deleted: the answer decides.)
            using Note = typename T::Note;
            const std::string noteId = QXCurrentNoteId::stored<Note>(item.note_id);
            if (Item::rowCountWithWhere(Requests::byKey(noteId, localId)) == 0 &&
                Note::rowCountWithWhere(QXRecordStore::byNoteId(noteId)) == 0)
                return false;
            return QXOutbox::createLeaving(QXOutbox::kItem, T::kNoteType, localId, item.note_id);
        });
    }
    static bool settled(const std::string& localId) {
        return QXOutbox::createSettled(QXOutbox::kItem, T::kNoteType, localId);
    }

    // The item as the server holds it, when the reply says (a repeated create's); null when
    // the server holds the body this request sent.
    static ItemPtr heldOnServer(const qx::Value& reply) {
        const qx::Value* object = QXRecordRequest::object(reply, "chunk");
        if (!object) return nullptr;
        return Item::kv_objectWithKeyValues(*object);
    }

private:
    enum class Outcome { Stored, Rekeyed, Gone, Deleted, Failed };

    template <class KeepLocal>
    static void answered(const ItemPtr& item, const std::string& localId, std::int64_t sent,
                         const std::string& newId, std::int64_t stamp, const ItemPtr& held,
                         const QXOnce<bool, ItemPtr>& once, const KeepLocal& keepLocal) {
        Item created;
        ItemPtr rekeyed;
        std::string keptId;
        const Outcome outcome =
            store(*item, localId, sent, newId, stamp, held, created, rekeyed, keptId);
        switch (outcome) {
        case Outcome::Failed:
            return keepLocal();
        case Outcome::Rekeyed:
            // An earlier answer of the same create re-keyed the row.
            *item = *rekeyed;
            return once(true, item);
        case Outcome::Gone: {
            // Deleted here with no mark left: the server's copy is deleted too (with no row
            // here, nothing is marked).
            auto served = std::make_shared<Item>(created);
            served->chunk_id = newId;
            served->isLocal = 0;
            Requests::removeMarked(served, {});
            return once(false, item);
        }
        case Outcome::Deleted: {
            // The user deleted it while its create was out: the marked row now names the
            // server's item, whose delete goes now.
            auto marked = std::make_shared<Item>(created);
            Requests::removeMarked(marked, {});
            return once(false, item);
        }
        case Outcome::Stored:
            break;
        }
        auto stored = Item::searchSingleWithWhere(Requests::byKey(created.note_id, newId));
        // The server holds it deleted. Its text, kept here as a new item, goes now, so it is
        // on the server when this create completes.
        if (!stored && !keptId.empty())
            if (auto kept = Item::searchSingleWithWhere(Requests::byKey(created.note_id, keptId)))
                return Requests::create(kept, [once](bool ok, ItemPtr made) { once(ok, made); });
        if (!stored) return once(false, item);
        *item = *stored;
        // What the server does not hold yet goes now, from the create's stamp.
        if (item->isUpdate && !item->isLocal && item->delete_at == 0)
            return Requests::update(item, [once](bool ok, ItemPtr updated) { once(ok, updated); });
        once(true, item);
    }

    // The answer's writes, in one transaction. `created` takes the row as re-keyed; `keptId`
    // the new temporary id of a row kept as a new item (the server holds it deleted).
    static Outcome store(const Item& item, const std::string& localId, std::int64_t sent,
                         const std::string& newId, std::int64_t stamp, const ItemPtr& held,
                         Item& created, ItemPtr& rekeyed, std::string& keptId) {
        Outcome outcome = Outcome::Stored;
        const bool ok = QXRecordStore::inTransaction([&] {
            if (!settled(localId)) return false;
            created = item;
            created.note_id = QXCurrentNoteId::stored<typename T::Note>(item.note_id);
            auto current = Item::searchSingleWithWhere(Requests::byKey(created.note_id, localId));
            if (!current) {
                rekeyed = Item::searchSingleWithWhere(Requests::byKey(created.note_id, newId));
                outcome = rekeyed ? Outcome::Rekeyed : Outcome::Gone;
                return true;
            }
            created = *current;
            created.chunk_id = newId;
            created.isLocal = 0;
            created.update_at = stamp;
            // The writing of that version, when the server holds what this request sent.
            created.base_writing = held ? std::string() : QXItemConflictCopy::digest(item);
            created.setRowid(0);
            if (current->delete_at != 0) {
                outcome = Outcome::Deleted;
            } else if (!held) {
                // The server holds what was sent: a change stored meanwhile stays pending.
                created.isUpdate = QXChangeCount::settles(*current, sent) ? 0 : 1;
            } else {
                Item server = *held;
                server.note_id = created.note_id;
                server.chunk_id = newId;
                created.isUpdate =
                    Requests::editableFields(*current) != Requests::editableFields(server) ? 1 : 0;
            }
            if (!Item::deleteWithWhere(Requests::byKey(created.note_id, localId)) ||
                !created.saveToDB())
                return false;
            if (outcome == Outcome::Stored)
                QXAcknowledgedStamps<Item>::acknowledged(created, stamp);
            return meetsServerCopy(created, held, stamp, keptId);
        });
        return ok ? outcome : Outcome::Failed;
    }

    // A server copy written or deleted since the create meets the re-keyed row as a pulled one
    // does, unless the row holds more (its update, based on the create's stamp, then lets the
    // server judge whether another device's text is overwritten).
    static bool meetsServerCopy(const Item& created, const ItemPtr& held, std::int64_t stamp,
                                std::string& keptId) {
        if (!held || created.delete_at != 0) return true;
        if (held->delete_at != 0) {
            // Deleted there before this device ever heard it was created. A row whose text is
            // the server copy's stays, clean, as the server's item, for the pull to meet the
            // deletion as it meets any other: the item's own delete (made by someone who saw
            // this text; a flag changed here goes with it) removes it; its note's deletion,
            // pulled first, takes it into the note's recycle record. The create was open until
            // now, so no reply the pull takes in has passed that deletion.
            if (created.content() == held->content()) {
                if (!created.isUpdate) return true;
                Item clean = created;
                clean.isUpdate = 0;
                return clean.updateToDB();
            }
            // A row holding other text keeps it as unpushed work rather than dropping it (a
            // new create while the note is here; into the note's recycle record once the
            // server refuses that for a note it no longer has).
            Item kept = created;
            if (!Requests::GoneNote::keep(kept, T::kNoteType)) return false;
            if (kept.isLocal && kept.chunk_id != created.chunk_id) keptId = kept.chunk_id;
            return true;
        }
        if (held->update_at == stamp || created.isUpdate) return true;
        Item server = *held;
        server.note_id = created.note_id;
        server.chunk_id = created.chunk_id;
        return Requests::Merge::apply(server);
    }
};
