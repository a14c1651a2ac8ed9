#pragma once
#include "model/QXRecycleModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXGroupCommit.h"
#include "sync/QXNoteRekeys.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteIds.h"
#include "sync/QXTemporaryId.h"
#include "sync/QXUpdateTurns.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

template <class T> class QXNoteRequests;

// The create of a note made on this device, and what waits for it (over the note kind's
// traits, as QXNoteRequests).
//
// - The note is stored under its temporary id, pending (isLocal), before anything leaves: the
//   user works on it at once, and nothing waits in memory for the server.
// - Creates of one note take turns, as updates do (QXUpdateTurns, keyed by QXCreateTurnKey of
//   the temporary id): a save, a push, a privacy or team change that meets the note while its
//   create is out stores its row at once and waits for that create's answer, then acts on what
//   is stored by then: an update under the server id when the row holds more than the server
//   took, the create again when it was refused, nothing when the row is gone. A delete of the
//   note and the creates of its items wait the same way (QXNoteRequests::remove,
//   QXItemRequests). A create that got no answer fails those waiting: their rows stay pending
//   and the next push sends them.
// - A caller's copy read before the create was answered (it still holds the temporary id) is
//   stored and sent under the server id: the re-key records the replacement inside its own
//   transaction, so a write that waited for that transaction finds it
//   (QXCurrentNoteId::stored).
// - The answer never writes a copy older than the stored row: the re-keyed row is the stored
//   one, marked changed (isUpdate) when its body differs from what the server may have taken;
//   the server answers a repeated create of one local id with the first one's record and
//   ignores its body, so the body of the first create of the id sent in this run counts too,
//   and a note made in an earlier run, whose creates that run may have sent, is always sent
//   again as an update.
//   Such a row is sent by the save waiting behind the create, or by the next push. A row
//   deleted while the create was out is not brought back: its recycle record takes the server
//   id (a restore then makes a new note), and the waiting delete removes the server's note.
template <class T> class QXNoteCreate {
public:
    using Note = typename T::Note;
    using Item = typename T::Item;
    using NotePtr = std::shared_ptr<Note>;
    using Once = QXOnce<bool, const qx::Value&, NotePtr>;

    static std::string turnKey(const std::string& localId) {
        return QXCreateTurnKey<Note>(localId);
    }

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
            // A note first stored now is this run's; one stored before may be an earlier run's.
            if (Note::rowCountWithWhere(QXRecordStore::byNoteId(note->note_id)) == 0)
                madeInThisRun(note->note_id);
            note->isLocal = 1;
            return note->saveToDB(); // the pending row, before anything can be lost in flight
        });
        if (!serverId.empty()) return updateUnder(note, serverId, once);
        const std::string localId = note->note_id;
        QXUpdateTurns::take(
            turnKey(localId),
            [note, once, localId](QXUpdateTurns::Finish finish) {
                onTurn(note, localId, once, std::move(finish));
            },
            [note, once] { once(false, qx::Value(), storedOr(note)); });
    }

    static NotePtr storedOr(const NotePtr& note) {
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note->note_id));
        return stored ? stored : note;
    }

private:
    using Finish = QXUpdateTurns::Finish;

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
        const qx::Dictionary first = firstSent(localId, body);
        QXRecordRequest::send(
            QXRecordRequest::Verb::Post, QXRecordRequest::url(T::kPath), body,
            [note, once, finish, localId, body, first](const qx::Value& reply) {
                auto newId = QXRecordRequest::idText(reply, "note_id");
                auto stamp = QXRecordRequest::integer(reply, T::kCreateStampKey);
                if (!QXRecordRequest::isSuccess(reply) || !newId || !stamp) {
                    // A refusal wrote nothing on the server.
                    if (!QXRecordRequest::isSuccess(reply)) forgetSent(localId);
                    finish(true);
                    return once(false, qx::Value(), storedOr(note));
                }
                taken(note, localId, body, first, *newId, *stamp, reply, once, finish);
            },
            [note, once, finish, localId](const qx::Error& error) {
                // A refused connection or an HTTP error is an answer: nothing was created.
                if (!QXRecordRequest::wasUnanswered(error)) forgetSent(localId);
                finish(false);
                once(false, qx::Value(), storedOr(note));
            });
    }

    // Stores the answer of a create the server took (in one transaction, shared with the
    // other replies' writes that reach the main queue together: QXGroupCommit).
    static void taken(const NotePtr& note, const std::string& localId, const qx::Dictionary& sent,
                      const qx::Dictionary& first, const std::string& newId, std::int64_t stamp,
                      const qx::Value& reply, Once once, Finish finish) {
        auto created = std::make_shared<Note>();
        auto gone = std::make_shared<bool>(false);
        QXGroupCommit::add(
            [created, gone, localId, sent, first, newId, stamp] {
                // Inside the transaction: a write of the note under its temporary id that
                // waited for it finds the server id.
                QXCurrentNoteId::remember(localId, newId);
                auto current = Note::searchSingleWithWhere(QXRecordStore::byNoteId(localId));
                if (!current) {
                    *gone = true;
                    return keepRecycled(localId, newId);
                }
                *created = *current;
                const qx::Dictionary now = bodyOf(*current, localId);
                created->isUpdate = now != sent || now != first ? 1 : 0;
                created->note_id = newId;
                created->create_at = stamp;
                created->update_at = stamp;
                created->isLocal = 0;
                return QXRecordStore::rekeyNote<Note, Item>(*created, localId);
            },
            [note, created, gone, localId, stamp, reply, once, finish](bool stored) {
                if (!stored) {
                    QXCurrentNoteId::forget(localId);
                    finish(true);
                    return once(false, qx::Value(), storedOr(note));
                }
                forgetSent(localId);
                if (*gone) {
                    finish(true);
                    return once(false, reply, note);
                }
                QXAcknowledgedStamps<Note>::acknowledged(*created, stamp);
                QXNoteRekeys::announce({localId, created->note_id, T::kNoteType});
                *note = *created;
                finish(true);
                once(true, reply, note);
            });
    }

    // The note was deleted here while its create was out: its recycle record takes the server
    // id, so a restore makes a new note instead of sending the local id the server answers
    // with this (deleted) note.
    static bool keepRecycled(const std::string& localId, const std::string& serverId) {
        return QXRecycleModel::updateToDBWithSet(DBWhere("note_id = ?", {qx::Value(serverId)}),
                                                 QXRecordStore::byNoteId(localId));
    }

    // The body of the first create of a local id sent in this run whose outcome is unknown:
    // the server keeps that one for every repeat of the id. A note made in an earlier run may
    // have had a create taken by the server that the run never heard of (it quit or was killed
    // while the create was out): what the server holds is unknown, an empty body, so the row
    // is sent again as an update after the answer.
    struct Sent {
        std::mutex mutex;
        std::map<std::string, qx::Dictionary> first;
        std::set<std::string> made; // the local ids this run gave
    };
    static Sent& sentBodies() {
        static Sent& sent = *new Sent;
        return sent;
    }
    static void madeInThisRun(const std::string& localId) {
        Sent& sent = sentBodies();
        std::lock_guard lock(sent.mutex);
        sent.made.insert(turnKey(localId));
    }
    static qx::Dictionary firstSent(const std::string& localId, const qx::Dictionary& body) {
        Sent& sent = sentBodies();
        std::lock_guard lock(sent.mutex);
        const std::string key = turnKey(localId);
        const bool known = sent.made.count(key) > 0;
        return sent.first.try_emplace(key, known ? body : qx::Dictionary()).first->second;
    }
    static void forgetSent(const std::string& localId) {
        Sent& sent = sentBodies();
        std::lock_guard lock(sent.mutex);
        sent.first.erase(turnKey(localId));
    }
};
