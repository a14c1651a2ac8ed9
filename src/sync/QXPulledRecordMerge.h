#pragma once
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXChangeCount.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXItemOfGoneNote.h"
#include "sync/QXNoteBase.h"
#include "sync/QXOutbox.h"
#include "sync/QXOwedFields.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteBackup.h"

#include <memory>
#include <type_traits>

// How one record of a watermark pull meets the local table. Runs inside the pull's transaction,
// so the look at the local row and the write cannot be split by an edit made meanwhile.
//
// The kind's traits K give: Record, Item (the note kind's item class; void for common notes and
// for the item kinds), kIsItem, kNoteType (the type of the note, for items the type of their
// note), Note (item kinds: their note's class), byKey(const Record&).
//
// A local row is pending while it holds work the server has not acknowledged: created
// (isLocal), changed (isUpdate) or marked deleted (delete_at). A pending row is never replaced:
// - a pulled live record leaves it as it is (the next push sends it; the server keeps the last
//   acknowledged write), but for the copy's lock and pin where this device owes none
//   (QXTakeUnowedFields: the row's body request carries neither), except a note pending for
//   an owed lock alone (it takes the copy with its own lock, still owed) or for its pin alone (it
//   takes the copy with its own pin, still pending), a note whose change the server refused for
//   good (it takes a copy stamped after the row's; the refused version is kept as a backup record),
//   and an item, which meets the server's newer copy by what each side changed
//   (QXItemConflictCopy): where one side changed the writing, the row keeps its change in one item
//   with the other's and starts from the copy; where both did, it is left for its update to tell
//   whose the copy is, or (fetched after the server refused that update as stale, or refused for
//   good) it takes the server's copy and the local version is kept as a new item beside it;
// - a clean common note whose body a pulled one replaces is kept as a backup record
//   (QXReplacedNoteBackup);
// - a pulled deletion of a note moves the note with its items into the recycle bin, pending or
//   not: the device that deleted it may have held an older copy, and this device's text (its
//   unpushed edits too) stays restorable;
// - a live copy stamped before a write of this device the server acknowledged since (the reply
//   was read before the write, merged after its acknowledgment) leaves the row as it is
//   (QXAcknowledgedStamps);
// - a pulled deletion of a pending item keeps it as an item to create while its note is here,
//   and otherwise retires it into its note's recycle record (never a create of a missing note),
//   unless the deleted copy holds the item's pending writing (the change reached the server
//   unheard, and the deleting device had seen it): then it goes;
// - a pulled deletion of an item whose note has a delete sent from here and not decided
//   (an open delete in QXOutbox) leaves the item as it is: the note's deletion, pulled before or
//   after it, puts the note into the recycle bin with every item, whatever order the parallel pulls
//   of notes and items are merged in;
// - a live copy of a note the user deleted here before the server knew it (an owed delete of
//   QXOutbox) is not stored: the note never shows again, and the next push deletes it
//   on the server; its pulled deletion settles the mark.
template <class K> class QXPulledRecordMerge {
public:
    using Record = typename K::Record;

    static bool isPending(const Record& row) {
        return row.isLocal || row.isUpdate || row.delete_at != 0;
    }

    // toSave: when given, a pulled live record to store joins it (the caller stores the list
    // with one bulk save, before it applies a deletion) instead of being saved at once.
    // copy: when given, takes the conflict copy an item's pending edit became (untouched when
    // none was made). refusedUpdate: the copy was fetched because the server refused the
    // row's update ("UpdateConflict"; QXItemConflictCopy::meet).
    static bool apply(Record& pulled, typename Record::Records* toSave = nullptr,
                      std::shared_ptr<Record>* copy = nullptr, bool refusedUpdate = false) {
        auto local = Record::searchSingleWithWhere(K::byKey(pulled));
        if constexpr (!K::kIsItem) {
            // The user deleted the note here before the server knew it (an owed delete): a
            // live copy is not stored (the next push deletes it there); a deletion settles it.
            if (!local && QXOutbox::isDeleteOwed(QXOutbox::kNote, K::kNoteType, pulled.note_id)) {
                if (pulled.delete_at != 0)
                    QXOutbox::deleteSettled(QXOutbox::kNote, K::kNoteType, pulled.note_id);
                return true;
            }
        }
        if (pulled.delete_at != 0) return local ? applyDeletion(*local, pulled) : true;
        // Older than what this device wrote since (its delete too, the row gone): no news,
        // whatever state the row is in.
        if (QXAcknowledgedStamps<Record>::supersedes(pulled)) return true;
        bool owedAlone = false;
        if (local && isPending(*local)) {
            if constexpr (!K::kIsItem) {
                // Pending for owed fields alone (a lock, a pin): the copy is taken with this
                // device's, which stay owed (their answers may come after a reply that holds them
                // already, and nothing else of the row would bring the copy again).
                owedAlone = QXOutbox::pendingForOwedAlone(K::kNoteType, local->note_id,
                                                          local->change_count);
                // A change the server refused for good stays only until another device changes
                // the note: a copy stamped after the version the row was made from is taken,
                // and the refused version kept as a backup.
                const bool refusedAndChanged = QXChangeCount::isRefused(*local) &&
                                               !local->isLocal && local->delete_at == 0 &&
                                               pulled.update_at > local->update_at;
                if (!owedAlone && !refusedAndChanged)
                    return QXTakeUnowedFields(*local, pulled, K::kNoteType);
                if (owedAlone) {
                    // Still pending, it starts from the copy.
                    pulled.base_body = QXNoteBase::digest(pulled);
                    QXKeepOwedFields(pulled, *local, K::kNoteType);
                }
            } else {
                using Meeting = QXItemConflictCopy::Meeting;
                switch (QXItemConflictCopy::meet(*local, pulled, refusedUpdate)) {
                case Meeting::StartFrom:
                    return QXItemConflictCopy::startFrom(*local, pulled);
                case Meeting::Leave:
                    return QXItemConflictCopy::leave(*local, pulled);
                case Meeting::Copy:
                    break;
                }
                auto kept = QXItemConflictCopy::keep(*local);
                if (!kept) return false;
                if (copy) *copy = std::move(kept);
            }
        }
        if (local && !QXReplacedNoteBackup::keep(*local, pulled)) return false;
        if (local) QXChangeCount::carry(pulled, *local);
        pulled.isLocal = 0;
        pulled.isUpdate = owedAlone ? 1 : 0;
        pulled.setRowid(0);
        if (!toSave) return pulled.saveToDB();
        toSave->push_back(std::static_pointer_cast<Record>(pulled.shared_from_this()));
        return true;
    }

private:
    static bool applyDeletion(Record& local, [[maybe_unused]] const Record& deleted) {
        if constexpr (K::kIsItem) {
            // The note's own deletion takes it into its recycle record (pulls of notes and
            // of items are merged in either order).
            if (QXOutbox::isDeleteOpen(QXOutbox::kNote, K::kNoteType, local.note_id)) return true;
            // A pending change the deleting device had seen (the server's last copy holds this
            // writing: the change reached it, its answer unheard here) goes with the item; only
            // one it lacked comes back, as a new item.
            if (!isPending(local) || local.delete_at != 0 ||
                (!local.isLocal && QXItemConflictCopy::sameWriting(local, deleted)))
                return Record::deleteWithWhere(K::byKey(local)) &&
                       QXOutbox::deleteSettled(QXOutbox::kItem, K::kNoteType, local.chunk_id);
            return QXItemOfGoneNote<typename K::Note, Record>::keep(local, K::kNoteType);
        } else {
            // Into the recycle bin whatever its state: another device may have deleted it from
            // an older copy, and what this device holds (its edits, acknowledged or not) stays
            // restorable here.
            return QXRecordStore::moveToRecycleBin<Record, typename K::Item>(local, K::kNoteType);
        }
    }
};
