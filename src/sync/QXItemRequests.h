#pragma once
#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXDoneFlagOrder.h"
#include "sync/QXGroupCommit.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXItemCreate.h"
#include "sync/QXItemDeleteMark.h"
#include "sync/QXItemOfGoneNote.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXPulledRecordMerge.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXTemporaryId.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

// The requests both item kinds share (create, update, delete, one item, the items of a note),
// written once over the kind's traits:
//   Item, Note (its note's class), kNoteType ("todo_note"), kPath ("/upgrade/todo_chunk"),
//   kNotePath ("/upgrade/todo_note"),
//   prepareCreate(Item&) (fills what a create sends beyond the stored fields),
//   body(Item&, bool creation).
// As for notes: a create gives the item its temporary ids and stores it as pending before it
// is sent, with "local_id"; an update stores it as changed first; completions run once.
// A create or update answered "NoteNotFound" (the server lost the note, or the item) leaves
// nothing pending for good (QXItemOfGoneNote). Server copies (one item, the items of a note)
// never replace a row holding unpushed work (QXPulledRecordMerge).
template <class T> class QXItemRequests {
public:
    using Item = typename T::Item;
    using ItemPtr = std::shared_ptr<Item>;
    using ItemDone = std::function<void(bool ok, ItemPtr item)>;
    using ReplyDone = std::function<void(bool ok, const qx::Value& reply)>;
    using GoneNote = QXItemOfGoneNote<typename T::Note, Item>;

    // How a server copy of an item meets the local table.
    struct MergeKind {
        using Record = typename T::Item;
        using Note = typename T::Note;
        using Item = void;
        static constexpr bool kIsItem = true;
        static constexpr const char* kNoteType = T::kNoteType;
        static DBWhere byKey(const Record& item) { return byKey(item.note_id, item.chunk_id); }
        static DBWhere byKey(const std::string& noteId, const std::string& chunkId) {
            return QXItemRequests::byKey(noteId, chunkId);
        }
    };
    using Merge = QXPulledRecordMerge<MergeKind>;

    static DBWhere byKey(const std::string& noteId, const std::string& chunkId) {
        return QXRecordStore::byItemKey(noteId, chunkId);
    }
    static QXRecordRequest::Query byId(const Item& item) { return {{"chunk_id", item.chunk_id}}; }

    // Temporary ids for an item that has none (its note's too), unique in the item table.
    static void giveTemporaryIds(Item& item) {
        if (item.note_id.empty()) item.note_id = QXTemporaryId::next();
        if (item.chunk_id.empty()) item.chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
    }

    // An item of a note made here waits for the note's create: it is stored at once (pending,
    // under its note's id as it stands), and sent once the note has its server id, after the
    // items added before it (each holds the lane of the note's create until its own answer:
    // QXOutboxSender). While no create of the note is out, it is left for the
    // push, which sends notes before their items.
    static void create(ItemPtr item, ItemDone done) {
        QXOnce<bool, ItemPtr> once(std::move(done));
        if (!item) return once(false, item);
        T::prepareCreate(*item);
        giveTemporaryIds(*item);
        const std::string localId = item->chunk_id;
        item->isLocal = 1;
        bool noteIsLocal = false;
        QXRecordStore::inTransaction([&] {
            item->note_id = QXCurrentNoteId::stored<typename T::Note>(item->note_id);
            noteIsLocal = GoneNote::noteAwaitsItsCreate(item->note_id);
            // the pending row, before anything can be lost in flight
            return QXChangeCount::storeNew(*item, byKey(item->note_id, item->chunk_id));
        });
        if (noteIsLocal) {
            const bool waits = QXOutboxSender::sendAfter(
                QXNoteKey<typename T::Note>(item->note_id),
                [item, once, localId](QXOutboxSender::Turn finish) {
                    sendOnTurn(item, localId, once, std::move(finish));
                },
                [item, once, localId] { once(false, storedOr(item, localId)); });
            if (waits) return;
            // No create of the note is out: the item waits for the push, unless the note's
            // create was answered just now.
            auto current = storedOr(item, localId);
            if (GoneNote::noteAwaitsItsCreate(current->note_id)) return once(false, current);
            *item = *current;
        }
        // Through the item's own lane: it leaves as stored when its turn comes.
        QXOutboxSender::send(
            QXRecordKey(*item),
            [item, once, localId](QXOutboxSender::Turn turn) {
                sendOnTurn(item, localId, once, std::move(turn));
            },
            [item, once, localId] { once(false, storedOr(item, localId)); });
    }

    // The item's turn after its note's create: sent under the note's server id as stored now.
    static void sendOnTurn(const ItemPtr& item, const std::string& localId,
                           const QXOnce<bool, ItemPtr>& once, QXOutboxSender::Turn finish) {
        auto current = Item::searchSingleWithWhere(
            byKey(QXCurrentNoteId::stored<typename T::Note>(item->note_id), localId));
        if (!current || !current->isLocal || GoneNote::noteAwaitsItsCreate(current->note_id)) {
            // Deleted meanwhile, or its note is still to be created (the push sends both).
            finish(true);
            return once(false, current ? current : item);
        }
        *item = *current;
        // Sent with the item's own turn, the note's lane held until its answer (the note's
        // next request, say its delete, leaves after the item's create as before).
        if (auto own = QXOutboxSender::claimWhileHolding(QXRecordKey(*item), finish))
            return sendCreate(item, localId, once, std::move(*own));
        finish(true);
        QXOutboxSender::send(
            QXRecordKey(*item),
            [item, once, localId](QXOutboxSender::Turn turn) {
                sendCreate(item, localId, once, std::move(turn));
            },
            [item, once, localId] { once(false, storedOr(item, localId)); });
    }

    // The item's stored row, wherever its note's id went (the item as given when it has none).
    static ItemPtr storedOr(const ItemPtr& item, const std::string& chunkId) {
        auto stored = Item::searchSingleWithWhere(
            byKey(QXCurrentNoteId::stored<typename T::Note>(item->note_id), chunkId));
        return stored ? stored : item;
    }

    // The create itself and how its answer is stored: QXItemCreate.
    static void sendCreate(const ItemPtr& item, const std::string& localId,
                           const QXOnce<bool, ItemPtr>& once, QXOutboxSender::Turn finish) {
        QXItemCreate<T>::send(item, localId, once, std::move(finish));
    }

    static void update(ItemPtr item, ItemDone done) {
        if (item) stampFlagChange(*item);
        if (item && item->isLocal) return create(item, std::move(done));
        QXOnce<bool, ItemPtr> once(std::move(done));
        if (!item || item->chunk_id.empty()) return once(false, item);
        // A copy read before its note was re-keyed is stored under the note's server id.
        item->note_id = QXCurrentNoteId::stored<typename T::Note>(item->note_id);
        // pending until the server acknowledges it, under the item's next change count
        storeChange(*item, byKey(item->note_id, item->chunk_id));
        const std::int64_t sent = item->change_count;
        std::string sentWriting = QXItemConflictCopy::digest(*item);
        qx::Dictionary body = T::body(*item, false);
        // The row keeps its update_at, the server's stamp of the version the edit started from:
        // a newer server copy is told from it (QXItemConflictCopy). The server refuses the
        // update when another device wrote the item since (a server that does not know the key
        // ignores it).
        if (item->update_at > 0)
            QXRecordRequest::setInt(body, QXRecordRequest::kBaseStampKey, item->update_at);
        auto failed = [item, once] { once(false, storedOr(item, item->chunk_id)); };
        auto send = [item, once, failed, sent, sentWriting = std::move(sentWriting),
                     body = std::move(body)](QXOutboxSender::Turn finish) mutable {
            sendUpdate(item, once, failed, Sent{sent, std::move(sentWriting)}, std::move(body),
                       std::move(finish));
        };
        // One request of an item on its way at a time.
        QXOutboxSender::send(QXRecordKey(*item), std::move(send), failed);
    }

    // What an update carries of the row it sent: its change count, and the digest of its
    // writing (the version the server holds once it is acknowledged).
    struct Sent {
        std::int64_t count = 0;
        std::string writing;
    };

    // Stores the user's change of the item (QXChangeCount::storeIfChanged) with the digest of
    // the writing of the version it was made from (QXItemConflictCopy::takeBase), in one
    // transaction.
    static bool storeChange(Item& item, const DBWhere& key) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Item::searchSingleWithWhere(key);
            QXItemConflictCopy::takeBase(item, stored.get());
            return QXChangeCount::storeIfChanged(item, key);
        });
    }

    // An update on its way carries the change count it sent: its answer settles that change
    // only (takeAnswer); a failure writes nothing (the row is pending already).
    template <class Failed>
    static void sendUpdate(const ItemPtr& item, const QXOnce<bool, ItemPtr>& once,
                           const Failed& failed, Sent sent, qx::Dictionary body,
                           QXOutboxSender::Turn finish) {
        if (QXChangeCount::refusedSince<Item>(byKey(item->note_id, item->chunk_id), sent.count)) {
            finish(true);
            return failed();
        }
        // Stored before it leaves: a quit or kill before the answer keeps it too.
        if (!storeUnheard(item->note_id, item->chunk_id, sent.writing)) {
            finish(true);
            return failed();
        }
        QXRecordRequest::send(
            finish, QXRecordKey(*item), QXRecordRequest::Verb::Put,
            QXRecordRequest::url(T::kPath, byId(*item)), std::move(body),
            [item, once, failed, sent, finish](const qx::Value& reply) {
                const std::string code = QXRecordRequest::code(reply);
                auto stamp = QXRecordRequest::integer(reply, "update_at");
                // A refusal is stored before the lane moves on: a push of the same change
                // waiting behind this one then finds it refused and stays (refusedSince).
                if (!(QXRecordRequest::isSuccess(reply) && stamp) &&
                    code != QXRecordRequest::kNoteNotFound &&
                    code != QXRecordRequest::kUpdateConflict) {
                    refusedForGood(item->note_id, item->chunk_id, sent.count, reply);
                    finish(true);
                    return failed();
                }
                if (code == QXRecordRequest::kNoteNotFound) {
                    finish(true);
                    // Made an item to create (its note is here): it goes now, so the edit
                    // reaches the server with this push, and the caller gets the new row.
                    if (auto kept = keepAfterServerLostIt(*item))
                        return create(kept, [once](bool ok, ItemPtr stored) { once(ok, stored); });
                    return once(false, item);
                }
                if (code == QXRecordRequest::kUpdateConflict)
                    return keepBesideNewer(item, once, finish);
                QXAcknowledgedStamps<Item>::acknowledged(*item, *stamp);
                const std::string noteId = item->note_id, chunkId = item->chunk_id;
                // The lane moves on once the answer is stored (the item's next request reads it).
                QXGroupCommit::add(
                    [noteId, chunkId, sent, stamp = *stamp] {
                        return takeAnswer(noteId, chunkId, sent, stamp);
                    },
                    [item, once, finish](bool) {
                        finish(true);
                        once(true, storedOr(item, item->chunk_id));
                    });
            },
            [failed, finish] {
                finish(false);
                failed();
            });
    }

    // The writing an update is about to send, among the row's unheard ones (QXItemConflictCopy):
    // a server copy holding it later is this device's own write, whatever became of the answer.
    static bool storeUnheard(const std::string& noteId, const std::string& chunkId,
                             const std::string& writing) {
        return QXRecordStore::inTransaction([&] {
            auto current = Item::searchSingleWithWhere(byKey(noteId, chunkId));
            if (!current) return true;
            const std::string before = current->unheard_writings;
            QXItemConflictCopy::addUnheard(*current, writing);
            return current->unheard_writings == before || current->updateToDB();
        });
    }

    // A change of the item the server refused in words, for good: kept on the row, not sent
    // again until the user changes the item, and shown once with its note's title
    // (QXChangeCount::refused).
    static void refusedForGood(const std::string& noteId, const std::string& chunkId,
                               std::int64_t sent, const qx::Value& reply) {
        if (!QXRecordRequest::isRefusedForGood(reply) ||
            !QXChangeCount::refused<Item>(byKey(noteId, chunkId), sent))
            return;
        auto note = T::Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        QXRecordRequest::toastRefusedChange(note ? note->title : std::string(), reply);
    }

    // An update's answer, onto the stored row. Settled (nothing stored since it left): the row
    // is clean at the server's stamp. Otherwise the newer change stays pending, starting from
    // the acknowledged version (its stamp, and the writing sent): the server's copy of this
    // device's own update is not taken for another device's change.
    static bool takeAnswer(const std::string& noteId, const std::string& chunkId, const Sent& sent,
                           std::int64_t stamp) {
        return QXRecordStore::inTransaction([&] {
            auto current = Item::searchSingleWithWhere(byKey(noteId, chunkId));
            if (!current) return true;
            if (QXChangeCount::settles(*current, sent.count)) {
                current->isUpdate = 0;
            } else if (current->isLocal || current->update_at >= stamp) {
                return true;
            }
            current->update_at = stamp;
            current->base_writing = sent.writing;
            // Heard: the server wrote every earlier send before this one (one at a time).
            current->unheard_writings.clear();
            return current->updateToDB();
        });
    }

    // An update the server refused as stale: another device wrote the item since the version
    // the edit started from. The edit stays pending as stored; the server's copy is fetched and
    // meets it as another device's write (QXItemConflictCopy::meet: where both changed the
    // writing, the item takes the copy and the edit becomes a conflict copy beside it; otherwise
    // the edit starts from it, in one item with the other change). A copy made is
    // created at once, so both texts are on the server when the update completes; an edit that
    // started from the copy is sent again by the push. The caller gets the row as stored then:
    // after a copy, the server's version, which an open editor must show (its next save would
    // otherwise write the edit over that version, now from a base the server accepts).
    // The item's turn is held until the copy is merged: a save of the item waiting behind
    // this one, taken by the server before the fetch is read, would otherwise come back in the
    // fetched copy as another device's writing (its answer not yet stored) and be copied.
    static void keepBesideNewer(const ItemPtr& item, const QXOnce<bool, ItemPtr>& once,
                                const QXOutboxSender::Turn& finish) {
        QXItemConflictCopy::staleUpdateAnswered();
        fetchMerged(
            item->chunk_id,
            [item, once, finish](bool, ItemPtr stored, ItemPtr copy) {
                finish(true);
                ItemPtr answer = stored ? stored : storedOr(item, item->chunk_id);
                if (!copy) return once(false, answer);
                // Still pending when its create fails: the next push sends it.
                create(copy, [once, answer](bool, const ItemPtr&) { once(false, answer); });
            },
            true);
    }

    // The fields an edit changes, as an update would send them.
    static qx::Dictionary editableFields(const Item& item) {
        Item copy = item;
        return T::body(copy, false);
    }

    // An update refused because the server no longer has the item: the stored row (with any
    // edit made meanwhile) becomes a create, or retires with its note. The row to create, when
    // it became one.
    static ItemPtr keepAfterServerLostIt(Item& item) {
        ItemPtr kept;
        QXRecordStore::inTransaction([&] {
            auto current = Item::searchSingleWithWhere(byKey(item.note_id, item.chunk_id));
            if (!current) return true; // deleted meanwhile
            if (!GoneNote::keep(*current, T::kNoteType)) return false;
            kept = Item::searchSingleWithWhere(byKey(current->note_id, current->chunk_id));
            if (kept && (!kept->isLocal || kept->delete_at != 0)) kept.reset();
            return true;
        });
        return kept;
    }

    // A delete that marks its row before it leaves (QXItemDeleteMark): an answer decides
    // (QXItemDeleteMark::answer); a delete that got none (cut off by a logout or the quit, the
    // connection lost) or an HTTP error completes NO and leaves the row marked, for the next push
    // to send it again. An item the server has not confirmed is marked without a request
    // (removeLocal).
    static void removeMarked(ItemPtr item, ReplyDone done) {
        using Mark = QXItemDeleteMark<T>;
        QXOnce<bool, const qx::Value&> once(std::move(done));
        if (!item) return once(false, qx::Value());
        if (item->isLocal) return removeLocal(*item, once);
        Mark::mark(*item);
        // After whatever of the item is on its way: the server writes in the order requests
        // arrive. Should that one go unanswered, this fails unsent and the mark stays.
        QXOutboxSender::send(
            QXRecordKey(*item),
            [item, once](QXOutboxSender::Turn finish) { sendMarkedDelete(item, once, finish); },
            [once] { once(false, qx::Value()); });
    }

    static void sendMarkedDelete(const ItemPtr& item, const QXOnce<bool, const qx::Value&>& once,
                                 const QXOutboxSender::Turn& finish) {
        using Mark = QXItemDeleteMark<T>;
        QXRecordRequest::send(
            finish, QXRecordKey(*item), QXRecordRequest::Verb::Delete,
            QXRecordRequest::url(T::kPath, Mark::deleteQuery(*item)), std::nullopt,
            [item, once, finish](const qx::Value& reply) {
                const bool gone = Mark::answer(item->note_id, item->chunk_id, reply);
                if (Mark::refusedAsStale(reply))
                    return fetch(item->chunk_id, [once, finish, reply](bool, const ItemPtr&) {
                        finish(true);
                        once(false, reply);
                    });
                finish(true);
                once(gone, reply);
            },
            [once, finish](const qx::Error& error) {
                finish(false);
                // No answer (a logout, the quit, a lost connection), or a refusal without words
                // (an HTTP error): the user's delete stands, and the next push sends it again.
                QXRecordRequest::toastUnreachable(error);
                once(false, qx::Value());
            });
    }

    // An item the server has not confirmed leaves the list at once. While its note awaits its
    // create it was never sent, and the row goes. Otherwise a create of it may have reached the
    // server unheard, or be on its way: the row is marked deleted (QXItemDeleteMark), and the
    // create's answer or the next push's settle deletes the server's item, then the row.
    static void removeLocal(const Item& item, const QXOnce<bool, const qx::Value&>& once) {
        const std::string noteId = QXCurrentNoteId::stored<typename T::Note>(item.note_id);
        if (GoneNote::noteAwaitsItsCreate(noteId))
            return once(Item::deleteWithWhere(byKey(noteId, item.chunk_id)), qx::Value());
        once(QXItemDeleteMark<T>::markLocal(noteId, item.chunk_id), qx::Value());
    }

    // A done flag that differs from the stored row's is the user's change, made now: it is
    // stamped (QXDoneFlagOrder), so that it wins over an earlier change made elsewhere and
    // loses to a later one, whatever became of either request. An item read before its row
    // took a flag changed later (its time is older than the row's) is not the user's change.
    static void stampFlagChange(Item& item) {
        if constexpr (std::is_same_v<Item, QXTodoChunksModel>) {
            auto stored = Item::searchSingleWithWhere(
                byKey(QXCurrentNoteId::stored<typename T::Note>(item.note_id), item.chunk_id));
            if (stored && item.done_change_at < stored->done_change_at) return;
            QXDoneFlagOrder::stampChange(item, stored.get());
        }
    }

    // A PUT of a few of the item's fields; nothing is written locally.
    static void put(const std::string& subPath, ItemPtr item, qx::Dictionary body, ItemDone done) {
        QXOnce<bool, ItemPtr> once(std::move(done));
        auto step = [subPath, item, once, body](QXOutboxSender::Turn turn) {
            QXRecordRequest::send(
                turn, QXRecordKey(*item), QXRecordRequest::Verb::Put,
                QXRecordRequest::url(std::string(T::kPath) + subPath, byId(*item)), body,
                [item, once, turn](const qx::Value& reply) {
                    turn(true);
                    once(QXRecordRequest::isSuccess(reply), item);
                },
                [item, once] { once(false, item); });
        };
        // One request of an item on its way at a time.
        QXOutboxSender::send(QXRecordKey(*item), std::move(step),
                             [item, once] { once(false, item); });
    }

    // A PUT of a few of the item's fields that the user changed: stored at once as a change
    // of the row (pending, counted), so that offline it stays for the next push's full update.
    // The server's acknowledgement leaves the row as pending as it was before (an earlier
    // unsent edit stays), and only while nothing was stored since (QXChangeCount). The caller
    // gets the stored row.
    static void putChange(const std::string& subPath, ItemPtr item, qx::Dictionary body,
                          ItemDone done) {
        item->note_id = QXCurrentNoteId::stored<typename T::Note>(item->note_id);
        const DBWhere key = byKey(item->note_id, item->chunk_id);
        auto before = Item::searchSingleWithWhere(key);
        const signed char wasUpdate = before ? before->isUpdate : item->isUpdate;
        storeChange(*item, key);
        const std::int64_t sent = item->change_count;
        put(subPath, item, std::move(body),
            [done = std::move(done), wasUpdate, sent](bool ok, ItemPtr answered) {
                QXRecordStore::inTransaction([&] {
                    auto stored =
                        Item::searchSingleWithWhere(byKey(answered->note_id, answered->chunk_id));
                    if (!stored) return true; // deleted meanwhile
                    *answered = *stored;
                    if (!ok || !QXChangeCount::settles(*stored, sent)) return true;
                    stored->isUpdate = wasUpdate;
                    if (!stored->updateToDB()) return false;
                    *answered = *stored;
                    return true;
                });
                if (done) done(ok, answered);
            });
    }

    // One item by id, stored as the server has it.
    static void fetch(const std::string& chunkId, ItemDone done) {
        fetchMerged(chunkId, [done = std::move(done)](bool ok, ItemPtr stored, const ItemPtr&) {
            if (done) done(ok, std::move(stored));
        });
    }

    // fetch, also handing the conflict copy a pending edit of the item became (null when none).
    // refusedUpdate: fetched because the server refused the row's update ("UpdateConflict").
    using Fetched = std::function<void(bool ok, ItemPtr stored, ItemPtr copy)>;
    static void fetchMerged(const std::string& chunkId, Fetched done, bool refusedUpdate = false) {
        QXOnce<bool, ItemPtr, ItemPtr> once(std::move(done));
        QXRecordRequest::fetch(
            QXRecordRequest::url(T::kPath, {{"chunk_id", chunkId}}),
            [once, refusedUpdate](const qx::Value& reply) {
                const qx::Value* object = QXRecordRequest::object(reply, "chunk");
                if (!QXRecordRequest::isSuccess(reply) || !object) {
                    QXRecordRequest::toastRefusal(reply);
                    return once(false, nullptr, nullptr);
                }
                auto item = Item::kv_objectWithKeyValues(*object);
                ItemPtr copy;
                if (!item || item->note_id.empty() || item->chunk_id.empty() ||
                    !QXRecordStore::inTransaction([&] {
                        copy = nullptr;
                        return Merge::apply(*item, nullptr, &copy, refusedUpdate);
                    }))
                    return once(false, nullptr, nullptr);
                // The caller sees the row as stored: a local edit not yet pushed stays.
                if (auto stored = Item::searchSingleWithWhere(MergeKind::byKey(*item)))
                    item = stored;
                once(true, item, copy);
            },
            [once] { once(false, nullptr, nullptr); });
    }

    // The items of one note, stored as the server has them (in one transaction).
    static void fetchOfNote(const std::string& noteId, ReplyDone done) {
        QXOnce<bool, const qx::Value&> once(std::move(done));
        QXRecordRequest::fetch(
            QXRecordRequest::url(std::string(T::kNotePath) + "/chunks", {{"note_id", noteId}}),
            [once](const qx::Value& reply) {
                const qx::Value* chunks = QXRecordRequest::list(reply, "chunks");
                if (!QXRecordRequest::isSuccess(reply) || !chunks) {
                    QXRecordRequest::toastRefusal(reply);
                    return once(false, reply);
                }
                once(storeItems(*chunks), reply);
            },
            [once] { once(false, qx::Value()); });
    }

    // Server copies of items, in one transaction; rows holding unpushed work stay as they are.
    static bool storeItems(const qx::Value& chunks) {
        auto items = Item::kv_objectArrayWithKeyValuesArray(chunks);
        if (!items) return false;
        return QXRecordStore::inTransaction([&] {
            for (auto& item : *items)
                if (!item || item->note_id.empty() || item->chunk_id.empty() ||
                    !Merge::apply(*item))
                    return false;
            return true;
        });
    }
};
