#pragma once
#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCountdown.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteCreate.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXOwedFields.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A field of a note that goes by its own request, its lock or its pin (the field's policy F:
// QXOwedLock, QXOwedPin), over the note kind's traits (as QXNoteRequests).
//
// The user's change is stored at once, as a change of the row (pending, counted), and owed in
// the outbox with the time the user made it (QXOutbox::fieldOwed), in one transaction; the
// caller hears at once, so the screens show it whatever the server's speed. Its request
// ("/privacy", "/top") leaves through the note's lane with the entry's count: its answer
// settles the entry only while that is still the count (set, set back and set again each reach
// the server in order, and the last one stands, whatever became of the answers between; no value
// is compared). Each carries when the user set it ("privacy_at", "top_set_at"): the server keeps
// the later of two devices' changes, and refuses an older different one ("UpdateConflict"): the
// later one made elsewhere stands, and the row takes it. Refused in words, the server's value goes
// back on the row and the refusal is shown. Anything else (no answer, a busy server) leaves it
// owed: each push sends the owed fields again first (settle). Full updates never carry these
// fields: the copy they are sent from may be older than another device's lock or pin.
template <class T, class F> class QXNoteOwedField {
public:
    using Note = typename T::Note;
    using NotePtr = std::shared_ptr<Note>;
    using Once = QXOnce<bool, const qx::Value&, NotePtr>;

    // Sets the field as the user chose it on `note` (the copy they saw) onto the stored note. A
    // note the server does not know yet is created with it (QXNoteCreate owes the field when its
    // create left without it).
    static void set(NotePtr note, Once once) {
        if (!note) return once(false, qx::Value(), note);
        // It goes onto the row stored now, which a create's answer may have re-keyed since
        // that copy was read, and which may hold edits stored since.
        const Value chosen = F::chosen(*note);
        takeStored(*note);
        F::apply(*note, chosen);
        if (note->isLocal || note->note_id.empty()) {
            // Sent with the create, or owed by its answer: the time the user set it is kept
            // under the temporary id until then.
            if (!note->note_id.empty())
                QXOutbox::fieldOwed(F::kOwed, T::kNoteType, note->note_id,
                                    QXDate::nowMicrosecondsTimeInterval(), std::nullopt);
            return QXNoteCreate<T>::create(note, std::move(once));
        }
        bool wasPending = false;
        std::int64_t made = 0;
        if (!store(*note, chosen, wasPending, made))
            return once(false, qx::Value(), QXNoteCreate<T>::storedOr(note));
        const Sent sent{note->note_id, chosen,
                        QXOutbox::fieldChangedAt(F::kOwed, T::kNoteType, note->note_id), made};
        // As the entry keeps it (store).
        const OwedRow atOnce{note->change_count, wasPending};
        Heard heard;
        if constexpr (F::kHeardOnceStored)
            once(true, qx::Value(), note);
        else
            heard = [once, note](bool, bool taken, const qx::Value& reply) {
                once(taken, taken ? reply : qx::Value(), QXNoteCreate<T>::storedOr(note));
            };
        QXOutboxSender::send(
            QXNoteKey<Note>(sent.noteId),
            [sent, atOnce, heard](QXOutboxSender::Turn turn) { send(turn, sent, atOnce, heard); },
            [heard] {
                if (heard) heard(false, false, qx::Value());
            });
    }

    // The owed field of a note, sent now through its lane (a create's answer owed it).
    static void sendOwed(const std::string& noteId) {
        QXOutboxSender::send(
            QXNoteKey<Note>(noteId),
            [noteId](QXOutboxSender::Turn turn) {
                auto sent = owed(noteId);
                if (!sent) return turn(true);
                send(turn, *sent, QXOutbox::owedRow(F::kOwed, T::kNoteType, noteId), {});
            },
            [] {});
    }

    // Before a push of notes: every owed field of this kind is sent again, each taking its
    // note's lane without waiting (a note with anything on its way is left to the next push).
    // Completes once, YES when nothing was left owed.
    static void settle(std::function<void(bool)> done) {
        std::vector<std::pair<Sent, QXOutboxSender::Turn>> open;
        bool left = false;
        for (const auto& noteId : QXOutbox::owedNotes(F::kOwed, T::kNoteType)) {
            auto sent = owed(noteId);
            if (!sent) continue; // settled by owed(): the note left
            if (auto turn = QXOutboxSender::claim(QXNoteKey<Note>(noteId)))
                open.emplace_back(*sent, *turn);
            else
                left = true;
        }
        if (open.empty()) {
            if (done) done(!left);
            return;
        }
        auto finish = QXCountdown(open.size(), [left, done](bool ok) {
            if (done) done(ok && !left);
        });
        for (const auto& [sent, turn] : open)
            send(turn, sent, QXOutbox::owedRow(F::kOwed, T::kNoteType, sent.noteId),
                 [finish](bool decided, bool, const qx::Value&) { finish(decided); });
    }

private:
    using Value = typename F::Value;
    // What became of a request: decided (taken, or refused: nothing is owed for it), taken, and
    // the server's reply.
    using Heard = std::function<void(bool decided, bool taken, const qx::Value& reply)>;
    // A change on its way: the note, the value, when the user set it, and its count among the
    // changes owed (QXOutbox::fieldCount): its answer settles only that one.
    struct Sent {
        std::string noteId;
        Value value;
        std::int64_t at = 0;
        std::int64_t made = 0;
    };
    // The row the change was counted on (QXOutbox::OwedRow).
    using OwedRow = QXOutbox::OwedRow;

    // The caller's copy takes the stored row of the note, under the id it has now: a copy read
    // before its create was answered still holds the temporary id (the change then goes with the
    // server's id, as a change of a stored note: its request, never a full update of the older
    // copy).
    static void takeStored(Note& note) {
        if (note.note_id.empty()) return;
        QXRecordStore::inTransaction([&] {
            const std::string id = QXCurrentNoteId::stored<Note>(note.note_id);
            if (auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(id)))
                note = *stored;
            return true;
        });
    }

    // The value onto the stored row, counted and owed in the outbox, in one transaction; the
    // caller's copy takes the stored row. `made`: the change's count in the outbox.
    static bool store(Note& note, const Value& value, bool& wasPending, std::int64_t& made) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
            if (!stored) return false;
            // A row as an owed field left it (this one set again, or the other): pending by
            // that field, so what it was before stands, and the count of its last change other
            // than the owed fields. Changed since (a save not yet taken), the row holds more.
            const auto before =
                QXOutbox::owedRowAt(T::kNoteType, note.note_id, stored->change_count);
            wasPending = before ? before->wasPending : stored->isUpdate != 0;
            const std::int64_t body = before ? before->body : stored->change_count;
            F::apply(*stored, value);
            if (!QXChangeCount::store(*stored, QXRecordStore::byNoteId(note.note_id)) ||
                !QXOutbox::fieldOwed(F::kOwed, T::kNoteType, note.note_id,
                                     QXDate::nowMicrosecondsTimeInterval(),
                                     OwedRow{stored->change_count, wasPending, body}))
                return false;
            made = QXOutbox::fieldCount(F::kOwed, T::kNoteType, note.note_id).value_or(0);
            note = *stored;
            return true;
        });
    }

    // What an owed change sends: the row's value and the entry's time; none (the entry settled)
    // when the note is no longer here, or not while its create is out.
    static std::optional<Sent> owed(const std::string& noteId) {
        auto row = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        if (!row) {
            QXOutbox::fieldSettled(F::kOwed, T::kNoteType, noteId);
            return std::nullopt;
        }
        if (row->isLocal) return std::nullopt; // its create's answer owes it under the server id
        return Sent{noteId, F::of(*row), QXOutbox::fieldChangedAt(F::kOwed, T::kNoteType, noteId),
                    QXOutbox::fieldCount(F::kOwed, T::kNoteType, noteId).value_or(0)};
    }

    static void send(const QXOutboxSender::Turn& turn, const Sent& sent,
                     std::optional<OwedRow> atOnce, Heard done) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "note_id", sent.noteId);
        F::write(body, sent.value, sent.at);
        QXRecordRequest::send(
            turn, QXNoteKey<Note>(sent.noteId), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(std::string(T::kPath) + F::kEndpoint, {{"note_id", sent.noteId}}),
            std::move(body),
            [turn, sent, atOnce, done](const qx::Value& reply) {
                // The answer is taken in before the lane moves on: the note's next request
                // leaves once this one's outcome is stored.
                const std::string code = QXRecordRequest::code(reply);
                bool decided = true;
                if (QXRecordRequest::isSuccess(reply)) {
                    QXAcknowledgedStamps<Note>::acknowledgedOf(sent.noteId, reply);
                    taken(sent, atOnce);
                } else if (code == QXRecordRequest::kNoteNotFound) {
                    // The note goes into the recycle bin with what this device holds.
                    QXRecordStore::recycleGoneThere<Note, typename T::Item>(sent.noteId,
                                                                            T::kNoteType);
                } else if (code == QXRecordRequest::kUpdateConflict) {
                    // A later lock or pin made elsewhere stands: the row takes it.
                    takeServers(sent, atOnce);
                } else if (QXRecordRequest::isRefusedForGood(reply)) {
                    takeServers(sent, atOnce);
                    QXRecordRequest::toastRefusal(reply);
                } else {
                    decided = false; // a busy server, an ended session: still owed
                }
                turn(true);
                if (done) done(decided, QXRecordRequest::isSuccess(reply), reply);
            },
            [done] {
                if (done) done(false, false, qx::Value());
            });
    }

    // The server took the change: it is owed no more, unless the user made another since (that
    // one is owed and goes next), and the row is as pending as it was before, unless it changed
    // again since.
    static void taken(const Sent& sent, const std::optional<OwedRow>& atOnce) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(sent.noteId));
            if (!stored) return QXOutbox::fieldSettled(F::kOwed, T::kNoteType, sent.noteId);
            if (setAgain(sent)) return true;
            return settleEntry(*stored, atOnce);
        });
    }

    // The server keeps the other value (a later lock, or it refused this change): it goes onto
    // the row and nothing is owed, unless the user made another change since.
    static void takeServers(const Sent& sent, const std::optional<OwedRow>& atOnce) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(sent.noteId));
            if (!stored) return QXOutbox::fieldSettled(F::kOwed, T::kNoteType, sent.noteId);
            if (setAgain(sent)) return true;
            if (!QXOutbox::isFieldOwed(F::kOwed, T::kNoteType, sent.noteId)) return true;
            F::apply(*stored, F::undone(sent.value));
            return settleEntry(*stored, atOnce);
        });
    }

    // Whether a change was made after the one sent: the owed entry counts another. Decided by
    // the counts alone (a pin set back to the value sent is a change of its own).
    static bool setAgain(const Sent& sent) {
        const auto made = QXOutbox::fieldCount(F::kOwed, T::kNoteType, sent.noteId);
        return made && *made != sent.made;
    }

    // The entry goes, and the stored row is as pending as it was before the change, unless it
    // changed again since: the entry knows best (an answer taken since left the row pending for
    // owed fields alone, QXOutbox::owedAlonePending); `atOnce` stands in for an entry already
    // gone. Another field still owed keeps the row pending for it.
    static bool settleEntry(Note& stored, const std::optional<OwedRow>& atOnce) {
        auto row = QXOutbox::owedRow(F::kOwed, T::kNoteType, stored.note_id);
        if (!row) row = atOnce;
        if (!QXOutbox::fieldSettled(F::kOwed, T::kNoteType, stored.note_id)) return false;
        if (!row || !QXChangeCount::settles(stored, row->count)) return stored.updateToDB();
        if (!row->wasPending) return QXSettledButOwed(stored, T::kNoteType);
        stored.isUpdate = 1;
        return stored.updateToDB();
    }
};

// The note's lock and pin.
template <class T> using QXNoteLock = QXNoteOwedField<T, QXOwedLock>;
template <class T> using QXNotePin = QXNoteOwedField<T, QXOwedPin>;
