#include "screens/notes/QXCommonTypingRecovery.h"

#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "platform/foundation/Log.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "sync/QXNoteRows.h"
#include "sync/QXReplacedNoteIds.h"

using Entry = QXTypingJournal::Entry;

QXCommonTypingRecovery::Recovery
QXCommonTypingRecovery::recover(QXCommonRequestModel::NoteBlock keptNoteCreated) {
    if (QXTypingJournal::path().empty()) return {};
    Recovery recovery;
    const auto kept =
        QXTypingJournal::recover(QXTypingJournal::Editor::Common, [&](const Entry& entry) {
            auto note = QXCommonModel::searchSingleWithWhere(QXNoteRows::byNoteId(entry.note_id));
            // A note typed into under its temporary id may have been created on the server
            // since.
            if (const std::string replaced =
                    note ? std::string() : QXReplacedNoteIds::onDisk(entry.note_id);
                !replaced.empty()) {
                note = QXCommonModel::searchSingleWithWhere(QXNoteRows::byNoteId(replaced));
            }
            return applyTo(entry, note ? *note : QXCommonModel(), recovery, keptNoteCreated);
        });
    // Kept for the next start, with the replacement of the id it names; else no entry is left
    // that could name a temporary id of an earlier run: the replaced ids leave the disk.
    QXReplacedNoteIds::journalOnDisk(kept ? kept->note_id : std::string());
    return kept ? Recovery{} : recovery;
}

bool QXCommonTypingRecovery::applyTo(const Entry& entry, const QXCommonModel& note,
                                     Recovery& recovery,
                                     QXCommonRequestModel::NoteBlock keptNoteCreated) {
    if (note.note_id.empty() || note.delete_at != 0) {
        // The note is gone (deleted on another device and pulled, or deleted here): the
        // typing becomes a new note.
        if (!QXGoneNoteKeeper::holdsAnything(entry.body)) return true;
        const auto known =
            QXGoneNoteKeeper::lookUp(note.note_id.empty() ? entry.note_id : note.note_id);
        QXGoneNoteKeeper::Gone gone = known.value_or(QXGoneNoteKeeper::Gone{});
        // The row of a note deleted elsewhere is gone with its privacy: the journal tells it.
        // A journal that cannot tell (an earlier build's, with no row left) keeps the typing
        // locked rather than show a private note's text.
        if (entry.privacy == "on" || (entry.privacy.empty() && !known)) gone.privacy = "on";
        recovery.keptAsNewNote =
            QXGoneNoteKeeper::keep(entry.body, gone, std::move(keptNoteCreated));
        if (recovery.keptAsNewNote.empty()) return false;
        qx::Log::write("qxnotes: the journal names a note that is no longer stored; its text is "
                       "kept as a new note");
        return true;
    }
    if (note.content() == entry.body) return true; // saved already
    if (QXTypingJournal::bodyDigest(note.content()) == entry.base_digest) {
        // The note is as the editor started from: the typing is saved as the editor would
        // have saved it (backup record, then the update).
        const auto outcome = QXCommonNoteSaver::save(note.note_id, entry.body);
        if (outcome == QXCommonNoteSaver::Outcome::Failed) return false;
        if (outcome == QXCommonNoteSaver::Outcome::Saved) {
            recovery.applied = note.note_id;
            // Pictures put in before the end are in the local store only, as a save finds
            // them: they go up now.
            QXCommonModel saved;
            saved.setContent(entry.body);
            if (!saved.picture_array.empty())
                RTEPictureStore::shared().uploadKeys(saved.picture_array, {});
        }
        return true;
    }
    // The note changed after the journal was written (pulled, restored): its stored body
    // stays, and the typing is one of its backup records, to be restored from its history.
    QXCommonModel kept = note;
    kept.setContent(entry.body);
    return QXCommonRecordModel::storeBackup(kept.kv_JSONObject(),
                                            QXDate::nowMicrosecondsTimeInterval());
}
