#include "sync/QXFullDownloadStore.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteBackup.h"
#include "sync/QXReplyFile.h"
#include "sync/QXSyncWatermark.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace {

using Kind = QXLatestUpdateTimeModel::Kind;

// The lists, by their index in QXFullDownload::kArrayKeys.
enum List : std::size_t { Common, Todo, TodoItems, Timeline, TimelineItems };

// A row holds local work while it is created, changed or marked deleted locally.
const char* const kPendingRows = "isLocal = 1 or isUpdate = 1 or delete_at <> 0";
const char* const kCleanRows = "isLocal = 0 and isUpdate = 0 and delete_at = 0";
// Rows the server knows (clean or holding local work): the reply tells of each of them.
const char* const kKnownRows = "isLocal = 0";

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

// The note type of a note class (none for the item classes).
template <class Record> const char* noteTypeOf() {
    if constexpr (std::is_same_v<Record, QXCommonModel>) return "common_note";
    if constexpr (std::is_same_v<Record, QXTodoModel>) return "todo_note";
    if constexpr (std::is_same_v<Record, QXTimelineModel>) return "timeline_note";
    return nullptr;
}

// The stamp after which a server copy of a pending row is for the pull to take: a note's change
// refused for good gives way to a later write, and a note pending for its owed lock or pin
// alone takes any later copy (QXPulledRecordMerge). Other pending rows keep their local work
// whatever the copy: never (the largest stamp).
template <class Record> std::int64_t copyForThePullAfter(const Record& row) {
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    if constexpr (kIsItem<Record>) {
        return kNever;
    } else {
        if (row.isLocal || row.delete_at != 0) return kNever;
        const bool waits =
            QXChangeCount::isRefused(row) ||
            QXOutbox::pendingForOwedAlone(noteTypeOf<Record>(), row.note_id, row.change_count);
        return waits ? row.update_at : kNever;
    }
}

// The rows holding local work, each with copyForThePullAfter: they are neither replaced nor
// dropped.
template <class Record> std::unordered_map<std::string, std::int64_t> pendingIdentities() {
    std::unordered_map<std::string, std::int64_t> ids;
    for (const auto& row : Record::searchWithWhere(DBWhere(kPendingRows)))
        ids.emplace(identity(*row), copyForThePullAfter(*row));
    return ids;
}

template <class Record> DBWhere byIdentity(const Record& record) {
    if constexpr (kIsItem<Record>)
        return QXRecordStore::byItemKey(record.note_id, record.chunk_id);
    else
        return QXRecordStore::byNoteId(record.note_id);
}

// Rows of a class the reply knows nothing of, which it neither replaces nor drops: those whose
// write the server acknowledged after the download was asked for (a note made meanwhile), and
// notes the user deleted before the server knew them (an owed delete: no server copy of
// them is stored until the server holds them deleted).
template <class Record> std::unordered_set<std::string> keptIdentities(std::uint64_t askedAt) {
    std::unordered_set<std::string> kept;
    const std::string table = Record::getTableName() + '\n';
    for (const auto& key : QXAcknowledgedStamps<Record>::acknowledgedAfter(askedAt)) {
        if (key.compare(0, table.size(), table) != 0) continue;
        std::string identity = key.substr(table.size());
        std::replace(identity.begin(), identity.end(), '\n', '\x1f');
        kept.insert(std::move(identity));
    }
    if (const char* noteType = noteTypeOf<Record>())
        for (const auto& entry : QXOutbox::owedDeleteEntries(QXOutbox::kNote, noteType))
            kept.insert(entry->recordId());
    return kept;
}

// Drops the clean rows of a class the reply replaces whole, but the kept ones.
template <class Record> bool replaceCleanRowsBut(const std::unordered_set<std::string>& kept) {
    typename Record::Records stay;
    for (const auto& row : Record::searchWithWhere(DBWhere(kCleanRows)))
        if (kept.count(identity(*row))) stay.push_back(row);
    if (!Record::deleteWithWhere(DBWhere(kCleanRows))) return false;
    for (auto& row : stay)
        row->setRowid(0);
    return stay.empty() || Record::saveToDBWithArray(stay);
}

struct Received {
    std::int64_t newestUpdateAt = 0;
};

// Records are mapped and saved this many at a time: neither the reply's values nor the mapped
// objects of a kind are ever all held at once.
constexpr std::size_t kBatchRecords = 1000;

// One list of the reply, read again from its place in the file.
struct ListSource {
    QXFullDownloadReader& reader;
    std::uint64_t offset;
    std::size_t length;
};

// Writes one kind. replaceAll: the clean rows the server no longer has go (common notes, to-do
// notes and items); otherwise they stay (timeline notes and items, which the server may have
// dropped while this device still shows them). A row that stays though the reply did not list
// it (a clean one of a kind not replaced whole, one holding local work of any kind) may have
// been deleted there before the reply began (the reply lists no older deletion), and so may one
// holding local work whose tombstone the reply carries, or a copy of which the pull would take
// (copyForThePullAfter): the kind's watermark then stays where it was, so that the next pull
// brings the deletion or the copy and its rules decide.
// kept: rows the reply must leave as they are though clean (see keptIdentities).
template <class Record>
bool storeKind(const ListSource& list, bool replaceAll, Received& received,
               const QXFullDownloadStore::OnBatch& onBatch,
               const std::unordered_set<std::string>& kept) {
    auto pending = pendingIdentities<Record>();
    for (const auto& id : kept)
        pending.emplace(id, std::numeric_limits<std::int64_t>::max());
    if (replaceAll && !replaceCleanRowsBut<Record>(kept)) return false;
    // Read after the clean rows went: what stays of the rows the server knows.
    std::unordered_set<std::string> unlisted;
    for (const auto& row : Record::searchWithWhere(DBWhere(kKnownRows)))
        unlisted.insert(identity(*row));
    bool leftToThePull = false;
    const std::size_t length = list.length;
    // The rows to store go in one bulk save per batch, flushed before a deletion so that the
    // reply's order holds.
    typename Record::Records toSave;
    toSave.reserve(std::min(length, kBatchRecords));
    auto flush = [&toSave] {
        bool ok = Record::saveToDBWithArray(toSave);
        toSave.clear();
        return ok;
    };
    qx::Array batch;
    batch.reserve(std::min(length, kBatchRecords));
    auto storeBatch = [&] {
        auto records = Record::kv_objectArrayWithKeyValuesArray(qx::Value(std::move(batch)));
        batch = qx::Array();
        batch.reserve(std::min(length, kBatchRecords));
        if (!records) return false;
        for (auto& record : *records) {
            if (!record) continue;
            received.newestUpdateAt = std::max(received.newestUpdateAt, record->update_at);
            if (!hasId(*record)) continue;
            if (!unlisted.empty()) unlisted.erase(identity(*record));
            if (auto held = pending.find(identity(*record)); held != pending.end()) {
                // A row that keeps its local work is left as it is; a deletion of it, or a copy
                // the pull would take, is left to the next pull.
                leftToThePull =
                    leftToThePull || record->delete_at != 0 || record->update_at > held->second;
                continue;
            }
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
        onBatch(records->size(), length);
        return true;
    };
    if (!list.reader.readList(list.offset, [&](const qx::Value& record) {
            batch.push_back(record);
            return batch.size() < kBatchRecords || storeBatch();
        }))
        return false;
    // An empty list is stored too: its share of the progress is told all the same.
    if (length == 0) onBatch(0, 0);
    if (!batch.empty() && !storeBatch()) return false;
    if (!unlisted.empty() || leftToThePull) received.newestUpdateAt = 0;
    return true;
}

// Notes the server knows and no longer has (in a kind the reply replaces whole) or holds deleted
// go to the recycle bin with their items, as a pulled deletion takes them, whatever they hold:
// another device may have deleted a copy older than an edit of this device (acknowledged or
// not, a lock, a rename refused), and the items may hold unpushed work; nothing of the note is
// owed any more (QXRecordStore::moveToRecycleBin). Only the ids are read; notes written after
// the download was asked for (kept) stay.
template <class Note, class Item, class Liveness>
bool recycleNotesGone(const Liveness& liveOnServer, const char* noteType, bool absentMeansGone,
                      const std::unordered_set<std::string>& kept) {
    for (const auto& id : Note::searchColumn(qx::Value("note_id"), DBWhere(kKnownRows))) {
        const std::string noteId = id.stringOr();
        const auto found = liveOnServer.find(noteId);
        const bool gone = found == liveOnServer.end() ? absentMeansGone : !found->second;
        if (!gone || kept.count(noteId)) continue;
        auto note = Note::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        if (note && !QXRecordStore::moveToRecycleBin<Note, Item>(*note, noteType)) return false;
    }
    return true;
}

// Notes of one kind whose delete this device sent without hearing its answer (an open delete
// in QXOutbox): the server's list decides. A note it holds deleted, or no longer lists
// when the download replaces the kind whole, goes into the recycle bin with its items, as the
// answer would have put it; a note it holds live was not deleted, and is no longer taken for
// sent. A kind not replaced whole tells nothing by leaving a note out.
template <class Note, class Item, class Liveness>
bool recycleNotesDeletedHere(const Liveness& liveOnServer, const char* noteType,
                             bool absentMeansGone) {
    for (const auto& entry : QXOutbox::openDeletes(QXOutbox::kNote, noteType)) {
        // A delete under a temporary id: the server's list cannot name it.
        if (entry->server_id.empty()) continue;
        const std::string& id = entry->server_id;
        const auto found = liveOnServer.find(id);
        const bool listed = found != liveOnServer.end();
        if (listed ? found->second : !absentMeansGone) {
            if (listed) QXOutbox::deleteRefused(QXOutbox::kNote, noteType, id);
            continue;
        }
        auto note = Note::searchSingleWithWhere(QXRecordStore::byNoteId(id));
        if (!note) {
            QXOutbox::deleteSettled(QXOutbox::kNote, noteType, id);
            continue;
        }
        if (!QXRecordStore::moveToRecycleBin<Note, Item>(*note, noteType)) return false;
    }
    return true;
}

// Clean notes whose title or body (a list note's title) the server's copy replaces are kept as
// backup records first, as a pull keeps them: the first live copy of each in the list is
// compared with the stored row. A device without clean notes of the kind (a new one) reads
// nothing here.
template <class Note> bool backupReplacedNotes(const ListSource& list) {
    if (list.length == 0 || Note::rowCountWithWhere(DBWhere(kCleanRows)) == 0) return true;
    std::unordered_set<std::string> kept;
    return list.reader.readList(list.offset, [&kept](const qx::Value& note) {
        auto id = QXRecordRequest::idText(note, "note_id");
        if (!id || kept.count(*id) || QXRecordRequest::integer(note, "delete_at").value_or(0) != 0)
            return true;
        auto local = Note::searchSingleWithWhere(
            DBWhere(std::string("note_id = ? and ") + kCleanRows, {qx::Value(*id)}));
        if (!local) return true;
        kept.insert(*id);
        if constexpr (std::is_same_v<Note, QXCommonModel>)
            return QXReplacedNoteBackup::keep(*local, note["title"].stringOr(),
                                              note["content"].stringOr());
        else
            return QXReplacedNoteBackup::keepTitle(*local, note["title"].stringOr());
    });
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

} // namespace

std::optional<QXFullDownloadStore> QXFullDownloadStore::scan(std::shared_ptr<QXReplyFile> file,
                                                             std::string& problem) {
    if (!file || !file->valid()) {
        problem = "the reply's file cannot be read";
        return std::nullopt;
    }
    QXFullDownloadStore store;
    store.file_ = std::move(file);
    QXFullDownloadReader reader(store.file_->descriptor());
    // Only the note lists are parsed now: the items need no fact before they are stored.
    std::array<bool, QXFullDownloadReader::kLists> parse{};
    parse[Common] = parse[Todo] = parse[Timeline] = true;
    auto outline = reader.outline(parse, [&store](std::size_t list, const qx::Value& note) {
        Liveness& notes = list == Common ? store.common_
                          : list == Todo ? store.todo_
                                         : store.timeline_;
        // The last record of a note decides (a note deleted while the reply was written comes
        // again as its tombstone).
        if (auto id = QXRecordRequest::idText(note, "note_id"))
            notes[*id] = QXRecordRequest::integer(note, "delete_at").value_or(0) == 0;
        return true;
    });
    if (!outline) {
        problem = reader.problem();
        return std::nullopt;
    }
    store.outline_ = std::move(*outline);
    return store;
}

bool QXFullDownloadStore::store(const std::string& userId, const OnBatch& onBatch) {
    if (!hasAllLists() || !sameUser(userId) || !file_) return false;
    QXFullDownloadReader reader(file_->descriptor());
    auto list = [&](List which) {
        return ListSource{reader, *outline_.lists[which], outline_.counts[which]};
    };
    std::array<Received, 5> received{};
    return QXRecordStore::inTransaction([&] {
        // A create that left before the download was asked for and is still open may be in the
        // reply under an id this device does not know yet: nothing is taken in (QXOutbox).
        if (!QXOutbox::mayTakeIn({"common_note", "todo_note", "timeline_note"},
                                 acknowledgedAfter_)) {
            qx::Log::write("full download: a create's answer is still owed; nothing stored");
            return false;
        }
        if (!QXOutbox::adoptEarlierEntries()) return false;
        if (!recycleNotesDeletedHere<QXCommonModel, void>(common_, "common_note", true) ||
            !recycleNotesDeletedHere<QXTodoModel, QXTodoChunksModel>(todo_, "todo_note", true) ||
            !recycleNotesDeletedHere<QXTimelineModel, QXTimelineChunksModel>(
                timeline_, "timeline_note", false))
            return false;
        // Read once per note kind, after the settled deletes above: the recycling and the store
        // leave the same rows.
        const auto keptCommon = keptIdentities<QXCommonModel>(acknowledgedAfter_);
        const auto keptTodo = keptIdentities<QXTodoModel>(acknowledgedAfter_);
        const auto keptTimeline = keptIdentities<QXTimelineModel>(acknowledgedAfter_);
        return recycleNotesGone<QXCommonModel, void>(common_, "common_note", true, keptCommon) &&
               recycleNotesGone<QXTodoModel, QXTodoChunksModel>(todo_, "todo_note", true,
                                                                keptTodo) &&
               recycleNotesGone<QXTimelineModel, QXTimelineChunksModel>(timeline_, "timeline_note",
                                                                        false, keptTimeline) &&
               backupReplacedNotes<QXCommonModel>(list(Common)) &&
               backupReplacedNotes<QXTodoModel>(list(Todo)) &&
               backupReplacedNotes<QXTimelineModel>(list(Timeline)) &&
               storeKind<QXCommonModel>(list(Common), true, received[0], onBatch, keptCommon) &&
               storeKind<QXTodoModel>(list(Todo), true, received[1], onBatch, keptTodo) &&
               storeKind<QXTodoChunksModel>(
                   list(TodoItems), true, received[2], onBatch,
                   keptIdentities<QXTodoChunksModel>(acknowledgedAfter_)) &&
               storeKind<QXTimelineModel>(list(Timeline), false, received[3], onBatch,
                                          keptTimeline) &&
               storeKind<QXTimelineChunksModel>(
                   list(TimelineItems), false, received[4], onBatch,
                   keptIdentities<QXTimelineChunksModel>(acknowledgedAfter_)) &&
               advanceWatermarks(received) && sameUser(userId);
    });
}
