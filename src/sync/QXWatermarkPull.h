#pragma once
#include "sync/QXOutbox.h"
#include "sync/QXPulledRecordMerge.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXSyncWatermark.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NumberText.h"

#include <algorithm>
#include <functional>
#include <string>

// The incremental pull of one kind: asks the server for every change after the kind's
// watermark and merges the reply into the local table.
//
// The kind's traits K give, beyond those of QXPulledRecordMerge: kKind (the watermark field),
// kPath, kReplyKey, kPullQueue (the label of the queue the merge and the completion run on),
// hasId(const Record&).
//
// The reply is merged all or nothing: its records and the new watermark (the largest update_at
// among them, deletions included) are written in one transaction. A refusal, an unreachable
// server, a spoiled reply (the key no list, a record without its id) or a failed write leaves
// the table and the watermark as they were and completes with NO. An empty reply changes
// nothing. The completion runs exactly once, on the kind's queue.
//
// Nothing is taken in while a create of the kind's family that left before the pull asked is
// still open (QXOutbox): the server may list that record under an id this device does not
// know yet. The pull then answers NO; the next push sends the create again.
//
// Items are pulled after their notes, so that a note's deletion takes its items into its
// recycle record before their own deletions could drop them. A note deleted between those two
// requests would lose its items: an item kind (K::pullNotes) whose reply deletes an item of a
// note listed here pulls the notes once more before it merges.
template <class K> class QXWatermarkPull {
public:
    using Record = typename K::Record;
    using Done = std::function<void(bool ok)>;

    static void run(Done done) {
        auto queue = qx::dispatch::Queue::concurrent(K::kPullQueue);
        QXOnce<bool> once([queue, done = std::move(done)](bool ok) {
            if (done) queue->async([done, ok] { done(ok); });
        });
        // The reply belongs to the user signed in now: if another one signs in meanwhile, it
        // must not land in that user's tables.
        const std::string owner = QXLatestUpdateTimeModel::getTableName();
        // Asked even when the gate is shut now: the answer still tells whether the server is
        // there and the session lives, and a create may be settled before it arrives.
        const std::uint64_t askedAt = QXOutbox::askedNow();
        auto mark = QXSyncWatermark::read(K::kKind);
        if (!mark) return once(false);
        const std::string from = qx::numtext::formatInteger(*mark + 1);
        QXRecordRequest::fetch(
            QXRecordRequest::url(K::kPath, {{"update_at", from}}),
            [queue, once, owner, askedAt](const qx::Value& reply) {
                if (!QXRecordRequest::isSuccess(reply)) return once(false);
                queue->async([reply, once, owner, askedAt] {
                    if constexpr (requires { K::pullNotes; }) {
                        if (deletesItemsOfListedNotes(reply))
                            return K::pullNotes([reply, once, owner, askedAt](bool) {
                                once(merge(reply, owner, askedAt));
                            });
                    }
                    once(merge(reply, owner, askedAt));
                });
            },
            [once] { once(false); });
    }

    static bool mayTakeIn(std::uint64_t askedAt) {
        return QXOutbox::mayTakeIn({K::kNoteType}, askedAt);
    }

    // Whether the reply deletes an item stored here whose note is listed here (read before the
    // merge; a spoiled reply is left to it).
    static bool deletesItemsOfListedNotes(const qx::Value& reply) {
        const qx::Value* list = QXRecordRequest::list(reply, K::kReplyKey);
        if (!list || !list->array()) return false;
        for (const qx::Value& record : *list->array()) {
            if (!record.isDictionary() || record["delete_at"].int64Or(0) == 0) continue;
            const std::string noteId = record["note_id"].stringOr();
            if (Record::rowCountWithWhere(
                    QXRecordStore::byItemKey(noteId, record["chunk_id"].stringOr())) > 0 &&
                K::Note::rowCountWithWhere(QXRecordStore::byNoteId(noteId)) > 0)
                return true;
        }
        return false;
    }

    // Merges a success reply; false (nothing written) when it cannot be used or stored.
    static bool merge(const qx::Value& reply, const std::string& owner, std::uint64_t askedAt) {
        // No key at all is an empty reply; a key holding anything but a list is spoiled.
        if (!reply.isDictionary()) return false;
        const qx::Value& value = reply[K::kReplyKey];
        if (value.isNilOrNull()) return true;
        const qx::Value* list = QXRecordRequest::list(reply, K::kReplyKey);
        if (!list) return false;
        auto records = Record::kv_objectArrayWithKeyValuesArray(*list);
        if (!records) return false;
        if (records->empty()) return QXLatestUpdateTimeModel::getTableName() == owner;
        std::int64_t newest = 0;
        for (const auto& record : *records) {
            if (!record || !K::hasId(*record)) return false;
            newest = std::max(newest, record->update_at);
        }
        return QXRecordStore::inTransaction([&] {
            if (QXLatestUpdateTimeModel::getTableName() != owner) return false;
            if (!mayTakeIn(askedAt)) return false;
            // Live records are stored together, flushed before each deletion so that the
            // reply's order holds.
            typename Record::Records toSave;
            for (auto& record : *records) {
                if (record->delete_at != 0) {
                    if (!Record::saveToDBWithArray(toSave)) return false;
                    toSave.clear();
                }
                if (!QXPulledRecordMerge<K>::apply(*record, &toSave)) return false;
            }
            return Record::saveToDBWithArray(toSave) && QXSyncWatermark::advance(K::kKind, newest);
        });
    }
};
