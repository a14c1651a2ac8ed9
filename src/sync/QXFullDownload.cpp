#include "sync/QXFullDownload.h"

#include "http/NetHTTPResponseSerializer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteBackup.h"
#include "sync/QXSentNoteDeletes.h"
#include "sync/QXSyncWatermark.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace {

using Kind = QXLatestUpdateTimeModel::Kind;

// A row holds local work while it is created, changed or marked deleted locally.
const char* const kPendingRows = "isLocal = 1 or isUpdate = 1 or delete_at <> 0";
const char* const kCleanRows = "isLocal = 0 and isUpdate = 0 and delete_at = 0";

template <class Record>
constexpr bool kIsItem =
    std::is_same_v<Record, QXTodoChunksModel> || std::is_same_v<Record, QXTimelineChunksModel>;

// The identity of a row: the note id, and for an item also its chunk id.
template <class Record> std::string identity(const Record& record) {
    if constexpr (kIsItem<Record>)
        return record.note_id + '\x1f' + record.chunk_id;
    else
        return record.note_id;
}

template <class Record> bool hasId(const Record& record) {
    if constexpr (kIsItem<Record>)
        return !record.note_id.empty() && !record.chunk_id.empty();
    else
        return !record.note_id.empty();
}

// The rows holding local work: they are neither replaced nor dropped.
template <class Record> std::unordered_set<std::string> pendingIdentities() {
    std::unordered_set<std::string> ids;
    for (const auto& row : Record::searchWithWhere(DBWhere(kPendingRows)))
        ids.insert(identity(*row));
    return ids;
}

template <class Record> DBWhere byIdentity(const Record& record) {
    if constexpr (kIsItem<Record>)
        return DBWhere("note_id = ? and chunk_id = ?",
                       {qx::Value(record.note_id), qx::Value(record.chunk_id)});
    else
        return DBWhere("note_id = ?", {qx::Value(record.note_id)});
}

struct Received {
    std::int64_t newestUpdateAt = 0;
};

// Records are mapped and saved this many at a time: the mapped objects of a kind are never
// all held at once.
constexpr std::size_t kBatchRecords = 1000;

// Writes one kind. replaceAll: the clean rows the server no longer has go (common notes, to-do
// notes and items); otherwise they stay (timeline notes and items, which the server may have
// dropped while this device still shows them).
template <class Record>
bool storeKind(const qx::Value& array, bool replaceAll, Received& received,
               const std::function<void(std::size_t)>& onRecord) {
    const qx::Array* list = array.array();
    if (!list) return false;
    const auto pending = pendingIdentities<Record>();
    if (replaceAll && !Record::deleteWithWhere(DBWhere(kCleanRows))) return false;
    const std::size_t length = list->size();
    // The rows to store go in one bulk save per batch, flushed before a deletion so that the
    // reply's order holds.
    typename Record::Records toSave;
    toSave.reserve(std::min(length, kBatchRecords));
    auto flush = [&toSave] {
        bool ok = Record::saveToDBWithArray(toSave);
        toSave.clear();
        return ok;
    };
    for (std::size_t first = 0; first < length; first += kBatchRecords) {
        // The batch's values share the reply's (a value holds its containers by reference).
        const auto begin = list->begin() + static_cast<std::ptrdiff_t>(first);
        qx::Array batch(
            begin, begin + static_cast<std::ptrdiff_t>(std::min(kBatchRecords, length - first)));
        auto records = Record::kv_objectArrayWithKeyValuesArray(qx::Value(std::move(batch)));
        if (!records) return false;
        for (auto& record : *records) {
            onRecord(length);
            if (!record) continue;
            received.newestUpdateAt = std::max(received.newestUpdateAt, record->update_at);
            if (!hasId(*record) || pending.count(identity(*record))) continue;
            if (record->delete_at != 0) {
                // Gone on the server: a clean local copy goes too. The server sends the
                // tombstone of a record deleted while it wrote the reply, after the record
                // itself (the reply is written as it is read), so even a replaced kind may hold
                // a copy stored above.
                if (!flush() || !Record::deleteWithWhere(byIdentity(*record))) return false;
                continue;
            }
            record->isLocal = 0;
            record->isUpdate = 0;
            record->setRowid(0);
            toSave.push_back(record);
        }
        if (!flush()) return false;
    }
    return true;
}

// A clean to-do note the server no longer has, whose items hold unpushed work, goes to the
// recycle bin with its items instead of vanishing (the user's work can be restored).
bool recycleDroppedTodosWithPendingItems(const qx::Value& serverTodos) {
    std::unordered_set<std::string> onServer;
    if (const qx::Array* list = serverTodos.array())
        for (const auto& todo : *list)
            if (auto id = QXRecordRequest::idText(todo, "note_id")) onServer.insert(*id);
    std::unordered_set<std::string> withPendingItems;
    for (const auto& item : QXTodoChunksModel::searchWithWhere(DBWhere(kPendingRows)))
        withPendingItems.insert(item->note_id);
    for (const auto& noteId : withPendingItems) {
        if (onServer.count(noteId)) continue;
        auto note = QXTodoModel::searchSingleWithWhere(
            DBWhere(std::string("note_id = ? and ") + kCleanRows, {qx::Value(noteId)}));
        if (!note) continue;
        if (!QXRecordStore::moveToRecycleBin<QXTodoModel, QXTodoChunksModel>(*note, "todo_note") ||
            !QXTodoChunksModel::deleteWithWhere(QXRecordStore::byNoteId(noteId)))
            return false;
    }
    return true;
}

// Notes of one kind whose delete this device sent without hearing its answer
// (QXSentNoteDeletes): the server's list decides. A note it holds deleted, or no longer lists
// when the download replaces the kind whole, goes into the recycle bin with its items, as the
// answer would have put it; a note it holds live was not deleted, and is no longer taken for
// sent. A kind not replaced whole tells nothing by leaving a note out.
template <class Note, class Item>
bool recycleNotesDeletedHere(const qx::Value& serverNotes, const char* noteType,
                             bool absentMeansGone) {
    auto sent =
        QXSentNoteDeleteModel::searchWithWhere(DBWhere("note_type = ?", {qx::Value(noteType)}));
    if (sent.empty()) return true;
    std::unordered_map<std::string, bool> liveOnServer;
    if (const qx::Array* list = serverNotes.array())
        for (const auto& note : *list)
            if (auto id = QXRecordRequest::idText(note, "note_id"))
                liveOnServer[*id] = QXRecordRequest::integer(note, "delete_at").value_or(0) == 0;
    for (const auto& entry : sent) {
        const auto found = liveOnServer.find(entry->note_id);
        const bool listed = found != liveOnServer.end();
        if (listed ? found->second : !absentMeansGone) {
            if (listed) QXSentNoteDeletes::answered(entry->note_id, noteType);
            continue;
        }
        auto note = Note::searchSingleWithWhere(QXRecordStore::byNoteId(entry->note_id));
        if (!note) {
            QXSentNoteDeletes::answered(entry->note_id, noteType);
            continue;
        }
        if (!QXRecordStore::moveToRecycleBin<Note, Item>(*note, noteType)) return false;
    }
    return true;
}

// Clean common notes whose body the server's copy replaces are kept as backup records first.
// Reads the reply's fields straight, so the download maps its records only once.
bool backupReplacedCommonNotes(const qx::Value& serverNotes) {
    const qx::Array* list = serverNotes.array();
    if (!list || list->empty()) return true;
    std::unordered_map<std::string, std::shared_ptr<QXCommonModel>> clean;
    for (auto& row : QXCommonModel::searchWithWhere(DBWhere(kCleanRows)))
        clean.emplace(row->note_id, row);
    for (const auto& note : *list) {
        if (clean.empty()) break;
        auto id = QXRecordRequest::idText(note, "note_id");
        auto local = id ? clean.find(*id) : clean.end();
        if (local == clean.end() || QXRecordRequest::integer(note, "delete_at").value_or(0) != 0)
            continue;
        if (!QXReplacedNoteBackup::keep(*local->second, note["title"].stringOr(),
                                        note["content"].stringOr()))
            return false;
        clean.erase(local);
    }
    return true;
}

// Moves each kind's watermark forward to the newest update_at the reply carried.
bool advanceWatermarks(const std::array<Received, 5>& received) {
    static constexpr Kind kinds[] = {Kind::Common, Kind::Todo, Kind::TodoChunks, Kind::Timeline,
                                     Kind::TimelineChunks};
    for (std::size_t i = 0; i < received.size(); ++i)
        if (received[i].newestUpdateAt != 0 &&
            !QXSyncWatermark::advance(kinds[i], received[i].newestUpdateAt))
            return false;
    return true;
}

bool sameUser(const std::string& userId) {
    auto current = QXAccountTools::currentUserId();
    return current && *current == userId;
}

// Whether every one of the five arrays is a list (of anything the record mapping reads).
bool hasAllArrays(const qx::Value& reply) {
    for (const char* key : QXFullDownload::kArrayKeys)
        if (!QXRecordRequest::list(reply, key)) return false;
    return true;
}

// Whether a failed request was the server saying it is busy: HTTP 503 with "ServerBusy".
bool serverWasBusy(const qx::Error& error) {
    const qx::Value* data =
        error.userInfo.find(NetNetworkingOperationFailingURLResponseDataErrorKey);
    if (!data || !data->data()) return false;
    const auto reply = qx::Value::fromJSON(*data->data());
    return reply && QXRecordRequest::code(*reply) == QXFullDownload::kServerBusyCode;
}

// The accounts whose full download failed in this run: the next refresh runs it again.
struct Owed {
    std::mutex mutex;
    std::set<std::string> users;
    static Owed& shared() {
        static Owed owed;
        return owed;
    }
    void set(const std::string& userId, bool owed) {
        std::lock_guard lock(mutex);
        if (owed)
            users.insert(userId);
        else
            users.erase(userId);
    }
    bool contains(const std::string& userId) {
        std::lock_guard lock(mutex);
        return users.count(userId) > 0;
    }
};

// The progress of one call; touched only on the main queue.
struct Progress {
    QXFullDownload::ProgressBlock block;
    float value = 0;
    void add(float amount) {
        value += amount;
        if (block) block(value);
    }
    void set(float amount) {
        value = amount;
        if (block) block(value);
    }
};

} // namespace

bool QXFullDownload::store(const qx::Value& reply, const std::string& userId,
                           const std::function<void(std::size_t)>& onRecord) {
    if (!hasAllArrays(reply) || !sameUser(userId)) return false;
    const qx::Value& common = *QXRecordRequest::list(reply, "common_notes");
    const qx::Value& todos = *QXRecordRequest::list(reply, "todo_notes");
    const qx::Value& todoItems = *QXRecordRequest::list(reply, "todo_chunks");
    const qx::Value& timelines = *QXRecordRequest::list(reply, "timeline_notes");
    const qx::Value& timelineItems = *QXRecordRequest::list(reply, "timeline_chunks");
    std::array<Received, 5> received{};
    return QXRecordStore::inTransaction([&] {
        return recycleNotesDeletedHere<QXCommonModel, void>(common, "common_note", true) &&
               recycleNotesDeletedHere<QXTodoModel, QXTodoChunksModel>(todos, "todo_note", true) &&
               recycleNotesDeletedHere<QXTimelineModel, QXTimelineChunksModel>(
                   timelines, "timeline_note", false) &&
               recycleDroppedTodosWithPendingItems(todos) && backupReplacedCommonNotes(common) &&
               storeKind<QXCommonModel>(common, true, received[0], onRecord) &&
               storeKind<QXTodoModel>(todos, true, received[1], onRecord) &&
               storeKind<QXTodoChunksModel>(todoItems, true, received[2], onRecord) &&
               storeKind<QXTimelineModel>(timelines, false, received[3], onRecord) &&
               storeKind<QXTimelineChunksModel>(timelineItems, false, received[4], onRecord) &&
               advanceWatermarks(received) && sameUser(userId);
    });
}

bool QXFullDownload::isOwed() {
    const auto userId = QXAccountTools::currentUserId();
    return userId && Owed::shared().contains(*userId);
}

void QXFullDownload::start(ProgressBlock progressBlock, DoneBlock completeBlock) {
    namespace dispatch = qx::dispatch;
    auto main = dispatch::Queue::main();
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) {
        return main->async([completeBlock] {
            if (completeBlock) completeBlock(false);
        });
    }
    // A failed one is owed: the next refresh runs it again.
    QXOnce<bool> once([user = *userId, completeBlock = std::move(completeBlock)](bool ok) {
        Owed::shared().set(user, !ok);
        if (completeBlock) completeBlock(ok);
    });
    auto progress = std::make_shared<Progress>();
    progress->block = std::move(progressBlock);
    QXRecordRequest::send(
        QXRecordRequest::Verb::Get, QXRecordRequest::url("/upgrade/all"), std::nullopt,
        [once, progress, main, user = *userId](const qx::Value& reply) {
            if (!QXRecordRequest::isSuccess(reply)) {
                QXRecordRequest::toastRefusal(reply);
                return once(false);
            }
            if (!hasAllArrays(reply)) {
                qx::Log::write("full download: the reply lacks a list; nothing stored");
                QXRecordRequest::toast(QXRecordRequest::kRefusedMessage);
                return once(false);
            }
            progress->add(30);
            auto queue = dispatch::Queue::concurrent("net.all_Note.queue");
            queue->async([reply, user, once, progress, main] {
                const bool ok = store(reply, user, [&](std::size_t length) {
                    const auto step = static_cast<float>(10 / length);
                    main->async([progress, step] { progress->add(step); });
                });
                if (!ok) qx::Log::write("full download: not stored; nothing changed");
                main->async([ok, once, progress] {
                    if (ok) progress->set(100);
                    once(ok);
                });
            });
        },
        [once](const qx::Error& error) {
            // The server had no room for the reply now: said plainly, not as a lost network.
            if (serverWasBusy(error)) QXRecordRequest::toast(kServerBusyMessage);
            once(false);
        });
}
