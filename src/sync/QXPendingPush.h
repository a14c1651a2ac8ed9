#pragma once
#include "sync/QXChangeCount.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXOutbox.h"
#include "sync/QXPictureUploader.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The push of one kind: sends every row created (isLocal) or changed (isUpdate) while the
// server was out of reach; a row marked deleted is never sent.
//
// The kind's traits K give: Record, kPushQueue (the label of the queue the rows are handled
// and the completion runs on), kUploadsPictures, byKey(const Record&),
// waitsForItsNote(const Record&) (an item whose note the server does not know yet),
// create(ptr, std::function<void(bool)>) and update(ptr, std::function<void(bool)>), the kind's
// own requests, which store their outcome and flags and complete exactly once.
//
// A row is sent only once its pictures are in the store; when an upload fails it stays pending
// unsent. A picture lost for good (in neither the local picture folder nor the store) does not
// hold its row: the row is sent with the picture's entry kept, and the loss is reported once. The
// push completes exactly once, with YES only when every row was acknowledged; whatever stayed
// pending is sent again by the next push.
//
// Items with unpushed edits first take the server's changes (K::pullWithNotes: the pull of
// their notes, then theirs): an edit of an item another device changed meanwhile must not
// erase that change, and the pull keeps both versions (QXItemConflictCopy) before anything is
// sent. The notes come first as in every pull of items: a list another device deleted takes
// every item held here into its recycle record before the items' own deletions could drop the
// clean ones. Whatever the pull's outcome, the push goes on.
template <class K> class QXPendingPush {
public:
    using Record = typename K::Record;
    using RecordPtr = std::shared_ptr<Record>;
    using Done = std::function<void(bool ok)>;

    static void run(Done done) {
        // Rows an earlier build left unheard go as creates that may have been taken.
        QXOutbox::adoptUnheardCreates();
        if constexpr (K::kIsItem) {
            if (Record::rowCountWithWhere(
                    DBWhere("delete_at = 0 and isLocal = 0 and isUpdate = 1")) > 0)
                return K::pullWithNotes(
                    [done = std::move(done)](bool) mutable { pushAll(std::move(done)); });
        }
        pushAll(std::move(done));
    }

private:
    // An item update the server refused as stale has fetched the server's copy meanwhile (its
    // edit now a conflict copy to create, or started from that copy): the push sends once more.
    static void pushAll(Done done, bool mayRepeat = K::kIsItem) {
        const std::uint64_t staleBefore = QXItemConflictCopy::staleUpdatesAnswered();
        auto queue = qx::dispatch::Queue::concurrent(K::kPushQueue);
        auto failed = std::make_shared<std::atomic<bool>>(false);
        qx::dispatch::Group group;
        const std::string sendable = std::string(" and ") + QXChangeCount::kSendable;
        for (auto& row : Record::searchWithWhere("delete_at = 0 and isLocal = 1" + sendable))
            start(group, queue, row, failed);
        for (auto& row :
             Record::searchWithWhere("delete_at = 0 and isLocal = 0 and isUpdate = 1" + sendable))
            if (!owedAlone(*row)) start(group, queue, row, failed);
        group.notify(queue, [done = std::move(done), failed, mayRepeat, staleBefore]() mutable {
            if (mayRepeat && QXItemConflictCopy::staleUpdatesAnswered() != staleBefore)
                return pushAll(std::move(done), false);
            if (done) done(!failed->load());
        });
    }

    // A note pending for owed fields alone (a lock, a pin): each goes by its own request
    // (QXNoteOwedField).
    static bool owedAlone(const Record& row) {
        if constexpr (K::kIsItem)
            return false;
        else
            return QXOutbox::pendingForOwedAlone(K::kNoteType, row.note_id, row.change_count);
    }

    using Finish = QXOnce<bool>;

    static void start(qx::dispatch::Group group, const qx::dispatch::QueuePtr& queue, RecordPtr row,
                      std::shared_ptr<std::atomic<bool>> failed) {
        group.enter();
        Finish finish([group, failed, noteId = row->note_id](bool ok) mutable {
            if (!ok) {
                failed->store(true);
                qx::Log::write(std::string("qxnotes: ") + K::kPushQueue + ": a row of note " +
                               noteId + " stays pending for the next push");
            }
            group.leave();
        });
        queue->async([row, finish] { uploadThenSend(row, finish); });
    }

    static void uploadThenSend(const RecordPtr& row, Finish finish) {
        if constexpr (K::kUploadsPictures) {
            auto keys = row->picture_array;
            QXPictureUploader::upload(
                keys, [row, keys, finish](bool ok, const std::vector<std::string>& missing) {
                    if (!ok) return finish(false);
                    reportLost(row->note_id, missing);
                    sendCurrent(row, keys, finish);
                });
        } else {
            sendCurrent(row, {}, finish);
        }
    }

    static void reportLost(const std::string& noteId, const std::vector<std::string>& missing) {
        auto fresh = QXPictureUploader::notReportedYet(missing);
        if (fresh.empty()) return;
        for (const auto& key : fresh)
            qx::Log::write(std::string("qxnotes: ") + K::kPushQueue + ": picture " + key +
                           " of note " + noteId + " is lost; the note is sent without it");
        QXRecordRequest::toast(QXRecordRequest::kPictureLostMessage);
    }

    // Sends the row as it is stored now: an edit made while its pictures went up is sent (its
    // new pictures first), and a row sent or deleted meanwhile is left alone.
    static void sendCurrent(const RecordPtr& row, const std::vector<std::string>& uploaded,
                            Finish finish) {
        auto current = Record::searchSingleWithWhere(K::byKey(*row));
        if (!current || current->delete_at != 0 || !(current->isLocal || current->isUpdate) ||
            QXChangeCount::isRefused(*current))
            return finish(true);
        if constexpr (K::kUploadsPictures) {
            if (current->picture_array != uploaded) return uploadThenSend(current, finish);
        }
        if (K::waitsForItsNote(*current)) return finish(false);
        // A change the server refused for good is settled here: it stays on its row, shown
        // once, and is sent again only once the user changes the record.
        auto completion = [finish, current](bool ok) { finish(ok || refusedForGood(*current)); };
        if (current->isLocal) {
            if constexpr (K::kIsItem) return K::create(current, completion);
            return K::create(current, [finish, current, localId = current->note_id](bool ok) {
                if (ok)
                    sendLeftChanged(localId, finish);
                else
                    finish(refusedForGood(*current));
            });
        }
        K::update(current, completion);
    }

    // Whether the row sent is now stored refused for good.
    static bool refusedForGood(const Record& sent) {
        auto stored = Record::searchSingleWithWhere(K::byKey(sent));
        return stored && QXChangeCount::isRefused(*stored);
    }

    // A note's create answered with what the server took first (a create of this local id
    // reached it before, and the repeat's body is ignored) leaves the re-keyed row changed: it
    // is sent in this push, not left for the next one.
    static void sendLeftChanged(const std::string& localId, Finish finish) {
        const std::string serverId = QXCurrentNoteId::of(localId);
        auto row = serverId == localId
                       ? nullptr
                       : Record::searchSingleWithWhere(QXRecordStore::byNoteId(serverId));
        if (!row || row->isLocal || !row->isUpdate || row->delete_at != 0) return finish(true);
        K::update(row, [finish](bool ok) { finish(ok); });
    }
};
