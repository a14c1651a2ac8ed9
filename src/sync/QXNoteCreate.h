#pragma once
#include "model/QXDate.h"
#include "model/QXRecycleModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXGroupCommit.h"
#include "sync/QXNoteBase.h"
#include "sync/QXNoteMerge.h"
#include "sync/QXNoteRekeys.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXOwedFields.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRecycleRestore.h"
#include "sync/QXReplacedNoteBackup.h"
#include "sync/QXReplacedNoteIds.h"
#include "sync/QXTemporaryId.h"

#include <algorithm>
#include <memory>
#include <string>

template <class T> class QXNoteRequests;
template <class T, class F> class QXNoteOwedField;

// The create of a note made on this device, and what waits for it (over the note kind's
// traits, as QXNoteRequests).
//
// - The note is stored under its temporary id, pending (isLocal), before anything leaves: the
//   user works on it at once, and nothing waits in memory for the server.
// - A create holds its note's lane in the outbox's sender (QXOutboxSender, named by the
//   temporary id) until its answer is stored: a save, a push, a privacy or team change that meets
//   the note while its create is out stores its row at once and waits for that create's answer,
//   then acts on what is stored by then: an update under the server id when the row holds more than
//   the server took, the create again when it was refused, nothing when the row is gone. A delete
//   of the note and the creates of its items wait the same way (QXNoteRequests::remove,
//   QXItemRequests). A create that got no answer fails those waiting: their rows stay pending
//   and the next push sends them.
// - A caller's copy read before the create was answered (it still holds the temporary id) is
//   stored and sent under the server id: the re-key records the replacement inside its own
//   transaction, so a write that waited for that transaction finds it
//   (QXCurrentNoteId::stored).
// - What the server holds decides, not what this run remembers sending. The server answers a
//   repeated create of one local id (a run that never heard an earlier create's answer: it was
//   lost, or the program quit or was killed while it was out) with the first create's reply and
//   the note as it holds it now ("note"); a first create's reply means it holds this request's
//   body. The re-keyed row is the stored one (never a copy older than it), marked changed
//   (isUpdate) when it differs from what the server holds. When another device wrote the note
//   since its create (its update stamp past the create's), it is judged by what each side
//   changed (QXNoteMerge); where both changed a field, the row takes the server's copy (a lock
//   set here stays, owed with its time), and the local version, when it differs, is kept
//   as a backup record (QXReplacedNoteBackup::keepLocalVersion). A note the server holds
//   deleted goes to the recycle bin as the answer stores it; one the user restored here while
//   its create was unheard comes back out of the bin as a new note (the restore is the later
//   decision).
//   A row left changed is sent at once as an update, unless an update of it is already on its
//   way or waiting behind the create (a save that met the create sends it).
// - A row deleted while the create was out is not brought back: its recycle record and its
//   delete mark take the server id (a restore then makes a new note), and the waiting delete
//   removes the server's note (QXNoteRequests::removeLocal; the mark outlives a lost answer).
template <class T> class QXNoteCreate {
public:
    using Note = typename T::Note;
    using Item = typename T::Item;
    using NotePtr = std::shared_ptr<Note>;
    using Once = QXOnce<bool, const qx::Value&, NotePtr>;

    // The lane a create of the note holds, and what waits for it joins.
    static std::string turnKey(const std::string& localId) { return QXNoteKey<Note>(localId); }

    static qx::Dictionary bodyOf(const Note& note, const std::string& localId) {
        qx::Dictionary body = T::createBody(note);
        body.set("local_id", localId);
        return body;
    }

    static void create(NotePtr note, Once once) {
        if (!note) return once(false, qx::Value(), note);
        std::string serverId;
        QXRecordStore::inTransaction([&] {
            if (note->note_id.empty()) note->note_id = QXTemporaryId::nextUnused<Note>("note_id");
            serverId = QXCurrentNoteId::replacedSince<Note>(note->note_id);
            if (!serverId.empty()) return true;
            note->isLocal = 1;
            // the pending row, before anything can be lost in flight
            return QXChangeCount::storeNew(*note, QXRecordStore::byNoteId(note->note_id));
        });
        if (!serverId.empty()) return updateUnder(note, serverId, once);
        const std::string localId = note->note_id;
        QXOutboxSender::send(
            turnKey(localId),
            [note, once, localId](QXOutboxSender::Turn finish) {
                onTurn(note, localId, once, std::move(finish));
            },
            [note, once] { once(false, qx::Value(), storedOr(note)); });
    }

    static NotePtr storedOr(const NotePtr& note) {
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note->note_id));
        return stored ? stored : note;
    }

    // The note was deleted here while its create was out: its recycle record takes the server
    // id, so a restore makes a new note instead of sending the local id the server answers
    // with this (deleted) note.
    // One server id is one recycle record: should the bin hold one under the server id already,
    // the user's record (under the temporary id) replaces it, and keeps the items only the
    // other one holds.
    static bool keepRecycled(const std::string& localId, const std::string& serverId) {
        auto mine = QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(localId));
        auto other = QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(serverId));
        if (mine && other) {
            for (const qx::Value& chunk : other->chunksArray) {
                const std::string id = chunk["chunk_id"].stringOr();
                const bool held = std::any_of(
                    mine->chunksArray.begin(), mine->chunksArray.end(),
                    [&](const qx::Value& kept) { return kept["chunk_id"].stringOr() == id; });
                if (!held) mine->chunksArray.push_back(chunk);
            }
            mine->note_id = serverId;
            mine->setRowid(0);
            if (!QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(localId)) ||
                !QXRecycleModel::deleteWithWhere(QXRecordStore::byNoteId(serverId)) ||
                !mine->saveToDB())
                return false;
        }
        return QXRecycleModel::updateToDBWithSet(DBWhere("note_id = ?", {qx::Value(serverId)}),
                                                 QXRecordStore::byNoteId(localId)) &&
               QXOutbox::deleteRekeyed(QXOutbox::kNote, T::kNoteType, localId, serverId) &&
               QXOutbox::createSettled(QXOutbox::kNote, T::kNoteType, localId);
    }

    // Recorded in the outbox before a create of the note leaves (QXOutbox).
    static bool leaving(const std::string& localId, const qx::Dictionary& body = {}) {
        return QXOutbox::createLeaving(QXOutbox::kNote, T::kNoteType, localId, {}, body);
    }

private:
    using Finish = QXOutboxSender::Turn;
    // What a create carried: the row's change count, and the row as it left.
    struct Sent {
        std::int64_t count = 0;
        Note note;
    };

    // Whether `mine` holds a change `other` lacks besides its lock and pin (which go by their
    // own requests): the row stays pending for it once they are taken (QXOutbox::OwedRow).
    static bool differsButOwed(const Note& mine, const Note& other) {
        Note same = mine;
        QXOwedLock::apply(same, QXOwedLock::of(other));
        QXOwedPin::apply(same, QXOwedPin::of(other));
        return T::createBody(same) != T::createBody(other);
    }
    // The lock and pin `mine` holds other than `held` (the server's): set here while the create
    // was out, each owed for its own request with the time the user set it (kept under the
    // temporary id, QXNoteOwedField::set); a lock made elsewhere since is later, and stands.
    static bool fieldsOwed(const Note& row, const Note& mine, const Note& held,
                           const std::string& localId, bool pendingBesides) {
        return fieldOwed<QXOwedLock>(row, mine, held, localId, pendingBesides) &&
               fieldOwed<QXOwedPin>(row, mine, held, localId, pendingBesides);
    }
    template <class F>
    static bool fieldOwed(const Note& row, const Note& mine, const Note& held,
                          const std::string& localId, bool pendingBesides) {
        if (F::of(mine) == F::of(held)) return true;
        std::int64_t at = QXOutbox::fieldChangedAt(F::kOwed, T::kNoteType, localId);
        if (at == 0) at = QXDate::nowMicrosecondsTimeInterval();
        return QXOutbox::fieldOwed(F::kOwed, T::kNoteType, row.note_id, at,
                                   QXOutbox::OwedRow{row.change_count, pendingBesides});
    }
    // Whether the field was set here while the create was out and differs from the server's.
    template <class F>
    static bool setHere(const Note& local, const Note& held, const std::string& localId) {
        return QXOutbox::isFieldOwed(F::kOwed, T::kNoteType, localId) &&
               !(F::of(local) == F::of(held));
    }

    static std::function<void(bool, const qx::Value&, NotePtr)> forward(Once once) {
        return [once](bool ok, const qx::Value& reply, NotePtr note) { once(ok, reply, note); };
    }

    // A caller's copy of a note re-keyed since it was read: its fields are the newest edit,
    // stored and sent under the server id (the server's stamps kept).
    static void updateUnder(const NotePtr& note, const std::string& serverId, Once once) {
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(serverId));
        if (!stored) return once(false, qx::Value(), note);
        note->note_id = serverId;
        note->isLocal = 0;
        note->create_at = stored->create_at;
        note->update_at = stored->update_at;
        note->setRowid(0);
        QXNoteRequests<T>::update(note, forward(once));
    }

    // The create's turn: acts on what is stored now.
    static void onTurn(const NotePtr& note, const std::string& localId, Once once, Finish finish) {
        auto current = Note::searchSingleWithWhere(QXRecordStore::byNoteId(localId));
        if (current) return send(note, *current, localId, once, std::move(finish));
        finish(true);
        // An earlier create of the note was answered (or the note was deleted meanwhile).
        const std::string serverId = QXCurrentNoteId::of(localId);
        auto row = serverId == localId
                       ? nullptr
                       : Note::searchSingleWithWhere(QXRecordStore::byNoteId(serverId));
        if (!row) return once(false, qx::Value(), note);
        *note = *row;
        if (row->isUpdate) return QXNoteRequests<T>::updateStored(note, forward(once));
        once(true, qx::Value(), note);
    }

    static void send(const NotePtr& note, const Note& current, const std::string& localId,
                     Once once, Finish finish) {
        const qx::Dictionary body = bodyOf(current, localId);
        const Sent sent{current.change_count, current};
        if (!leaving(localId, body)) {
            finish(true);
            return once(false, qx::Value(), storedOr(note));
        }
        QXRecordRequest::send(
            finish, turnKey(localId), QXRecordRequest::Verb::Post, QXRecordRequest::url(T::kPath),
            body,
            [note, once, finish, localId, sent](const qx::Value& reply) {
                auto newId = QXRecordRequest::idText(reply, "note_id");
                auto stamp = QXRecordRequest::integer(reply, T::kCreateStampKey);
                if (!QXRecordRequest::isSuccess(reply) || !newId || !stamp) {
                    QXOutbox::createNotTaken(QXOutbox::kNote, T::kNoteType, localId, reply);
                    QXNoteRequests<T>::refusedForGood(localId, sent.count, reply);
                    finish(true);
                    return once(false, qx::Value(), storedOr(note));
                }
                taken(note, localId, sent, *newId, *stamp, reply, once, finish);
            },
            [note, once, finish, localId](const qx::Error& error) {
                QXOutbox::createFailed(QXOutbox::kNote, T::kNoteType, localId, error);
                finish(false);
                once(false, qx::Value(), storedOr(note));
            });
    }

    // The note as the server holds it, when the reply says (a repeated create's); null when
    // the server holds the body this request sent.
    static NotePtr heldOnServer(const qx::Value& reply) {
        const qx::Value* object = QXRecordRequest::object(reply, "note");
        if (!object) return nullptr;
        auto held = Note::kv_objectWithKeyValues(*object);
        if (held) {
            held->isLocal = 0;
            held->isUpdate = 0;
        }
        return held;
    }

    // Stores the answer of a create the server took (in one transaction, shared with the
    // other replies' writes that reach the main queue together: QXGroupCommit).
    static void taken(const NotePtr& note, const std::string& localId, const Sent& sent,
                      const std::string& newId, std::int64_t stamp, const qx::Value& reply,
                      Once once, Finish finish) {
        auto created = std::make_shared<Note>();
        auto gone = std::make_shared<bool>(false);
        auto restoredAs = std::make_shared<std::string>();
        const NotePtr held = heldOnServer(reply);
        QXGroupCommit::add(
            [created, gone, restoredAs, localId, sent, newId, stamp, held] {
                // Inside the transaction: a write of the note under its temporary id that
                // waited for it finds the server id.
                QXCurrentNoteId::remember(localId, newId);
                const bool restored = QXOutbox::takeRestored(T::kNoteType, localId);
                auto current = Note::searchSingleWithWhere(QXRecordStore::byNoteId(localId));
                if (!current) {
                    *gone = true;
                    return keepRecycled(localId, newId);
                }
                *created = *current;
                created->note_id = newId;
                created->create_at = stamp;
                created->update_at = stamp;
                created->isLocal = 0;
                bool stored = false;
                if (!held) {
                    // A change stored since the create left stays pending; a lock set since is
                    // owed, as full updates leave the lock out.
                    const bool settles = QXChangeCount::settles(*current, sent.count);
                    created->isUpdate = settles ? 0 : 1;
                    // The server holds the body the create carried: a change stored since
                    // started from it.
                    created->base_body = QXNoteBase::digest(sent.note);
                    stored = QXRecordStore::rekeyNote<Note, Item>(*created, localId) &&
                             fieldsOwed(*created, *current, sent.note, localId,
                                        !settles && differsButOwed(*current, sent.note));
                } else {
                    stored = meetHeld(*created, *current, *held, localId, stamp, *gone);
                    // Restored here after another device deleted it: the restore stands, and
                    // the note comes back from the bin as a new one.
                    if (stored && *gone && restored) {
                        stored = QXRecycleRestore::restore(newId, restoredAs.get());
                        if (stored) QXCurrentNoteId::remember(localId, *restoredAs);
                    }
                }
                stored = stored && QXOutbox::createSettled(QXOutbox::kNote, T::kNoteType, localId);
                // Known before the commit: a reply asked for earlier (a pull, the full
                // download) that is stored next does not undo this row.
                if (stored && !*gone)
                    QXAcknowledgedStamps<Note>::acknowledged(*created, created->update_at);
                return stored;
            },
            [note, created, gone, restoredAs, localId, reply, once, finish](bool stored) {
                if (!stored) {
                    QXCurrentNoteId::forget(localId);
                    finish(true);
                    return once(false, qx::Value(), storedOr(note));
                }
                if (*gone) {
                    finish(true);
                    // Back out of the bin as a new note: its create goes now.
                    if (!restoredAs->empty())
                        if (auto again =
                                Note::searchSingleWithWhere(QXRecordStore::byNoteId(*restoredAs)))
                            return create(again, once);
                    return once(false, reply, note);
                }
                QXNoteRekeys::announce({localId, created->note_id, T::kNoteType});
                *note = *created;
                finish(true);
                // A lock or pin set while the create was out goes now (full updates leave them
                // out).
                if (QXOutbox::isFieldOwed(QXOwedLock::kOwed, T::kNoteType, note->note_id))
                    QXNoteOwedField<T, QXOwedLock>::sendOwed(note->note_id);
                if (QXOutbox::isFieldOwed(QXOwedPin::kOwed, T::kNoteType, note->note_id))
                    QXNoteOwedField<T, QXOwedPin>::sendOwed(note->note_id);
                // A row left changed goes out now, unless a save that met the create sends it.
                if (note->isUpdate && !QXOutboxSender::isSending(QXRecordKey(*note)))
                    return QXNoteRequests<T>::updateStored(note, forward(once));
                once(true, reply, note);
            });
    }

    // The re-key of a repeated create's answer, given the note as the server holds it (see the
    // class comment). Inside the answer's transaction.
    static bool meetHeld(Note& created, const Note& local, Note& held, const std::string& localId,
                         std::int64_t stamp, bool& gone) {
        held.note_id = created.note_id;
        if (held.delete_at != 0) {
            // Deleted there (by another device): the user's copy goes to the recycle bin.
            gone = true;
            return QXRecordStore::rekeyNote<Note, Item>(created, localId) &&
                   QXRecordStore::moveToRecycleBin<Note, Item>(created, T::kNoteType);
        }
        // As the server holds it: the create's stamp is its create_at, not this device's clock
        // (else every repeated create of a to-do or timeline note sent an update of nothing).
        const bool differs = T::createBody(created) != T::createBody(held);
        // Whatever the row keeps pending starts from the server's version.
        created.base_body = QXNoteBase::digest(held);
        if (held.update_at == stamp) {
            // Nobody wrote it since its create: what this device holds is the newest edit,
            // a lock set here meanwhile included.
            created.isUpdate = differs ? 1 : 0;
            return QXRecordStore::rekeyNote<Note, Item>(created, localId) &&
                   fieldsOwed(created, local, held, localId, differsButOwed(created, held));
        }
        // Another device wrote it since: judged by what it changed (QXNoteMerge). Its changes
        // are taken, this device's own stay and go out as an update; only a field both changed
        // differently keeps the local version as a backup beside the server's.
        if (auto first = QXOutbox::createBody(QXOutbox::kNote, T::kNoteType, localId))
            if (auto merged = QXNoteMerge<T>::over(local, held, *first)) {
                // A text of this device the other one replaced is kept, as a pull keeps it.
                Note replaced = local;
                replaced.note_id = created.note_id;
                if (!QXReplacedNoteBackup::keep(replaced, *merged)) return false;
                merged->note_id = created.note_id;
                merged->create_at = held.create_at;
                merged->update_at = held.update_at;
                merged->isLocal = 0;
                merged->isUpdate = T::createBody(*merged) != T::createBody(held) ? 1 : 0;
                merged->base_body = created.base_body;
                created = *merged;
                return QXRecordStore::rekeyNote<Note, Item>(created, localId) &&
                       fieldsOwed(created, created, held, localId, differsButOwed(created, held));
            }
        Note replaced = local;
        replaced.note_id = created.note_id;
        if (differs && !QXReplacedNoteBackup::keepLocalVersion(replaced, held)) return false;
        // A lock or pin set here while the create was out is this device's own decision, not
        // a rival text: it stays on the row, owed with the time the user set it.
        const bool lockedHere = setHere<QXOwedLock>(local, held, localId);
        const bool pinnedHere = setHere<QXOwedPin>(local, held, localId);
        const std::string base = created.base_body;
        created = held;
        created.base_body = base;
        QXChangeCount::carry(created, local);
        if (lockedHere) QXOwedLock::apply(created, QXOwedLock::of(local));
        if (pinnedHere) QXOwedPin::apply(created, QXOwedPin::of(local));
        if (lockedHere || pinnedHere) created.isUpdate = 1;
        return QXRecordStore::rekeyNote<Note, Item>(created, localId) &&
               fieldsOwed(created, created, held, localId, false);
    }
};
