#include "screens/notes/QXTimelineTypingRecovery.h"

#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "platform/foundation/Log.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/QXTimelineItemSaver.h"
#include "screens/notes/QXTimelineRemindText.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTimelineRequestModel.h"

using Entry = QXTypingJournal::Entry;

QXTimelineTypingRecovery::Recovery QXTimelineTypingRecovery::recover() {
    Recovery recovery;
    // Kept for the next start when it could not be stored.
    if (QXTypingJournal::recover(QXTypingJournal::Editor::Timeline,
                                 [&](const Entry& entry) { return applyTo(entry, recovery); }))
        return {};
    return recovery;
}

bool QXTimelineTypingRecovery::applyTo(const Entry& entry, Recovery& recovery) {
    const QXTimelineItemSaver::Key key{entry.note_id, entry.chunk_id, entry.create_at};
    const auto item = QXTimelineItemSaver::stored(key);
    // An item whose note is gone is gone with it: its rows may outlive the note's.
    if (!item || !QXTimelineItemAdder::noteIsStored(item->note_id))
        return keepAsNewItem(entry, recovery);
    recovery = {item->note_id, item->chunk_id, item->create_at, {}};
    if (item->content() == entry.body) return true; // saved already
    // Still the text the editor started from: saved as the editor would have saved it. A text
    // that came since is kept, and the typing becomes a copy beside it (a base that differs
    // from the stored text makes the save keep both).
    const bool unchanged = QXTypingJournal::bodyDigest(item->content()) == entry.base_digest;
    const auto outcome = QXTimelineItemSaver::saveContent(
        QXTimelineItemSaver::keyOf(*item), entry.body, unchanged ? item->content() : entry.body);
    if (outcome == QXTimelineItemSaver::Outcome::Gone) return keepAsNewItem(entry, recovery);
    // Pictures put in before the end are in the local store only, as a save finds them.
    QXTimelineChunksModel saved;
    saved.setContent(entry.body);
    if (!saved.picture_array.empty()) RTEPictureStore::shared().uploadKeys(saved.picture_array, {});
    return true;
}

bool QXTimelineTypingRecovery::keepAsNewItem(const Entry& entry, Recovery& recovery) {
    // The item is gone (deleted here or on another device): its typing is never dropped.
    if (!QXGoneNoteKeeper::holdsAnything(entry.body)) return true;
    const auto anyRow = [](const std::string& column, const std::string& id) {
        return DBWhere(column + " = ?", {qx::Value(id)});
    };
    // Under its server id when its create answered since the journal named it.
    const std::string noteId = QXCurrentNoteId::of(entry.note_id);
    const auto note = QXNoteRows::liveNote<QXTimelineModel>(noteId);
    if (note) {
        // A new item of the note holds it, with the reminder the gone item had when its row is
        // still stored; the note's cover keeps a private note's text locked.
        auto kept = std::make_shared<QXTimelineChunksModel>();
        if (const auto gone =
                QXTimelineChunksModel::searchSingleWithWhere(anyRow("chunk_id", entry.chunk_id)))
            QXTimelineRemind::of(*gone).storeIn(*kept);
        kept->note_id = note->note_id;
        kept->team_id = note->team_id;
        kept->team_role = note->team_role;
        kept->setContent(entry.body);
        kept->create_at = kept->update_at = QXDate::nowMicrosecondsTimeInterval();
        // The create stores the row (pending, under a temporary id) before its request leaves.
        QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(kept, {});
        if (kept->chunk_id.empty()) return false;
        recovery = {kept->note_id, kept->chunk_id, kept->create_at, {}};
        qx::Log::write("qxnotes: the timeline journal names an item that is no longer stored; "
                       "its text is kept as a new item");
        if (!kept->picture_array.empty())
            RTEPictureStore::shared().uploadKeys(kept->picture_array, {});
        return true;
    }
    // The note is gone too: a new note holds the typing, private when the note was, or when
    // nothing tells (the row left with its privacy).
    QXGoneNoteKeeper::Gone gone;
    const auto row = QXTimelineModel::searchSingleWithWhere(anyRow("note_id", noteId));
    if (row) gone = {row->title, row->theme, row->privacy};
    if (entry.privacy == "on" || (entry.privacy.empty() && !row)) gone.privacy = "on";
    recovery.keptAsNewNote = QXGoneNoteKeeper::keep(entry.body, gone);
    if (recovery.keptAsNewNote.empty()) return false;
    qx::Log::write("qxnotes: the timeline journal names a note that is no longer stored; its "
                   "text is kept as a new note");
    return true;
}
