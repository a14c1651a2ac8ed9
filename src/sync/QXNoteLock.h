#pragma once
#include "model/QXDate.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCountdown.h"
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
        note->privacy = note->privacy == "on" ? "off" : "on";
        if (note->isLocal || note->note_id.empty()) {
            // Sent with the create, or owed by its answer: the time the user set it is kept
            // under the temporary id until then.
            if (!note->note_id.empty())
                QXOutbox::privacyOwed(T::kNoteType, note->note_id,
                                      QXDate::nowMicrosecondsTimeInterval(), std::nullopt);
            return QXNoteCreate<T>::create(note, std::move(once));
        }
        const std::string locked = note->privacy;
        bool wasPending = false;
        if (!store(*note, locked, wasPending))
            return once(false, qx::Value(), QXNoteCreate<T>::storedOr(note));
        once(true, qx::Value(), note);
        const Sent sent{note->note_id, locked,
                        QXOutbox::privacyChangedAt(T::kNoteType, note->note_id)};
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
    // A lock on its way: the note, the lock, when the user set it.
    struct Sent {
        std::string noteId, locked;
        std::int64_t at = 0;
    };
    // The row a lock was counted on (QXOutbox::LockedRow): its count, and whether it held an
    // unpushed change before the first owed lock.
    using LockedRow = QXOutbox::LockedRow;

    // The lock onto the stored row, counted and owed in the outbox, in one transaction; the
    // caller's copy takes the stored row.
    static bool store(Note& note, const std::string& locked, bool& wasPending) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
            if (!stored) return false;
            // A second lock that finds the row as the first left it: pending by that lock, so
            // what it was before the first stands. Changed since (a save not yet taken), the
            // row holds more than the locks.
            const auto first = QXOutbox::lockedRow(T::kNoteType, note.note_id);
            wasPending = first && first->count == stored->change_count ? first->wasPending
                                                                       : stored->isUpdate != 0;
            stored->privacy = locked;
            if (!QXChangeCount::store(*stored, QXRecordStore::byNoteId(note.note_id)) ||
                !QXOutbox::privacyOwed(T::kNoteType, note.note_id,
                                       QXDate::nowMicrosecondsTimeInterval(),
                                       QXOutbox::LockedRow{stored->change_count, wasPending}))
                return false;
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
        return Sent{noteId, row->privacy, QXOutbox::privacyChangedAt(T::kNoteType, noteId)};
    }

    static void send(const QXOutboxSender::Turn& turn, const Sent& sent,
                     std::optional<LockedRow> atOnce, std::function<void(bool)> done) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "note_id", sent.noteId);
        QXRecordRequest::setTextOr(body, "privacy", sent.locked, "off");
        if (sent.at > 0) QXRecordRequest::setInt(body, "privacy_at", sent.at);
        QXRecordRequest::send(
            turn, QXRecordRequest::Verb::Put,
            QXRecordRequest::url(std::string(T::kPath) + "/privacy", {{"note_id", sent.noteId}}),
            std::move(body),
            [turn, sent, atOnce, done](const qx::Value& reply) {
                turn(true);
                const std::string code = QXRecordRequest::code(reply);
                bool decided = true;
                if (QXRecordRequest::isSuccess(reply)) {
                    taken(sent, atOnce);
                } else if (code == QXRecordRequest::kUpdateConflict) {
                    // A later lock made elsewhere stands: the row takes it.
                    takeServers(sent);
                } else if (QXRecordRequest::isRefusedForGood(reply)) {
                    takeServers(sent, atOnce);
                    QXRecordRequest::toastRefusal(reply);
                } else {
                    decided = false; // a busy server, an ended session: still owed
                }
                if (done) done(decided);
            },
            [done] {
                if (done) done(false);
            });
    }

    // The server took the lock: it is owed no more while the row still holds it, and the row
    // is as pending as it was before, unless it changed again since.
    static void taken(const Sent& sent, const std::optional<LockedRow>& atOnce) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(sent.noteId));
            if (!stored) return QXOutbox::privacySettled(T::kNoteType, sent.noteId);
            if (stored->privacy != sent.locked) return true; // set again: that one goes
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
            if (stored->privacy != sent.locked) return true;
            stored->privacy = sent.locked == "on" ? "off" : "on";
            pendingAsBefore(*stored, atOnce);
            return stored->updateToDB() && QXOutbox::privacySettled(T::kNoteType, sent.noteId);
        });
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
