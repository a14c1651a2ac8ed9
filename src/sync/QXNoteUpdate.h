#pragma once
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXGroupCommit.h"
#include "sync/QXNoteBase.h"
#include "sync/QXNoteMerge.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXOwedFields.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteBackup.h"

#include <cstdint>
#include <memory>
#include <string>

template <class T> class QXNoteRequests;

// A note's full update (over the note kind's traits, as QXNoteRequests), of a row that holds the
// change already, marked changed.
//
// - It carries the row's change count (its answer settles only that change) and the stamp of
//   the version the change started from ("base_update_at": the row's update_at, QXNoteBase).
// - The server refuses it as stale ("UpdateConflict") when another device wrote the note's body
//   since that version: the note is fetched and the change is merged onto the server's copy by
//   field (QXNoteMerge::rebased: each side's changes kept; where both changed the title or the
//   text, this device's stays and the other device's version is kept as a backup record of the
//   note; the lock goes by its own rule), then sent once more from the copy's stamp, which the
//   server takes unless yet another write came between (the change then stays pending for the
//   next push: never a loop). The lane is held until the merge is stored.
// - An update that waited in the lane while the row moved on to a newer version (an answer or
//   a merge stored meanwhile) sends the row as stored then, from that version, or nothing when
//   the row holds nothing more: its own copy would write an older body over the newer one.
template <class T> class QXNoteUpdate {
public:
    using Note = typename T::Note;
    using NotePtr = std::shared_ptr<Note>;
    using Once = QXOnce<bool, const qx::Value&, NotePtr>;

    // `mayMerge`: a refusal as stale fetches, merges and sends once more.
    static void send(NotePtr note, Once once, bool mayMerge = true) {
        auto failed = [note, once] { once(false, qx::Value(), storedOr(note)); };
        auto step = [note, once, failed, mayMerge, sent = sentOf(*note)](Finish finish) mutable {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note->note_id));
            if (stored && !stored->isLocal && stored->update_at > sent.base) {
                // Moved on since it was asked for: the row as stored goes, if anything.
                if (!stored->isUpdate || QXOutbox::pendingForOwedAlone(
                                             T::kNoteType, stored->note_id, stored->change_count)) {
                    finish(true);
                    return once(true, qx::Value(), stored);
                }
                sent = sentOf(*stored);
            }
            if (stored && QXChangeCount::settles(*stored, sent.count) &&
                QXChangeCount::isRefused(*stored)) {
                finish(true);
                return failed();
            }
            leave(note, once, failed, sent, mayMerge, std::move(finish));
        };
        // One request of a note on its way at a time.
        QXOutboxSender::send(QXRecordKey(*note), std::move(step), failed);
    }

    // An update's answer, onto the stored row: the server's stamp, and the row clean only when
    // nothing was stored since the update left (its count is still the one sent). A newer
    // change stays pending as it is, for the next push, starting from the acknowledged version
    // (its stamp and the body sent): the server's copy of this device's own update is no
    // other device's change.
    // While a lock of it is owed the row stays pending, for the lock alone (a pull must not
    // replace it before the server has the lock): the lock's answer then leaves it clean.
    static bool takeAnswer(const std::string& noteId, std::int64_t sent, const std::string& base,
                           std::int64_t stamp) {
        return QXRecordStore::inTransaction([&] {
            auto current = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
            if (!current || current->isLocal) return true;
            if (!QXNoteRequests<T>::settlesButForOwed(*current, sent)) {
                if (current->update_at >= stamp) return true;
                current->update_at = stamp;
                current->base_body = base;
                return current->updateToDB();
            }
            current->update_at = stamp;
            current->base_body = base;
            return QXSettledButOwed(*current, T::kNoteType);
        });
    }

private:
    using Finish = QXOutboxSender::Turn;
    // What an update carries: the row's count, its body, the version it started from, and
    // that version's digest once the server holds the body (the body sent).
    struct Sent {
        std::int64_t count = 0;
        qx::Dictionary body;
        std::int64_t base = 0;
        std::string acknowledged;
    };
    static Sent sentOf(const Note& note) {
        Sent sent{note.change_count, QXNoteRequests<T>::updateBodyOf(note), note.update_at,
                  QXNoteBase::digest(note)};
        if (note.update_at > 0)
            QXRecordRequest::setInt(sent.body, QXRecordRequest::kBaseStampKey, note.update_at);
        return sent;
    }
    static NotePtr storedOr(const NotePtr& note) { return QXNoteRequests<T>::storedOr(note); }

    template <class Failed>
    static void leave(const NotePtr& note, const Once& once, const Failed& failed, const Sent& sent,
                      bool mayMerge, Finish finish) {
        QXRecordRequest::send(
            finish, QXNoteKey<Note>(note->note_id), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(T::kPath, byId(*note)), sent.body,
            [note, once, failed, sent, mayMerge, finish](const qx::Value& reply) {
                auto stamp = QXRecordRequest::integer(reply, "update_at");
                const std::string code = QXRecordRequest::code(reply);
                // A refusal is stored before the lane moves on: a push of the same change
                // waiting behind this one then finds it refused and stays (refusedSince).
                if (code == QXRecordRequest::kNoteNotFound) {
                    QXNoteRequests<T>::goneThere(note->note_id);
                    finish(true);
                    return failed();
                }
                if (code == QXRecordRequest::kUpdateConflict && mayMerge)
                    return mergeThenSend(note, once, failed, finish);
                if (!QXRecordRequest::isSuccess(reply) || !stamp) {
                    QXNoteRequests<T>::refusedForGood(note->note_id, sent.count, reply);
                    finish(true);
                    return failed();
                }
                QXAcknowledgedStamps<Note>::acknowledged(*note, *stamp);
                const std::string noteId = note->note_id;
                // The lane moves on once the answer is stored: a lock waiting behind this
                // update must not be answered first (its answer reads what this one left).
                QXGroupCommit::add(
                    [noteId, sent, stamp = *stamp] {
                        return takeAnswer(noteId, sent.count, sent.acknowledged, stamp);
                    },
                    [note, once, reply, finish](bool) {
                        finish(true);
                        once(true, reply, storedOr(note));
                    });
            },
            [failed, finish] {
                finish(false);
                failed();
            });
    }

    static QXRecordRequest::Query byId(const Note& note) { return {{"note_id", note.note_id}}; }

    // The update was refused as stale: the server's copy is fetched (the lane held meanwhile)
    // and the change merged onto it, then sent once more.
    template <class Failed>
    static void mergeThenSend(const NotePtr& note, const Once& once, const Failed& failed,
                              const Finish& finish) {
        const std::string noteId = note->note_id;
        QXRecordRequest::fetch(
            QXRecordRequest::url(T::kPath, byId(*note)),
            [noteId, once, failed, finish](const qx::Value& reply) {
                if (QXRecordRequest::code(reply) == QXRecordRequest::kNoteNotFound)
                    QXNoteRequests<T>::goneThere(noteId);
                auto held = QXRecordRequest::isSuccess(reply)
                                ? QXNoteRequests<T>::noteFromReply(reply)
                                : nullptr;
                const Merged merged = held ? mergeOnto(noteId, *held) : Merged::Left;
                finish(true);
                auto row = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
                if (merged == Merged::Send && row) return send(row, once, false);
                if (merged == Merged::Settled && row) return once(true, qx::Value(), row);
                failed();
            },
            [failed, finish] {
                finish(true);
                failed();
            });
    }

    enum class Merged { Send, Settled, Left };
    // The row's pending change merged onto the server's copy (QXNoteMerge::rebased), in one
    // transaction: Send when the row holds more than the copy, Settled when it holds nothing
    // more (an owed lock or pin still goes by its own request), Left when the row is gone, no
    // longer pending, or could not be written.
    static Merged mergeOnto(const std::string& noteId, Note held) {
        Merged outcome = Merged::Left;
        QXRecordStore::inTransaction([&] {
            auto row = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
            if (!row || row->isLocal || !row->isUpdate || held.delete_at != 0) return true;
            held.note_id = noteId;
            auto merged = QXNoteMerge<T>::rebased(*row, held);
            if (!merged) return false;
            QXKeepOwedFields(merged->note, *row, T::kNoteType);
            if (merged->bothWrote && !QXReplacedNoteBackup::keep(held, merged->note)) return false;
            Note& note = merged->note;
            note.setRowid(0);
            if (QXNoteBase::fieldsOf(note) == QXNoteBase::fieldsOf(held)) {
                if (!QXSettledButOwed(note, T::kNoteType)) return false;
                outcome = Merged::Settled;
                return true;
            }
            note.isUpdate = 1;
            if (!note.saveToDB()) return false;
            outcome = Merged::Send;
            return true;
        });
        return outcome;
    }
};
