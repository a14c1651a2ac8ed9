#include "screens/todo/QXTodoLoader.h"

#include "model/QXFolderNoteModel.h"
#include "model/QXProjectConfigTools.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteRows.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
using NotePtr = QXTodoLoader::NotePtr;
using RowPtr = QXTodoLoader::RowPtr;

constexpr const char* kQueueLabel = "search.todo.queue";
// Open items first (pinned by pin time, then by sort), then done and given-up ones in the same
// order. "is" compares NULL like a value, so a missing flag counts as open. Items of equal
// sort (a conflict copy shares its original's, with its create time + 1 µs) are listed by
// create time, so a copy stands right after its original.
constexpr const char* kFinished = "(c.done is 'on' or c.closed is 'on')";
constexpr const char* kOpen = "c.done is not 'on' and c.closed is not 'on'";
constexpr const char* kRowOrder =
    "c.top_at desc, c.sort desc, c.done_at desc, c.create_at asc, c.chunk_id asc";

std::int64_t micros(const QDateTime& time) {
    return time.toMSecsSinceEpoch() * 1000;
}

// The privacy test of a smart list, on the note joined as "n": exactly "off", or unlocked in
// this run. A missing note fails the join itself.
std::string privacyClause(const std::vector<std::string>& unlocked,
                          std::vector<qx::Value>& arguments) {
    std::string clause = "(n.privacy = 'off'";
    if (!unlocked.empty()) {
        clause += " or n.note_id in (";
        for (std::size_t i = 0; i < unlocked.size(); ++i) {
            clause += i ? ",?" : "?";
            arguments.emplace_back(unlocked[i]);
        }
        clause += ")";
    }
    return clause + ")";
}

// What a smart list selects beyond the privacy test, and the values it binds.
std::string smartListClause(const std::string& listId, const QXTodoDayWindow& today,
                            std::vector<qx::Value>& arguments) {
    const std::string open = kOpen;
    const std::string finished = kFinished;
    if (listId == QXTodoSmartList::kToday) {
        arguments.emplace_back(today.dayText);
        arguments.emplace_back(static_cast<long long>(today.startMicros));
        arguments.emplace_back(static_cast<long long>(today.endMicros));
        return "((" + open + " and date(c.constant_at) = ?) or (" + finished +
               " and c.done_at >= ? and c.done_at < ?))";
    }
    if (listId == QXTodoSmartList::kFuture || listId == QXTodoSmartList::kExpired) {
        arguments.emplace_back(today.dayText);
        const char* compare = listId == QXTodoSmartList::kFuture ? " > ?" : " < ?";
        return "(" + open + " and date(c.constant_at)" + compare + ")";
    }
    if (listId == QXTodoSmartList::kDone) return finished;
    return {};
}

} // namespace

// ---- smart lists ---------------------------------------------------------------------------

bool QXTodoSmartList::isSmartListId(const std::string& noteId) {
    return noteId == kToday || noteId == kFuture || noteId == kExpired || noteId == kDone;
}

std::string QXTodoSmartList::titleOf(const std::string& listId) {
    if (listId == kToday) return "今日待办";
    if (listId == kFuture) return "未来待办";
    if (listId == kExpired) return "已过期";
    if (listId == kDone) return "已完成";
    return {};
}

std::shared_ptr<QXTodoModel> QXTodoSmartList::placeholder(const std::string& listId) {
    if (!isSmartListId(listId)) return nullptr;
    auto note = std::make_shared<QXTodoModel>();
    note->note_id = listId;
    note->title = titleOf(listId);
    return note;
}

QXTodoDayWindow QXTodoDayWindow::containing(qx::Date now) {
    const auto ms = static_cast<qint64>(std::floor(now.timeIntervalSince1970() * 1000.0));
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
    QXTodoDayWindow window;
    // startOfDay finds the first local moment of the day, also when midnight is skipped.
    window.startMicros = micros(day.startOfDay(Qt::LocalTime));
    window.endMicros = micros(day.addDays(1).startOfDay(Qt::LocalTime));
    window.dayText = day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    return window;
}

// ---- loads ---------------------------------------------------------------------------------

struct QXTodoLoader::State {
    std::atomic<std::uint64_t> notesLoad{0};
    std::atomic<std::uint64_t> itemsLoad{0};
};

QXTodoLoader::QXTodoLoader() : state_(std::make_shared<State>()) {}

QXTodoLoader::~QXTodoLoader() = default;

void QXTodoLoader::cancelAll() {
    ++state_->notesLoad;
    ++state_->itemsLoad;
}

void QXTodoLoader::loadNotes(FolderPtr folder, NotesBlock done) {
    const std::uint64_t load = ++state_->notesLoad;
    std::weak_ptr<State> weak = state_;
    // The filter is read on the calling thread: the screen may replace or rename it meanwhile.
    std::shared_ptr<const QXFolderModel> filter =
        folder ? std::make_shared<QXFolderModel>(*folder) : nullptr;
    auto queue = qx::dispatch::Queue::concurrent(kQueueLabel);
    queue->async([weak, load, filter, done = std::move(done)] {
        auto notes = notesOfFolder(filter.get());
        qx::dispatch::Queue::main()->async([weak, load, done, notes = std::move(notes)]() mutable {
            auto state = weak.lock();
            if (!state || state->notesLoad.load() != load) return;
            followRekeys(notes);
            if (done) done(notes);
        });
    });
}

void QXTodoLoader::loadItems(const std::string& noteIdOrListId, ItemsBlock done) {
    const std::uint64_t load = ++state_->itemsLoad;
    std::weak_ptr<State> weak = state_;
    // What the query depends on beyond the database is read now, on the calling thread: the
    // run's unlock list and the local day. A note unlocked under its temporary id is unlocked
    // under the server id its create gave it too.
    std::vector<std::string> unlocked = QXProjectConfigTools::configTools()->unlockArray;
    for (std::size_t i = 0, n = unlocked.size(); i < n; ++i)
        if (std::string current = QXCurrentNoteId::of(unlocked[i]); current != unlocked[i])
            unlocked.push_back(std::move(current));
    const QXTodoDayWindow today = QXTodoDayWindow::containing(qx::Date::now());
    auto queue = qx::dispatch::Queue::concurrent(kQueueLabel);
    queue->async([weak, load, id = noteIdOrListId, unlocked, today, done = std::move(done)] {
        // A note re-keyed since the load was asked for is read under its server id.
        auto items = QXTodoSmartList::isSmartListId(id) ? itemsOfSmartList(id, today, unlocked)
                                                        : itemsOfNote(QXCurrentNoteId::of(id));
        qx::dispatch::Queue::main()->async([weak, load, done, items = std::move(items)] {
            auto state = weak.lock();
            if (!state || state->itemsLoad.load() != load) return;
            if (done) done(items);
        });
    });
}

// ---- queries -------------------------------------------------------------------------------

std::vector<NotePtr> QXTodoLoader::notesOfFolder(const QXFolderModel* folder) {
    const char* order = "top_at desc, update_at desc, create_at desc";
    const bool filtered =
        folder && (!folder->parent_folder_id.empty() || !folder->folder_id.empty());
    if (!filtered) return QXTodoModel::searchWithWhere("delete_at = 0", order);
    // A sub-folder lists its own notes; a top folder its own and its sub-folders'. A note
    // moved to the recycle bin is not listed.
    std::vector<qx::Value> arguments;
    std::string linked;
    if (!folder->parent_folder_id.empty()) {
        linked = "l.parent_folder_id = ? and l.folder_id = ?";
        arguments = {qx::Value(folder->parent_folder_id), qx::Value(folder->folder_id)};
    } else {
        linked = "(l.parent_folder_id = ? or l.folder_id = ?)";
        arguments = {qx::Value(folder->folder_id), qx::Value(folder->folder_id)};
    }
    const std::string sql = "select n.* from @t n join " + QXFolderNoteModel::getTableName() +
                            " l on l.note_id = n.note_id where " + linked +
                            " and n.delete_at = 0 order by n.top_at desc, n.update_at desc, "
                            "n.create_at desc";
    return QXTodoModel::searchWithSQL(sql, arguments);
}

std::vector<RowPtr> QXTodoLoader::itemsOfNote(const std::string& noteId) {
    const std::string sql = "select " + QXTodoChunkRow::columns("c") +
                            " from @t c where c.delete_at = 0 and c.note_id = ? order by " +
                            kFinished + ", " + kRowOrder;
    return QXTodoChunkRow::select(sql, {qx::Value(noteId)});
}

std::vector<RowPtr> QXTodoLoader::itemsOfSmartList(const std::string& listId,
                                                   const QXTodoDayWindow& today,
                                                   const std::vector<std::string>& unlocked) {
    std::vector<qx::Value> arguments;
    const std::string selected = smartListClause(listId, today, arguments);
    if (selected.empty()) return {};
    const std::string privacy = privacyClause(unlocked, arguments);
    const std::string sql = "select " + QXTodoChunkRow::columns("c") + " from @t c join " +
                            QXTodoModel::getTableName() +
                            " n on n.note_id = c.note_id where c.delete_at = 0 and " + selected +
                            " and " + privacy + " order by " + kFinished + ", " + kRowOrder;
    return QXTodoChunkRow::select(sql, arguments);
}

// ---- helpers -------------------------------------------------------------------------------

std::string QXTodoLoader::displayTitle(const QXTodoModel& note) {
    return note.title.empty() ? std::string("未命名") : note.title;
}

void QXTodoLoader::followRekeys(std::vector<NotePtr>& notes) {
    // Only a note still waiting for its create when it was read can have been re-keyed since
    // (its answer announced before this list reached the main queue): it is listed as stored
    // now, once.
    for (auto it = notes.begin(); it != notes.end();) {
        const std::string current =
            (*it)->isLocal ? QXCurrentNoteId::of((*it)->note_id) : (*it)->note_id;
        if (current == (*it)->note_id) {
            ++it;
            continue;
        }
        const bool listedTwice = std::any_of(
            notes.begin(), notes.end(), [&](const NotePtr& n) { return n->note_id == current; });
        NotePtr stored = listedTwice ? nullptr : QXNoteRows::liveNote<QXTodoModel>(current);
        if (!stored) {
            it = notes.erase(it);
            continue;
        }
        *it++ = std::move(stored);
    }
}

NotePtr QXTodoLoader::reselectNote(const std::vector<NotePtr>& notes, const std::string& noteId) {
    auto found = std::find_if(notes.begin(), notes.end(),
                              [&](const NotePtr& note) { return note && note->note_id == noteId; });
    if (!noteId.empty() && found != notes.end()) return *found;
    return notes.empty() ? nullptr : notes.front();
}

RowPtr QXTodoLoader::reselectItem(const std::vector<RowPtr>& items, const std::string& chunkId) {
    auto found = std::find_if(items.begin(), items.end(), [&](const RowPtr& item) {
        return item && item->chunk_id == chunkId;
    });
    if (!chunkId.empty() && found != items.end()) return *found;
    return items.empty() ? nullptr : items.front();
}
