#pragma once
#include "sync/QXCountdown.h"
#include "sync/QXEarlierPins.h"
#include "sync/QXNoteRequests.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXSettleThenPush.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Sends again the deletes the user decided and the server has not confirmed (the owed deletes
// of notes in QXOutbox), and then the locks and pins it has not taken (QXNoteOwedField), before a
// push of notes. A delete: the note was deleted here while its create was out or unsent, and the
// delete that waited behind the create never got its answer (lost, the program quit, a refusal).
// For a delete still under the note's temporary id the create is sent again by that id first: the
// server answers with its note when an earlier create reached it (or makes one, nearly empty, when
// none did); the delete and the recycle record take its id, and then the delete goes. It is settled
// only when the server holds the note deleted.
//
// Over the note kind's traits, as QXNoteRequests. Completes once (on the main queue when it
// sent anything), YES when every owed delete was settled; the others stay for the next push.
template <class T> class QXNoteDeleteSettle {
public:
    using Note = typename T::Note;
    using Done = std::function<void(bool ok)>;

    static void settleThenPush(std::function<void(Done)> push, Done done) {
        QXSettleThenPush(settle, std::move(push), std::move(done));
    }

    // The owed deletes, then the owed locks and pins (QXNoteOwedField::settle). YES when all
    // left nothing.
    static void settle(Done done) {
        settleDeletes([done](bool deleted) {
            QXNoteLock<T>::settle([deleted, done](bool locked) {
                const bool adopted = QXAdoptEarlierPins<Note>(T::kNoteType);
                QXNotePin<T>::settle([deleted, locked, adopted, done](bool pinned) {
                    if (done) done(deleted && locked && adopted && pinned);
                });
            });
        });
    }

    static void settleDeletes(Done done) {
        if (!QXOutbox::adoptEarlierEntries()) {
            if (done) done(false);
            return;
        }
        std::vector<std::pair<QXOutbox::Entry, QXOutboxSender::Turn>> open;
        for (auto& entry : QXOutbox::owedDeleteEntries(QXOutbox::kNote, T::kNoteType)) {
            // Anything of the note on its way (its create: the delete waiting behind it sends
            // this; or this settle in another push) is left to that request.
            if (auto turn = take(entry->recordId())) open.emplace_back(std::move(entry), *turn);
        }
        if (open.empty()) {
            if (done) done(true);
            return;
        }
        auto settled = QXCountdown(open.size(), std::move(done));
        for (const auto& [entry, turn] : open) {
            if (entry->server_id.empty())
                createThenDelete(entry->recordId(), turn, settled);
            else
                deleteOnServer(entry->recordId(), turn, settled);
        }
    }

private:
    static void deleteOnServer(const std::string& serverId, const QXOutboxSender::Turn& turn,
                               std::function<void(bool)> finish) {
        // A refusal in words ends the delete (QXNoteRemoval::refusedForGood): nothing is left
        // to send, and the push does not tell it as left unsent.
        QXNoteRemoval<T>::sendDelete(
            serverId, QXOnce<bool, const qx::Value&>([finish](bool ok, const qx::Value& reply) {
                finish(ok || QXRecordRequest::isRefusedForGood(reply));
            }),
            turn);
    }

    // The create by the temporary id, to learn the server's id; nothing of the note's text is
    // sent (an earlier create's body is what the server holds, and it is deleted next).
    static void createThenDelete(const std::string& localId, const QXOutboxSender::Turn& turn,
                                 std::function<void(bool)> finish) {
        if (!QXNoteCreate<T>::leaving(localId)) {
            turn(true);
            return finish(false);
        }
        QXRecordRequest::send(
            turn, QXNoteCreate<T>::turnKey(localId), QXRecordRequest::Verb::Post,
            QXRecordRequest::url(T::kPath), QXNoteCreate<T>::bodyOf(Note(), localId),
            [localId, turn, finish](const qx::Value& reply) {
                auto serverId = QXRecordRequest::idText(reply, "note_id");
                if (!QXRecordRequest::isSuccess(reply) || !serverId) {
                    QXOutbox::createNotTaken(QXOutbox::kNote, T::kNoteType, localId, reply);
                    turn(true);
                    return finish(false);
                }
                const bool stored = QXRecordStore::inTransaction(
                    [&] { return QXNoteCreate<T>::keepRecycled(localId, *serverId); });
                turn(true);
                if (!stored) return finish(false);
                // The server's note's own lane, unless something of it is on its way already
                // (the delete stays owed for the next push).
                auto next = take(*serverId);
                if (!next) return finish(false);
                deleteOnServer(*serverId, *next, finish);
            },
            [localId, finish](const qx::Error& error) {
                QXOutbox::createFailed(QXOutbox::kNote, T::kNoteType, localId, error);
                finish(false);
            });
    }

    // The settle holds the note's lane in the outbox's sender (under the id it has now) while
    // it sends; it never waits for the lane.
    static std::optional<QXOutboxSender::Turn> take(const std::string& id) {
        return QXOutboxSender::claim(QXNoteKey<Note>(id));
    }
};
