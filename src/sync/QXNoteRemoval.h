#pragma once
#include "model/QXRecycleModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteCreate.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRecycleRestore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The user's delete of a note, over the note kind's traits (as QXNoteRequests).
//
// It is stored at once: the note goes into the recycle bin as stored (with its items and its
// folder link) and its delete is owed in the outbox (QXOutbox::deleteOwed), in one
// transaction, and the caller hears at once: the screens show it gone whatever the server's
// speed, and a kill or a lost answer loses nothing of the user's decision. The delete then
// leaves through the note's lane (behind the note's create when the server does not know the
// note yet), and even behind a request that went unanswered (a delete is safe whatever the
// server took). Whatever ends it, it stays owed until the server holds the note deleted: each
// push sends it again first (QXNoteDeleteSettle). A team member's delete is leaving the team:
// the note leaves this device with its items, with the team's request.
template <class T> class QXNoteRemoval {
public:
    using Note = typename T::Note;
    using Item = typename T::Item;
    using NotePtr = std::shared_ptr<Note>;
    using ReplyDone = std::function<void(bool ok, const qx::Value& reply)>;

    // The user's delete of a note: see the class comment.
    static void remove(NotePtr note, ReplyDone done) {
        QXOnce<bool, const qx::Value&> once(std::move(done));
        if (!note) return once(false, qx::Value());
        if (note->isLocal || !hasServerId(note->note_id)) {
            const std::string serverId = QXCurrentNoteId::replacedSince<Note>(note->note_id);
            if (serverId.empty()) return removeLocal(*note, once);
            // Re-keyed since the caller read it: deleted as the server's note it is now.
            note = Note::searchSingleWithWhere(QXRecordStore::byNoteId(serverId));
            if (!note) return once(false, qx::Value());
        }
        if (!note->team_id.empty() && note->team_role == "team_member") {
            QXRecordRequest::quitTeam(note->team_id, [note, once](bool ok, const qx::Value& reply) {
                if (ok)
                    ok = QXRecordStore::removeWithItems<Note, Item>(note->note_id, T::kNoteType);
                once(ok, ok ? reply : qx::Value());
            });
            return;
        }
        const std::string noteId = note->note_id;
        const bool ok = QXRecordStore::inTransaction([&] { return storeRemoval(*note); });
        once(ok, qx::Value());
        if (ok) sendRemoval(noteId);
    }

    // A note the server has leaves at once: into the recycle bin as stored, with its items and
    // folder link, and its delete owed in the outbox (QXOutbox::deleteOwed), so the screens
    // show it gone whatever the server's speed, and a kill or a lost answer loses nothing of
    // the user's decision. Inside the caller's transaction (a folder's delete stores those of
    // its notes in its own, naming the folder: `withFolder`).
    static bool storeRemoval(const Note& note, const std::string& withFolder = {}) {
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
        const bool inBin =
            !stored && QXRecycleModel::rowCountWithWhere(QXRecordStore::byNoteId(note.note_id)) > 0;
        const Note& row = stored ? *stored : note;
        return (inBin || QXRecordStore::moveToRecycleBin<Note, Item>(row, T::kNoteType)) &&
               QXOutbox::deleteOwed(QXOutbox::kNote, T::kNoteType, note.note_id) &&
               (inBin ||
                QXOutbox::keepDeletedRow(T::kNoteType, note.note_id, deletedRow(row, withFolder)));
    }

    // The owed delete of a note the server has leaves through the note's lane, behind whatever
    // of the note is on its way, and even behind a request that went unanswered (a delete is
    // safe whatever the server took). Whatever ends it, the delete stays owed until the server
    // holds the note deleted: each push sends it again first (QXNoteDeleteSettle).
    static void sendRemoval(const std::string& noteId) {
        QXOutboxSender::send(
            QXNoteKey<Note>(noteId),
            [noteId](QXOutboxSender::Turn finish) {
                // Decided while it waited (a settle's send answered, the server's deletion
                // taken in): nothing is sent again.
                if (!QXOutbox::isDeleteOwed(QXOutbox::kNote, T::kNoteType, noteId))
                    return finish(true);
                sendDelete(noteId, QXOnce<bool, const qx::Value&>(), std::move(finish));
            },
            [] {}, QXOutboxSender::Behind::Anything);
    }

    // The delete of a note the server has. Recorded in the outbox before it leaves:
    // should its answer be lost after the server deleted the note, the pull that brings the
    // deletion puts the note into the recycle bin. The answer is taken in once, while that
    // entry is there: a pull or the full download that decided the deletion first (and a
    // restore after it) is not undone, and the note goes into the bin as it is stored then.
    // A refusal in words, for good (QXRecordRequest::isRefusedForGood), ends the delete: the
    // note comes back out of the recycle bin as it was, and the refusal is shown once
    // (refusedForGood). Under an owed delete (a note the user saw leave: removeLocal,
    // QXNoteDeleteSettle) another refusal (a busy server, an ended session) keeps the mark for
    // the next push and shows nothing: the user's delete stands.
    // A delete stored with a folder's names it ("folder_id"): the server refuses it, in words,
    // when the note is filed elsewhere now (another device moved it out after this device last
    // saw it), and the note comes back here as above.
    // `finish`: the note's turn in the outbox's sender.
    static void sendDelete(const std::string& noteId, QXOnce<bool, const qx::Value&> once,
                           QXOutboxSender::Turn finish) {
        QXOutbox::deleteLeaving(QXOutbox::kNote, T::kNoteType, noteId);
        QXRecordRequest::Query query{{"note_id", noteId}};
        const std::string withFolder = QXOutbox::deletedWithFolder(T::kNoteType, noteId);
        if (!withFolder.empty()) query.emplace_back("folder_id", withFolder);
        QXRecordRequest::send(
            finish, QXNoteKey<Note>(noteId), QXRecordRequest::Verb::Delete,
            QXRecordRequest::url(T::kPath, query), std::nullopt,
            [noteId, once, finish](const qx::Value& reply) {
                finish(true);
                const std::string code = QXRecordRequest::code(reply);
                if (QXRecordRequest::isRefusedForGood(reply)) {
                    refusedForGood(noteId, reply);
                    return once(false, reply);
                }
                if (code != QXRecordRequest::kSuccess && code != QXRecordRequest::kNoteNotFound) {
                    if (!QXOutbox::deleteRefused(QXOutbox::kNote, T::kNoteType, noteId))
                        QXRecordRequest::toastRefusal(reply);
                    return once(false, reply);
                }
                if (!takeDeletion(noteId, QXRecordRequest::integer(reply, "update_at"))) {
                    QXRecordRequest::toast(QXRecordRequest::kRefusedMessage);
                    return once(false, reply);
                }
                once(true, reply);
            },
            [noteId, once](const qx::Error& error) {
                // No answer: the server may have deleted the note, and the entry stays. A
                // refused connection or an HTTP error is an answer: nothing was deleted.
                const bool lasting = QXOutbox::isDeleteOwed(QXOutbox::kNote, T::kNoteType, noteId);
                if (!QXRecordRequest::wasUnanswered(error))
                    QXOutbox::deleteRefused(QXOutbox::kNote, T::kNoteType, noteId);
                if (!lasting) QXRecordRequest::toastUnreachable(error);
                once(false, qx::Value());
            });
    }

    // The server refused the delete in words, for good, and holds the note live: while the
    // delete is still open here, it ends, the note comes back out of the recycle bin as it was
    // when the user deleted it (QXRecycleRestore::takeBack), and the refusal is shown once, with
    // the note's title. A deletion decided first (pulled) is left as it is, and shows nothing.
    static void refusedForGood(const std::string& noteId, const qx::Value& reply) {
        std::string title;
        const bool ended = QXRecordStore::inTransaction([&] {
            QXOutbox::DeletedRow row;
            if (!QXOutbox::deleteRefusedForGood(QXOutbox::kNote, T::kNoteType, noteId, &row))
                return false;
            if (auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId))) {
                title = stored->title; // a delete on its way: the note never left
                return true;
            }
            auto record = QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
            if (!record) return true;
            title = record->title;
            return QXRecycleRestore::takeBack(*record, row);
        });
        if (ended) QXRecordRequest::toastRefusedChange(title, reply);
    }

    // A delete's answer: the stored note enters the recycle bin while its delete is still
    // undecided here; otherwise nothing changes. The deletion counts as a write the server
    // acknowledged (QXAcknowledgedStamps): a pull or the full download read before it, merged
    // after it, lists the note live and must not bring it back.
    static bool takeDeletion(const std::string& noteId, std::optional<std::int64_t> stamp) {
        Note deleted;
        deleted.note_id = noteId;
        QXAcknowledgedStamps<Note>::acknowledged(deleted, stamp.value_or(0));
        return QXRecordStore::inTransaction([&] {
            if (!QXOutbox::isDeleteOpen(QXOutbox::kNote, T::kNoteType, noteId)) return true;
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
            if (!stored) {
                QXOutbox::deleteSettled(QXOutbox::kNote, T::kNoteType, noteId);
                return true;
            }
            return QXRecordStore::moveToRecycleBin<Note, Item>(*stored, T::kNoteType);
        });
    }

    // A note the server does not know goes into the recycle bin at once, as stored, and its
    // delete is owed in the outbox in the same step (QXOutbox::deleteOwed). When its
    // create is out, the answer does not bring it back (QXNoteCreate) and names the server's
    // note, which the delete waiting behind the create removes. Whatever ends those requests
    // (a lost answer, the quit, a refusal), the mark stays and the next push settles it
    // (QXNoteDeleteSettle).
    static void removeLocal(const Note& note, const QXOnce<bool, const qx::Value&>& once) {
        const bool ok = QXRecordStore::inTransaction([&] { return storeLocalRemoval(note); });
        sendLocalRemoval(note.note_id);
        once(ok, qx::Value());
    }
    static bool storeLocalRemoval(const Note& note) {
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
        const Note& row = stored ? *stored : note;
        return QXRecordStore::moveToRecycleBin<Note, Item>(row, T::kNoteType) &&
               QXOutbox::deleteOwed(QXOutbox::kNote, T::kNoteType, note.note_id, false) &&
               QXOutbox::keepDeletedRow(T::kNoteType, note.note_id, deletedRow(row, {}));
    }
    // Behind the note's create when one is out: its answer names the server's note, whose
    // delete then leaves.
    static void sendLocalRemoval(const std::string& localId) {
        QXOutboxSender::sendAfter(
            QXNoteCreate<T>::turnKey(localId),
            [localId](QXOutboxSender::Turn finish) {
                finish(true);
                const std::string serverId = QXCurrentNoteId::of(localId);
                if (serverId != localId &&
                    QXOutbox::isDeleteOwed(QXOutbox::kNote, T::kNoteType, serverId))
                    sendRemoval(serverId);
            },
            [] {});
    }

    // The delete of a note filed in a folder the user deleted (QXFolderRequestModel; `folderId`
    // the deleted one): stored inside the caller's transaction, and `send` set to what sends it
    // once that committed. A
    // team note is left to its team, and a note gone meanwhile to whatever took it: nothing is
    // stored for them.
    static bool storeFiledRemoval(const std::string& noteId, const std::string& folderId,
                                  std::function<void()>& send) {
        auto note = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        if (!note || !note->team_id.empty()) return true;
        const bool local = note->isLocal || note->note_id.empty();
        if (!(local ? storeLocalRemoval(*note) : storeRemoval(*note, folderId))) return false;
        send = [noteId, local] { local ? sendLocalRemoval(noteId) : sendRemoval(noteId); };
        return true;
    }

private:
    // What the row held when the user deleted it. A note the server did not know is pending as
    // a whole: the create that names the server's note (QXNoteDeleteSettle) carries none of it.
    static QXOutbox::DeletedRow deletedRow(const Note& row, const std::string& withFolder) {
        return {row.change_count, row.refused_count, row.isLocal || row.isUpdate, withFolder};
    }
    static bool hasServerId(const std::string& id) { return !id.empty() && id != "(null)"; }
};
