#pragma once
#include "model/QXDate.h"
#include "storage/orm/DBWhere.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCountdown.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXSettleThenPush.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// An item whose delete has left and not been answered. The delete marks the item's row first
// (`delete_at`, the time it was asked) and is owed in the outbox (QXOutbox::deleteOwed, in the
// same transaction), until the server holds the item deleted: the lists leave the row out, no push
// sends an edit of it (an update arriving after the delete would find the item gone and make it a
// new one), and a pull does not replace it (a pulled deletion removes it).
//
// An answer decides (answer()): gone (or "NoteNotFound") removes the row; a refusal the server
// gave in words ("code") clears the mark (the item stands again, with what was stored on it
// meanwhile) and shows the refusal. A delete that got no answer (cut off by a logout or the
// quit, its connection lost or timed out; or the program killed), or one refused without words
// (an HTTP error such as 503, a busy server), leaves the mark: the server may have deleted the
// item or not, and nothing it said undoes the user's decision. The user confirmed the delete
// and saw the row leave, so the next push sends it again for each such item (settle): the row
// goes, with the typing stored on it, whether the server deletes the item now or had deleted it
// already ("NoteNotFound"). A settle that gets no answer leaves the mark for the push after.
//
// An item deleted before the server confirmed its create keeps its temporary id and isLocal
// under the mark (markLocal): its create's answer re-keys it and sends the delete
// (QXItemCreate); without that answer, the settle sends the create again by the temporary id
// ("local_id": the server answers with its item when an earlier create reached it), re-keys the
// row and sends the delete; unless another device changed the item since (unseen here when the
// user deleted it): then that later change stands and the row takes the server's item.
//
// The traits T give Item, Note, kPath (the item path; a DELETE of it with "chunk_id") and
// body(Item&, bool creation).
template <class T> class QXItemDeleteMark {
public:
    using Item = typename T::Item;
    using Note = typename T::Note;

    // Marks the stored row before its delete leaves. The delete goes through the item's lane
    // in the outbox's sender (after an update of it on its way), and settle leaves an item
    // alone while anything of it is on its way.
    static void mark(const Item& item) { markRow(item.note_id, item.chunk_id); }
    // The delete of an item the server has not confirmed: the row is marked, nothing leaves.
    static bool markLocal(const std::string& noteId, const std::string& chunkId) {
        return markRow(noteId, chunkId);
    }
    // Fetches the server's copy of an item and stores it as a pull would, then calls `then`
    // (QXItemRequests::fetch). A delete refused as stale leaves another device's edit standing:
    // the row takes it before the item's lane moves on, since a pull made while the row was
    // marked went past it.
    using Refetch = std::function<void(const std::string& chunkId, std::function<void()> then)>;
    static bool refusedAsStale(const qx::Value& reply) {
        return QXRecordRequest::code(reply) == QXRecordRequest::kUpdateConflict;
    }

    // The delete failed: the row stands again, with whatever was stored on it meanwhile.
    static void unmark(const std::string& noteId, const std::string& chunkId) {
        QXRecordStore::inTransaction([&] {
            auto row = Item::searchSingleWithWhere(marked(noteId, chunkId));
            if (row) row->delete_at = 0;
            return (!row || row->updateToDB()) && settled(chunkId);
        });
    }
    // The row is marked: its delete is on its way, or its answer never came.
    static bool isMarked(const std::string& noteId, const std::string& chunkId) {
        return Item::rowCountWithWhere(marked(noteId, chunkId)) > 0;
    }

    // A delete's query: the item, and the server stamp of the version the user saw when deleting
    // it. The server refuses ("UpdateConflict") when another device edited the item's text
    // after that version: the edit stands and the refusal is shown (a server that does not know
    // the key deletes as before).
    static QXRecordRequest::Query deleteQuery(const Item& item) {
        QXRecordRequest::Query query{{"chunk_id", item.chunk_id}};
        if (item.update_at > 0)
            query.emplace_back(QXRecordRequest::kBaseStampKey, std::to_string(item.update_at));
        return query;
    }

    // The answer to a delete of a marked item: the row goes when the item is gone, or stands
    // again on a refusal (shown to the user). True when the item is gone here.
    static bool answer(const std::string& noteId, const std::string& chunkId,
                       const qx::Value& reply) {
        const std::string code = QXRecordRequest::code(reply);
        if (code == kServerBusy) return false;
        if (code != QXRecordRequest::kSuccess && code != QXRecordRequest::kNoteNotFound) {
            unmark(noteId, chunkId);
            QXRecordRequest::toastRefusal(reply);
            return false;
        }
        // A write the server acknowledged (QXAcknowledgedStamps): a pull or the full download
        // read before it, merged after it, lists the item live and must not bring it back.
        Item deleted;
        deleted.note_id = noteId;
        deleted.chunk_id = chunkId;
        QXAcknowledgedStamps<Item>::acknowledged(
            deleted, QXRecordRequest::integer(reply, "update_at").value_or(0));
        return gone(noteId, chunkId);
    }

    // Sends the delete again for every marked item whose delete is not on its way in this run,
    // and settles it as above. Completes once (on the main queue when it sent anything), YES
    // when every such item was decided; an item whose delete got no answer stays marked for the
    // next push.
    static void settle(const Refetch& refetch, std::function<void(bool ok)> done) {
        if (!settleOrphanCreates()) {
            if (done) done(false);
            return;
        }
        // The marked rows, read once: each owed entry is matched against them.
        std::unordered_map<std::string, std::shared_ptr<Item>> marks;
        for (auto& row : Item::searchWithWhere(DBWhere("delete_at <> 0")))
            marks.emplace(row->chunk_id, std::move(row));
        if (!marks.empty() && !QXOutbox::adoptMarkedItems(T::kNoteType, Item::getTableName())) {
            if (done) done(false);
            return;
        }
        std::vector<std::pair<std::shared_ptr<Item>, QXOutboxSender::Turn>> open;
        for (const auto& entry : QXOutbox::owedDeleteEntries(QXOutbox::kItem, T::kNoteType)) {
            const auto found = marks.find(entry->recordId());
            // The row left (with its note into the recycle bin, or re-keyed): nothing of it is
            // owed here (a restore that brings a marked item back owes it again).
            if (found == marks.end()) {
                settled(entry->recordId());
                continue;
            }
            const auto& row = found->second;
            if (auto turn = take(*row)) open.emplace_back(row, *turn);
        }
        if (open.empty()) {
            if (done) done(true);
            return;
        }
        auto finish = QXCountdown(open.size(), std::move(done));
        for (const auto& [row, turn] : open) {
            if (row->isLocal)
                createThenDelete(row, turn, finish, refetch);
            else
                sendDelete(row, turn, finish, refetch);
        }
    }

    // A push of items, settling first: an item the server still has is deleted before the
    // push could send anything of it. Completes YES when both the settle and the push did.
    // Open creates of items whose row and note are both gone here (the note left for the
    // recycle bin, or was deleted, after the create left) are settled, as the note's leaving
    // settles them: no row is there to send them again, and left open they would shut the
    // pulls of the kind for good.
    static bool settleOrphanCreates() {
        for (const auto& entry : QXOutbox::openCreates(T::kNoteType)) {
            if (entry->kind != QXOutbox::kItem) continue;
            if (Item::rowCountWithWhere(DBWhere("chunk_id = ?", {qx::Value(entry->origin_id)})) >
                    0 ||
                Note::rowCountWithWhere(QXRecordStore::byNoteId(entry->parent_id)) > 0)
                continue;
            if (!QXOutbox::createSettled(QXOutbox::kItem, T::kNoteType, entry->origin_id))
                return false;
        }
        return true;
    }

    static void settleThenPush(Refetch refetch, std::function<void(std::function<void(bool)>)> push,
                               std::function<void(bool ok)> done) {
        QXSettleThenPush(
            [refetch = std::move(refetch)](std::function<void(bool)> settled) {
                settle(refetch, std::move(settled));
            },
            std::move(push), std::move(done));
    }

private:
    static constexpr const char* kServerBusy = "ServerBusy";

    template <class Finish>
    static void sendDelete(const std::shared_ptr<Item>& row, const QXOutboxSender::Turn& turn,
                           Finish finish, const Refetch& refetch) {
        QXRecordRequest::send(
            turn, QXRecordKey(*row), QXRecordRequest::Verb::Delete,
            QXRecordRequest::url(T::kPath, deleteQuery(*row)), std::nullopt,
            [row, turn, finish, refetch](const qx::Value& reply) {
                const std::string code = QXRecordRequest::code(reply);
                answer(row->note_id, row->chunk_id, reply);
                if (refusedAsStale(reply))
                    return refetch(row->chunk_id, [turn, finish] {
                        turn(true);
                        finish(true);
                    });
                turn(true);
                finish(code != kServerBusy);
            },
            [finish] { finish(false); });
    }

    // A marked item under its temporary id: the create again by that id, to learn the server's
    // id (an item whose note the server does not know yet was never sent: its row just goes).
    template <class Finish>
    static void createThenDelete(const std::shared_ptr<Item>& row, const QXOutboxSender::Turn& turn,
                                 Finish finish, const Refetch& refetch) {
        if (Note::rowCountWithWhere(
                DBWhere("note_id = ? and isLocal = 1", {qx::Value(row->note_id)})) > 0) {
            turn(true);
            gone(row->note_id, row->chunk_id);
            return finish(true);
        }
        Item copy = *row;
        qx::Dictionary body = T::body(copy, true);
        body.set("local_id", row->chunk_id);
        if (!QXOutbox::createLeaving(QXOutbox::kItem, T::kNoteType, row->chunk_id, row->note_id)) {
            turn(true);
            return finish(false);
        }
        QXRecordRequest::send(
            turn, QXRecordKey(*row), QXRecordRequest::Verb::Post, QXRecordRequest::url(T::kPath),
            std::move(body),
            [row, turn, finish, refetch](const qx::Value& reply) {
                if (!QXRecordRequest::isSuccess(reply) ||
                    !QXRecordRequest::idText(reply, "chunk_id"))
                    QXOutbox::createNotTaken(QXOutbox::kItem, T::kNoteType, row->chunk_id, reply);
                if (QXRecordRequest::code(reply) == QXRecordRequest::kNoteNotFound) {
                    // The note is gone from the server, and with it the item.
                    turn(true);
                    gone(row->note_id, row->chunk_id);
                    return finish(true);
                }
                auto serverId = QXRecordRequest::idText(reply, "chunk_id");
                if (!QXRecordRequest::isSuccess(reply) || !serverId) {
                    turn(true);
                    return finish(false);
                }
                if (heldDeleted(reply)) {
                    // Deleted there already (with its note): nothing is left to delete.
                    const bool ended = QXRecordStore::inTransaction([&] {
                        return QXOutbox::createSettled(QXOutbox::kItem, T::kNoteType,
                                                       row->chunk_id) &&
                               gone(row->note_id, row->chunk_id);
                    });
                    turn(true);
                    return finish(ended);
                }
                if (auto edited = editedElsewhere(reply)) {
                    // Another device changed the item after this device asked to delete it,
                    // unseen here: that change is later than the delete and is kept.
                    const bool kept = keepEdited(*row, std::move(edited));
                    turn(true);
                    return finish(kept);
                }
                auto rekeyed = rekey(*row, *serverId, QXRecordRequest::integer(reply, "update_at"));
                turn(true);
                if (!rekeyed) return finish(false);
                // The re-keyed item's own lane, unless something of it is on its way already
                // (the delete stays owed for the next push).
                auto next = take(*rekeyed);
                if (!next) return finish(false);
                sendDelete(rekeyed, *next, finish, refetch);
            },
            [row, finish](const qx::Error& error) {
                QXOutbox::createFailed(QXOutbox::kItem, T::kNoteType, row->chunk_id, error);
                finish(false);
            });
    }

    // Whether a repeated create's answer holds the item deleted.
    static bool heldDeleted(const qx::Value& reply) {
        const qx::Value* held = QXRecordRequest::object(reply, "chunk");
        return held && QXRecordRequest::integer(*held, "delete_at").value_or(0) != 0;
    }

    // The item a repeated create's answer holds, when it was changed since its create: the
    // answer's stamp is the create's, the item's its last change.
    static std::shared_ptr<Item> editedElsewhere(const qx::Value& reply) {
        const qx::Value* held = QXRecordRequest::object(reply, "chunk");
        auto created = QXRecordRequest::integer(reply, "update_at");
        auto changed = held ? QXRecordRequest::integer(*held, "update_at") : std::nullopt;
        if (!created || !changed || *changed <= *created) return nullptr;
        auto item = Item::kv_objectWithKeyValues(*held);
        auto id = QXRecordRequest::idText(*held, "chunk_id");
        if (!item || !id) return nullptr;
        item->chunk_id = *id;
        return item;
    }

    // The marked row (temporary id) gives way to the server's item, live and clean.
    static bool keepEdited(const Item& row, std::shared_ptr<Item> server) {
        server->note_id = row.note_id;
        server->isUpdate = 0;
        server->delete_at = 0;
        return replaceTemporaryRow(row, *server);
    }

    // The marked row under the server's id (in place of the temporary one).
    // Its base for the delete is the create's stamp, the server's version this device holds.
    static std::shared_ptr<Item> rekey(const Item& row, const std::string& serverId,
                                       std::optional<std::int64_t> createdAt) {
        auto stored = Item::searchSingleWithWhere(byKey(row.note_id, row.chunk_id));
        if (!stored) return nullptr;
        auto rekeyed = std::make_shared<Item>(*stored);
        rekeyed->chunk_id = serverId;
        rekeyed->update_at = createdAt.value_or(0);
        return replaceTemporaryRow(row, *rekeyed) ? rekeyed : nullptr;
    }

    // In one transaction: the create's outbox entry settles, and `replacement` (under the
    // server's id) takes the place of the row under the temporary id, its delete still owed
    // when it is marked.
    static bool replaceTemporaryRow(const Item& row, Item& replacement) {
        replacement.isLocal = 0;
        replacement.setRowid(0);
        return QXRecordStore::inTransaction([&] {
            const bool owed = replacement.delete_at != 0;
            return QXOutbox::createSettled(QXOutbox::kItem, T::kNoteType, row.chunk_id) &&
                   (owed ? QXOutbox::deleteRekeyed(QXOutbox::kItem, T::kNoteType, row.chunk_id,
                                                   replacement.chunk_id)
                         : settled(row.chunk_id)) &&
                   Item::deleteWithWhere(byKey(row.note_id, row.chunk_id)) &&
                   Item::deleteWithWhere(byKey(row.note_id, replacement.chunk_id)) &&
                   replacement.saveToDB();
        });
    }

    // The row is marked and its delete owed, in one transaction (a row marked already is owed
    // again: an earlier build marked rows without an entry).
    static bool markRow(const std::string& noteId, const std::string& chunkId) {
        return QXRecordStore::inTransaction([&] {
            auto row = Item::searchSingleWithWhere(byKey(noteId, chunkId));
            if (!row) return true;
            if (row->delete_at == 0) {
                // A change of the item like any other: an update's answer heard after it
                // settles nothing (QXChangeCount).
                row->delete_at = QXDate::nowMicrosecondsTimeInterval();
                row->change_count = QXChangeCount::next(row->change_count);
                if (!row->updateToDB()) return false;
            }
            return QXOutbox::deleteOwed(QXOutbox::kItem, T::kNoteType, chunkId, !row->isLocal,
                                        noteId);
        });
    }
    // The item is gone here and on the server: its row and its delete entry go.
    static bool gone(const std::string& noteId, const std::string& chunkId) {
        return QXRecordStore::inTransaction(
            [&] { return Item::deleteWithWhere(byKey(noteId, chunkId)) && settled(chunkId); });
    }
    static bool settled(const std::string& chunkId) {
        return QXOutbox::deleteSettled(QXOutbox::kItem, T::kNoteType, chunkId);
    }

    // A settle's send holds the item's lane in the outbox's sender; it never waits for it.
    static std::optional<QXOutboxSender::Turn> take(const Item& item) {
        return QXOutboxSender::claim(QXRecordKey(item));
    }
    static DBWhere byKey(const std::string& noteId, const std::string& chunkId) {
        return QXRecordStore::byItemKey(noteId, chunkId);
    }
    static DBWhere marked(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ? and delete_at <> 0",
                       {qx::Value(noteId), qx::Value(chunkId)});
    }
};
