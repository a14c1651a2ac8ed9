#pragma once
#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCountdown.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteCreate.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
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

// A note's lock (privacy), over the note kind's traits (as QXNoteRequests).
//
// The user's lock is stored at once, as a change of the row (pending, counted), and owed in
// the outbox with the time the user set it (QXOutbox::privacyOwed), in one transaction; the
// caller hears at once, so the screens show it whatever the server's speed. Its request
// ("/privacy") leaves through the note's lane with that time ("privacy_at"): the server keeps
// the later of two devices' locks, whatever became of either request (a lock held, cut off,
// or owed through a restart and sent later), and refuses an older different one
// ("UpdateConflict"): the later lock made elsewhere stands, and the row takes it. Taken, the
// lock is owed no more. Refused in words, the server's lock goes back on the row and the
// refusal is shown. Anything else (no answer, a busy server) leaves it owed: each push sends
// the owed locks again first (settle). Full updates never carry the lock: the copy they are
// sent from may be older than another device's lock.
template <class T> class QXNoteLock {
public:
    using Note = typename T::Note;
    using NotePtr = std::shared_ptr<Note>;
    using Once = QXOnce<bool, const qx::Value&, NotePtr>;

    // Flips the lock of the stored note. A note the server does not know yet is created with
    // it (QXNoteCreate owes the lock when its create left without it).
    static void flip(NotePtr note, Once once) {
        if (!note) return once(false, qx::Value(), note);
        // The lock the user chose on the copy they saw; it goes onto the row stored now, which
        // a create's answer may have re-keyed since that copy was read.
        const std::string locked = note->privacy == "on" ? "off" : "on";
        followRekey(*note);
        note->privacy = locked;
        if (note->isLocal || note->note_id.empty()) {
            // Sent with the create, or owed by its answer: the time the user set it is kept
            // under the temporary id until then.
            if (!note->note_id.empty())
                QXOutbox::privacyOwed(T::kNoteType, note->note_id,
                                      QXDate::nowMicrosecondsTimeInterval(), std::nullopt);
            return QXNoteCreate<T>::create(note, std::move(once));
        }
        bool wasPending = false;
        std::int64_t locks = 0;
        if (!store(*note, locked, wasPending, locks))
            return once(false, qx::Value(), QXNoteCreate<T>::storedOr(note));
        once(true, qx::Value(), note);
        const Sent sent{note->note_id, locked,
                        QXOutbox::privacyChangedAt(T::kNoteType, note->note_id), locks};
        // As the entry keeps it (store).
        const LockedRow atOnce{note->change_count, wasPending};
        QXOutboxSender::send(
            QXNoteKey<Note>(sent.noteId),
            [sent, atOnce](QXOutboxSender::Turn turn) { send(turn, sent, atOnce, {}); }, [] {});
    }

    // The owed lock of a note, sent now through its lane (a create's answer owed it).
    static void sendOwed(const std::string& noteId) {
        QXOutboxSender::send(
            QXNoteKey<Note>(noteId),
            [noteId](QXOutboxSender::Turn turn) {
                auto sent = owed(noteId);
                if (!sent) return turn(true);
                send(turn, *sent, QXOutbox::lockedRow(T::kNoteType, noteId), {});
            },
            [] {});
    }

    // Before a push of notes: every owed lock is sent again, each taking its note's lane
    // without waiting (a note with anything on its way is left to the next push). Completes
    // once, YES when nothing was left owed.
    static void settle(std::function<void(bool)> done) {
        std::vector<std::pair<Sent, QXOutboxSender::Turn>> open;
        bool left = false;
        for (const auto& noteId : QXOutbox::owedLocks(T::kNoteType)) {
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
            send(turn, sent, QXOutbox::lockedRow(T::kNoteType, sent.noteId), finish);
    }

private:
    // A lock on its way: the note, the lock, when the user set it, and its count among the
    // locks owed (QXOutbox::lockCount): its answer settles only that one.
    struct Sent {
        std::string noteId, locked;
        std::int64_t at = 0;
        std::int64_t locks = 0;
    };
    // The row a lock was counted on (QXOutbox::LockedRow): its count, and whether it held an
    // unpushed change before the first owed lock.
    using LockedRow = QXOutbox::LockedRow;

    // A copy read before its create was answered still holds the temporary id: it takes the
    // row stored under the server's id (the lock then goes with that id, as a lock of a stored
    // note: its request, never a full update of the older copy).
    static void followRekey(Note& note) {
        if (note.note_id.empty()) return;
        QXRecordStore::inTransaction([&] {
            const std::string id = QXCurrentNoteId::stored<Note>(note.note_id);
            if (id == note.note_id) return true;
            if (auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(id)))
                note = *stored;
            return true;
        });
    }

    // The lock onto the stored row, counted and owed in the outbox, in one transaction; the
    // caller's copy takes the stored row. `locks`: the lock's count in the outbox.
    static bool store(Note& note, const std::string& locked, bool& wasPending,
                      std::int64_t& locks) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
            if (!stored) return false;
            // A second lock that finds the row as the first left it: pending by that lock, so
            // what it was before the first stands. Changed since (a save not yet taken), the
            // row holds more than the locks.
            // The same holds for the count of the row's last change other than the locks.
            const auto first = QXOutbox::lockedRow(T::kNoteType, note.note_id);
            const bool asFirstLeft = first && first->count == stored->change_count;
            wasPending = asFirstLeft ? first->wasPending : stored->isUpdate != 0;
            const std::int64_t body = asFirstLeft ? first->body : stored->change_count;
            stored->privacy = locked;
            if (!QXChangeCount::store(*stored, QXRecordStore::byNoteId(note.note_id)) ||
                !QXOutbox::privacyOwed(T::kNoteType, note.note_id,
                                       QXDate::nowMicrosecondsTimeInterval(),
                                       QXOutbox::LockedRow{stored->change_count, wasPending, body}))
                return false;
            locks = QXOutbox::lockCount(T::kNoteType, note.note_id).value_or(0);
            note = *stored;
            return true;
        });
    }

    // What an owed lock sends: the row's lock and the entry's time; none (the entry settled)
    // when the note is no longer here, or not while its create is out.
    static std::optional<Sent> owed(const std::string& noteId) {
        auto row = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        if (!row) {
            QXOutbox::privacySettled(T::kNoteType, noteId);
            return std::nullopt;
        }
        if (row->isLocal) return std::nullopt; // its create's answer owes it under the server id
        return Sent{noteId, row->privacy, QXOutbox::privacyChangedAt(T::kNoteType, noteId),
                    QXOutbox::lockCount(T::kNoteType, noteId).value_or(0)};
    }

    static void send(const QXOutboxSender::Turn& turn, const Sent& sent,
                     std::optional<LockedRow> atOnce, std::function<void(bool)> done) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "note_id", sent.noteId);
        QXRecordRequest::setTextOr(body, "privacy", sent.locked, "off");
        if (sent.at > 0) QXRecordRequest::setInt(body, "privacy_at", sent.at);
        QXRecordRequest::send(
            turn, QXNoteKey<Note>(sent.noteId), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(std::string(T::kPath) + "/privacy", {{"note_id", sent.noteId}}),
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
                    goneThere(sent);
                } else if (code == QXRecordRequest::kUpdateConflict) {
                    // A later lock made elsewhere stands: the row takes it.
                    takeServers(sent);
                } else if (QXRecordRequest::isRefusedForGood(reply)) {
                    takeServers(sent, atOnce);
                    QXRecordRequest::toastRefusal(reply);
                } else {
                    decided = false; // a busy server, an ended session: still owed
                }
                turn(true);
                if (done) done(decided);
            },
            [done] {
                if (done) done(false);
            });
    }

    // The server took the lock: it is owed no more, unless the user set the lock again since
    // (that one is owed and goes next), and the row is as pending as it was before, unless it
    // changed again since.
    static void taken(const Sent& sent, const std::optional<LockedRow>& atOnce) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(sent.noteId));
            if (!stored) return QXOutbox::privacySettled(T::kNoteType, sent.noteId);
            if (setAgain(sent)) return true;
            pendingAsBefore(*stored, atOnce);
            return stored->updateToDB() && QXOutbox::privacySettled(T::kNoteType, sent.noteId);
        });
    }

    // The server keeps the other lock (a later one, or it refused this one): it goes onto the
    // row and nothing is owed, unless the user set the lock again since.
    static void takeServers(const Sent& sent, const std::optional<LockedRow>& atOnce = {}) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(sent.noteId));
            if (!stored) return QXOutbox::privacySettled(T::kNoteType, sent.noteId);
            if (setAgain(sent)) return true;
            if (!QXOutbox::isPrivacyOwed(T::kNoteType, sent.noteId)) return true;
            stored->privacy = sent.locked == "on" ? "off" : "on";
            pendingAsBefore(*stored, atOnce);
            return stored->updateToDB() && QXOutbox::privacySettled(T::kNoteType, sent.noteId);
        });
    }

    // Whether a lock was set after the one sent: the owed entry counts another. Decided by the
    // counts alone (a lock set back to the value sent is a change of its own).
    static bool setAgain(const Sent& sent) {
        const auto locks = QXOutbox::lockCount(T::kNoteType, sent.noteId);
        return locks && *locks != sent.locks;
    }

    // The server holds the note deleted: the lock ends with it, and the note goes into the
    // recycle bin with what this device holds (QXRecordStore::recycleGoneThere).
    static void goneThere(const Sent& sent) {
        QXRecordStore::recycleGoneThere<Note, typename T::Item>(sent.noteId, T::kNoteType);
    }

    // The stored row as pending as it was before the lock, unless it changed again since. The
    // entry knows best (an update answered since left the row pending for the lock alone,
    // QXOutbox::lockAlonePending); `atOnce` stands in for an entry already gone. Reads the entry:
    // before it is settled.
    static void pendingAsBefore(Note& stored, const std::optional<LockedRow>& atOnce) {
        auto row = QXOutbox::lockedRow(T::kNoteType, stored.note_id);
        if (!row) row = atOnce;
        if (row && QXChangeCount::settles(stored, row->count))
            stored.isUpdate = row->wasPending ? 1 : 0;
    }
};
