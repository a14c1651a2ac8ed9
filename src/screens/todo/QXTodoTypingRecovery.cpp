#include "screens/todo/QXTodoTypingRecovery.h"

#include "model/QXDate.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/foundation/Log.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/todo/QXTodoCompletion.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTodoRequestModel.h"

using Entry = QXTypingJournal::Entry;
using ItemPtr = std::shared_ptr<QXTodoChunksModel>;

namespace {

std::shared_ptr<QXTodoModel> liveNote(const std::string& noteId) {
    return QXNoteRows::liveNote<QXTodoModel>(noteId);
}

// The journaled item as stored now: under its note's current id, else by its id alone (its
// note was re-keyed in a run that ended), else by its create time (its own create answered
// since and gave it the server's id).
ItemPtr storedItem(const Entry& entry) {
    const std::string noteId = QXCurrentNoteId::of(entry.note_id);
    if (auto item = QXTodoChunksModel::searchSingleWithWhere(
            QXNoteRows::liveByItemKey(noteId, entry.chunk_id)))
        return item;
    if (auto item = QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ? and delete_at = 0", {qx::Value(entry.chunk_id)})))
        return item;
    if (entry.create_at == 0) return nullptr;
    const auto found = QXTodoChunksModel::searchWithWhere(
        DBWhere("create_at = ? and delete_at = 0", {qx::Value(entry.create_at)}));
    return found.size() == 1 ? found.front() : nullptr;
}

} // namespace

QXTodoTypingRecovery::Recovery QXTodoTypingRecovery::recover() {
    Recovery recovery;
    // Kept for the next start when it could not be stored.
    if (QXTypingJournal::recover(QXTypingJournal::Editor::Todo,
                                 [&](const Entry& entry) { return applyTo(entry, recovery); }))
        return {};
    return recovery;
}

bool QXTodoTypingRecovery::applyTo(const Entry& entry, Recovery& recovery) {
    const ItemPtr item = storedItem(entry);
    // An item whose note is gone is gone with it: its rows may outlive the note's.
    if (!item || !liveNote(item->note_id)) return keepAsNewItem(entry, recovery);
    recovery = {item->note_id, item->chunk_id, {}};
    if (item->content() == entry.body) return true; // saved already
    if (QXTypingJournal::bodyDigest(item->content()) == entry.base_digest) {
        // Still the text the editor started from: saved as the editor would have saved it.
        item->setContent(entry.body);
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, {});
        return true;
    }
    // The row took another text since (a pull): it stays, and the typing is a copy beside it.
    auto copy = QXItemConflictCopy::copyOf(*item);
    copy->setContent(entry.body);
    // The create stores the row (pending, under a temporary id) before its request leaves.
    QXTodoRequestModel::loadTodoChunkCreateChunkModel(copy, {});
    return !copy->chunk_id.empty();
}

bool QXTodoTypingRecovery::keepAsNewItem(const Entry& entry, Recovery& recovery) {
    // The item is gone (deleted here or on another device): its typing is never dropped.
    if (!QXGoneNoteKeeper::holdsAnything(entry.body)) return true;
    const std::string noteId = QXCurrentNoteId::of(entry.note_id);
    if (const auto note = liveNote(noteId)) {
        // A new item at the end of the note holds it; the note's cover keeps a private note's
        // text locked.
        auto kept = std::make_shared<QXTodoChunksModel>();
        kept->note_id = note->note_id;
        kept->team_id = note->team_id;
        kept->team_role = note->team_role;
        kept->setContent(entry.body);
        const ItemPtr last = QXTodoChunksModel::searchSingleWithWhere(
            QXNoteRows::byNoteId(note->note_id), "sort desc");
        kept->sort = last ? last->sort + 1 : 1;
        kept->create_at = kept->update_at = QXDate::nowMicrosecondsTimeInterval();
        QXTodoCompletion::prepareNewItem(*kept);
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(kept, {});
        if (kept->chunk_id.empty()) return false;
        recovery = {kept->note_id, kept->chunk_id, {}};
        qx::Log::write("qxnotes: the to-do journal names an item that is no longer stored; its "
                       "text is kept as a new item");
        return true;
    }
    // The note is gone too: a new note holds the typing, private when the note was, or when
    // nothing tells (the row left with its privacy).
    QXGoneNoteKeeper::Gone gone;
    const auto row = QXTodoModel::searchSingleWithWhere(QXNoteRows::byNoteId(noteId));
    if (row) gone = {row->title, row->theme, row->privacy};
    if (entry.privacy == "on" || (entry.privacy.empty() && !row)) gone.privacy = "on";
    recovery.keptAsNewNote = QXGoneNoteKeeper::keep(entry.body, gone);
    if (recovery.keptAsNewNote.empty()) return false;
    qx::Log::write("qxnotes: the to-do journal names a note that is no longer stored; its text "
                   "is kept as a new note");
    return true;
}
