#pragma once
#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXGroupCommit.h"
#include "sync/QXNoteCreate.h"
#include "sync/QXNoteOwedField.h"
#include "sync/QXNoteRemoval.h"
#include "sync/QXNoteRows.h"
#include "sync/QXNoteUpdate.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXPulledRecordMerge.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteIds.h"
#include "sync/QXTemporaryId.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

// The requests every note kind shares (create, update, delete, privacy, pin, the few-field
// edits, team conversion and back, one note by id), written once over the kind's traits:
//   Note, Item (void for common notes), kPath ("/common_note"), kNoteType ("common_note"),
//   kCreateStampKey (the reply key that dates a create), createBody/updateBody(const Note&),
//   kNonTeamSendsBody.
//
// Rules beyond the plain request/reply exchange:
// - A create gives the note its temporary id and stores it as pending (isLocal) before the
//   request leaves, and sends that id as "local_id": a create whose reply is lost is answered
//   with the same record when the push sends it again, and a session that ends in flight loses
//   nothing. An update stores the note as changed (isUpdate) before it leaves, and carries the
//   stamp of the version it was made from: a stale one is merged onto the server's copy and
//   sent again (QXNoteUpdate).
// - Creates of one note take turns, and what meets a local note whose create is out (a save, a
//   push, a privacy or team change, a delete, an item create) waits for its answer, then acts
//   on what is stored by then; an answer never writes a copy older than the stored row, nor
//   brings back a note deleted meanwhile (QXNoteCreate).
// - Re-keying after a create runs in one transaction (QXRecordStore), shared with the writes of
//   the other replies that reach the main queue together (QXGroupCommit).
// - A delete's answer is taken in once: when a pull or the full download decided the deletion
//   first (its outbox delete entry is gone), the answer changes nothing (sendDelete).
// - A note the server has not confirmed goes to the recycle bin at once, under a lasting delete
//   mark that only the server's deletion settles (removeLocal, QXNoteDeleteSettle).
// - Every operation with a completion calls it exactly once; refusals and unreachable servers of
//   the online-only operations (delete, privacy, team changes) also show a toast.
// - Server copies (one note, back to private) never replace a row holding unpushed work: they
//   meet the local table as a pulled record does (QXPulledRecordMerge).
// - A lock or pin the server did not take stays owed (QXNoteOwedField): the next push sends it
//   again by its own request.
template <class T> class QXNoteRequests {
public:
    using Note = typename T::Note;
    using Item = typename T::Item;
    using NotePtr = std::shared_ptr<Note>;
    using NoteDone = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;
    using ReplyDone = std::function<void(bool ok, const qx::Value& reply)>;
    using FetchDone = std::function<void(bool ok, NotePtr note)>;

    // How server copies of the note and of its items meet the local table.
    struct NoteMergeKind {
        using Record = typename T::Note;
        using Item = typename T::Item;
        static constexpr bool kIsItem = false;
        static constexpr const char* kNoteType = T::kNoteType;
        static DBWhere byKey(const Record& note) { return QXRecordStore::byNoteId(note.note_id); }
    };
    template <class I> struct ItemMergeKind {
        using Record = I;
        using Note = typename T::Note;
        using Item = void;
        static constexpr bool kIsItem = true;
        static constexpr const char* kNoteType = T::kNoteType;
        static DBWhere byKey(const Record& item) {
            return QXRecordStore::byItemKey(item.note_id, item.chunk_id);
        }
    };

    static QXRecordRequest::Query byId(const Note& note) { return {{"note_id", note.note_id}}; }
    // A note the server does not know yet: still local, or never given an id.
    static bool needsCreate(const Note& note) { return note.isLocal || note.note_id.empty(); }

    // Creates take turns with what waits for them; see QXNoteCreate for the rules.
    static void create(NotePtr note, NoteDone done) {
        QXNoteCreate<T>::create(std::move(note),
                                QXOnce<bool, const qx::Value&, NotePtr>(std::move(done)));
    }

    static void update(NotePtr note, NoteDone done) {
        // pending until the server acknowledges it, under the note's next change count
        if (note && !needsCreate(*note))
            QXChangeCount::storeIfChanged(*note, QXRecordStore::byNoteId(note->note_id));
        updateStored(std::move(note), std::move(done));
    }

    // The update of a note whose row holds it already, marked changed (its caller wrote it
    // so in this turn): nothing is read back or written before it leaves. It carries the
    // row's change count and the version the change started from; its answer settles only that
    // change, a refusal as stale merges it onto the server's copy, and a failure writes nothing
    // (the row is pending already). See QXNoteUpdate.
    static void updateStored(NotePtr note, NoteDone done) {
        if (note && needsCreate(*note)) return create(note, std::move(done));
        QXOnce<bool, const qx::Value&, NotePtr> once(std::move(done));
        if (!note) return once(false, qx::Value(), note);
        QXNoteUpdate<T>::send(std::move(note), std::move(once));
    }

    // A change of the note the server refused in words, for good: kept on the row, not sent
    // again until the user changes the note, and shown once (QXChangeCount::refused).
    static void refusedForGood(const std::string& noteId, std::int64_t sent,
                               const qx::Value& reply) {
        if (!QXRecordRequest::isRefusedForGood(reply) ||
            !QXChangeCount::refused<Note>(QXRecordStore::byNoteId(noteId), sent))
            return;
        auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        QXRecordRequest::toastRefusedChange(stored ? stored->title : std::string(), reply);
    }

    // The server deleted the note: it goes into the recycle bin with its unpushed edits,
    // instead of staying pending and sent again at every push.
    static void goneThere(const std::string& noteId) {
        QXRecordStore::recycleGoneThere<Note, Item>(noteId, T::kNoteType);
    }

    // Whether the answer of a save that carried `sent` settles the row's change: none was stored
    // since, or only owed fields (a lock, a pin), each sent by its own request (their entries
    // keep the count of the change before them).
    static bool settlesButForOwed(const Note& row, std::int64_t sent) {
        if (QXChangeCount::settles(row, sent)) return true;
        const auto owed = QXOutbox::owedRowAt(T::kNoteType, row.note_id, row.change_count);
        return owed && owed->body == sent;
    }

    // The user's delete: stored at once, then sent until the server holds it (QXNoteRemoval).
    static void remove(NotePtr note, ReplyDone done) {
        QXNoteRemoval<T>::remove(std::move(note), std::move(done));
    }
    static bool storeFiledRemoval(const std::string& noteId, const std::string& folderId,
                                  std::function<void()>& send) {
        return QXNoteRemoval<T>::storeFiledRemoval(noteId, folderId, send);
    }

    // Flips the lock: stored at once and sent until the server holds it (QXNoteLock).
    static void privacy(NotePtr note, NoteDone done) {
        QXNoteLock<T>::set(std::move(note),
                           QXOnce<bool, const qx::Value&, NotePtr>(std::move(done)));
    }

    // The pin the caller set: stored at once and sent until the server holds it (QXNotePin).
    static void top(NotePtr note, NoteDone done) {
        QXNotePin<T>::set(std::move(note),
                          QXOnce<bool, const qx::Value&, NotePtr>(std::move(done)));
    }

    // Sends one request of the note through its lane in the outbox's sender: `request` sends
    // with the turn it is given; `unsent` runs instead when it never leaves (the request before
    // it went unanswered, or its account signed out).
    static void inLane(const std::string& noteId, QXOutboxSender::Step request,
                       std::function<void()> unsent) {
        QXOutboxSender::send(QXNoteKey<Note>(noteId), std::move(request), std::move(unsent));
    }

    // A change of a few of the note's fields (a title, a theme, a common note's text),
    // made as the notes list makes it: `apply(row, from)` writes them from the caller's copy
    // onto the note as stored now (never that whole copy, which may be older than an edit
    // stored since), a common note's `local_at` takes now, and the note's update stores the
    // row at once, pending under its next change count, and sends it through the note's lane
    // (update: its answer settles that change only). The completion reports the update's
    // outcome: YES once the server holds it; NO leaves it stored and pending for the next push.
    // No live note: NO at once, nothing stored.
    template <class Apply>
    static void updateFields(const NotePtr& from, Apply apply, ReplyDone done) {
        QXOnce<bool, const qx::Value&> once(std::move(done));
        NotePtr row = from ? QXNoteRows::liveNote<Note>(from->note_id) : nullptr;
        if (!row) return once(false, qx::Value());
        apply(*row, *from);
        if constexpr (requires { row->local_at; })
            row->local_at = QXDate::nowMicrosecondsTimeInterval();
        update(row, [once](bool ok, const qx::Value& reply, const NotePtr&) { once(ok, reply); });
    }

    // Makes the note a team note; a local note is created first, and when that fails nothing
    // is sent (the server knows no such note) and the caller hears NO.
    static void team(NotePtr note, NoteDone done) {
        QXOnce<bool, const qx::Value&, NotePtr> once(std::move(done));
        if (!note) return once(false, qx::Value(), note);
        if (needsCreate(*note)) {
            create(note, [once](bool ok, const qx::Value&, NotePtr created) {
                if (!ok) {
                    QXRecordRequest::toastUnreachable();
                    return once(false, qx::Value(), created);
                }
                sendTeam(created, once);
            });
            return;
        }
        sendTeam(note, once);
    }

    // Back to a private note, from the server's copy of the note (and of its items).
    static void nonTeam(NotePtr note, NoteDone done) {
        QXOnce<bool, const qx::Value&, NotePtr> once(std::move(done));
        if (!note) return once(false, qx::Value(), note);
        std::optional<qx::Dictionary> body;
        if (T::kNonTeamSendsBody) body = qx::Dictionary{{"note_id", note->note_id}};
        inLane(
            note->note_id,
            [note, once, body](QXOutboxSender::Turn turn) { sendNonTeam(turn, note, body, once); },
            [note, once] {
                QXRecordRequest::toastUnreachable();
                once(false, qx::Value(), note);
            });
    }

private:
    static void sendNonTeam(const QXOutboxSender::Turn& turn, NotePtr note,
                            std::optional<qx::Dictionary> body,
                            QXOnce<bool, const qx::Value&, NotePtr> once) {
        QXRecordRequest::send(
            turn, QXNoteKey<Note>(note->note_id), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(std::string(T::kPath) + "/nonteam", byId(*note)), std::move(body),
            [note, once, turn](const qx::Value& reply) {
                turn(true);
                if (!QXRecordRequest::isSuccess(reply)) {
                    QXRecordRequest::toastRefusal(reply);
                    return once(false, reply, note);
                }
                auto fromReply = noteFromReply(reply);
                if (!fromReply || !storeWithItems(*fromReply, reply)) {
                    QXRecordRequest::toast(QXRecordRequest::kRefusedMessage);
                    return once(false, reply, note);
                }
                once(true, reply, storedOr(fromReply));
            },
            [note, once](const qx::Error& error) {
                QXRecordRequest::toastUnreachable(error);
                once(false, qx::Value(), note);
            });
    }

public:
    // One note by id, stored as the server has it.
    static void fetch(const std::string& noteId, FetchDone done) {
        QXOnce<bool, NotePtr> once(std::move(done));
        QXRecordRequest::fetch(
            QXRecordRequest::url(T::kPath, {{"note_id", noteId}}),
            [once](const qx::Value& reply) {
                if (!QXRecordRequest::isSuccess(reply)) {
                    QXRecordRequest::toastRefusal(reply);
                    return once(false, nullptr);
                }
                auto note = noteFromReply(reply);
                if (!note || !QXRecordStore::inTransaction(
                                 [&] { return QXPulledRecordMerge<NoteMergeKind>::apply(*note); }))
                    return once(false, nullptr);
                once(true, storedOr(note));
            },
            [once] { once(false, nullptr); });
    }

    // The reply's "note" object as a record; none when it is missing or has no id.
    static NotePtr noteFromReply(const qx::Value& reply) {
        const qx::Value* object = QXRecordRequest::object(reply, "note");
        if (!object || !QXRecordRequest::idText(*object, "note_id")) return nullptr;
        auto note = Note::kv_objectWithKeyValues(*object);
        if (!note || note->note_id.empty()) return nullptr;
        note->note_id = *QXRecordRequest::idText(*object, "note_id");
        return note;
    }

    // The full update's body. It never carries the lock or the pin (QXNoteOwedField).
    static qx::Dictionary updateBodyOf(const Note& note) { return T::updateBody(note); }

    // Writes an operation's few fields onto the stored row rather than the caller's whole
    // copy, which may be older than an edit stored while the operation was on its way (an
    // autosave's update, acknowledged or pending); the caller's copy then takes the stored
    // row. Without a row (deleted meanwhile) only the copy changes.
    template <class Apply> static void storeOntoRow(Note& note, Apply apply) {
        QXRecordStore::inTransaction([&] {
            auto stored = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
            if (!stored) {
                apply(note);
                return true;
            }
            apply(*stored);
            if (!stored->updateToDB()) return false;
            note = *stored;
            return true;
        });
    }
    static NoteDone forwardTo(const QXOnce<bool, const qx::Value&, NotePtr>& once) {
        return [once](bool ok, const qx::Value& reply, NotePtr note) { once(ok, reply, note); };
    }

    // The stored row of the note (what the screens must show), or the given copy when there is
    // none (a server copy of a deleted note is not stored).
    static NotePtr storedOr(const NotePtr& note) { return QXNoteCreate<T>::storedOr(note); }

private:
    static void sendTeam(NotePtr note, QXOnce<bool, const qx::Value&, NotePtr> once) {
        inLane(
            note->note_id,
            [note, once](QXOutboxSender::Turn turn) { sendTeamOnTurn(turn, note, once); },
            [note, once] {
                QXRecordRequest::toastUnreachable();
                once(false, qx::Value(), note);
            });
    }
    static void sendTeamOnTurn(const QXOutboxSender::Turn& turn, NotePtr note,
                               QXOnce<bool, const qx::Value&, NotePtr> once) {
        qx::Dictionary body{{"note_id", note->note_id}};
        QXRecordRequest::send(
            turn, QXNoteKey<Note>(note->note_id), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(std::string(T::kPath) + "/team", byId(*note)), std::move(body),
            [note, once, turn](const qx::Value& reply) {
                turn(true);
                auto teamId = QXRecordRequest::idText(reply, "team_id");
                auto stamp = QXRecordRequest::integer(reply, "update_at");
                if (!QXRecordRequest::isSuccess(reply) || !teamId || !stamp) {
                    QXRecordRequest::toastRefusal(reply);
                    return once(false, reply, note);
                }
                storeOntoRow(*note, [&](Note& row) {
                    row.team_id = *teamId;
                    row.team_role = "team_creater";
                    row.privacy = "off";
                    row.update_at = *stamp;
                });
                once(true, reply, note);
            },
            [note, once](const qx::Error& error) {
                QXRecordRequest::toastUnreachable(error);
                once(false, qx::Value(), note);
            });
    }

    // The server's copy of a note back to private and of its "chunks" (kinds with items), in
    // one transaction. Rows holding unpushed work keep it; a pending note takes only the team
    // fields the server changed, so its edits still go out with the next push.
    static bool storeWithItems(Note& note, const qx::Value& reply) {
        return QXRecordStore::inTransaction([&] {
            if constexpr (!std::is_void_v<Item>) {
                if (const qx::Value* chunks = QXRecordRequest::list(reply, "chunks")) {
                    auto items = Item::kv_objectArrayWithKeyValuesArray(*chunks);
                    if (!items) return false;
                    for (auto& item : *items) {
                        if (!item || item->chunk_id.empty()) return false;
                        if (item->note_id.empty()) item->note_id = note.note_id;
                        if (!QXPulledRecordMerge<ItemMergeKind<Item>>::apply(*item)) return false;
                    }
                }
            }
            auto local = Note::searchSingleWithWhere(QXRecordStore::byNoteId(note.note_id));
            if (local && QXPulledRecordMerge<NoteMergeKind>::isPending(*local)) {
                local->team_id = note.team_id;
                local->team_role = note.team_role;
                return local->updateToDB();
            }
            return QXPulledRecordMerge<NoteMergeKind>::apply(note);
        });
    }
};
