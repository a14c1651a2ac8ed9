#pragma once
#include "SimHolding.h"
#include "SimModel.h"

#include <string>
#include <vector>

namespace qx::sim {

// The end state of a run against what the user did, after the faults ended and each client
// refreshed twice. Each problem is one line starting with its cause:
//
// - "diverged": a client's live records (notes: kind, title, content, lock; items: note,
//   text, done flag; folders: parent, name; folder links) differ from the server's. Allowed:
//   records a client keeps refused for good (in words), with the items and links that wait for
//   such a note.
// - "pending": a row or outbox entry still waits for the server (refused ones aside).
// - "lost": a text the user wrote and never knowingly replaced is in no live record, recycle
//   bin, backup record or refused row.
// - "text": the last title, content or item text the user wrote is not what the live record
//   holds. Allowed: where another device wrote the same note's title or content (or the same
//   item's text or done flag) without either device having seen the other's write, any text the
//   user gave that record (the other in a backup); where the note went through a bin after the
//   write or concurrently with it (unless one device made every change of the note), where its
//   item was deleted, or a folder's delete may have taken it, nothing is asked of the live text.
//   A lock, a pin or a move elsewhere is no rival. A
//   text refused for good gives way to the server's once another device changed the note (or
//   this device's lock, pin or unheard save moved its stamp on): it is then in a backup.
// - "gone": a note whose last action was no delete is not live. Allowed: a folder's delete
//   that may have taken it (see "swept" below); a note kept refused on a client.
// - "deleted-live": a note, item or folder deleted (or a folder disbanded) with the delete
//   taken is live. Allowed for an item: another device changed it without having seen the
//   delete, or its note went through a bin since; or the item went on as two copies (two
//   devices wrote it without seeing each other's write) and the live one holds the other
//   copy's text, not the one the delete took.
// - "restored-gone" is "gone" for a restored note.
// - "duplicate": two live notes or folders of one key, or an item live twice in one note.
//   Allowed for notes of a note restored (each device restores from its own bin), for an item
//   whose text two devices wrote without either seeing the other's write (a conflict copy).
// - "privacy", "pin": the lock (pin) the user set last is not the note's. Allowed: a note
//   through a bin since, unless one device made every change of it; two copies where one holds
//   it.
// - "refused-hides": a client keeps a record refused for good and does not show (outside its
//   refused records) the last text another device wrote to it since. Allowed: the record was
//   deleted since, or this client deleted the note and restored it before its refused write
//   (the restore is a new note; the other device wrote the old one).
// - "done": an item checked last, still holding that text, has another done flag.
// - "folder": a note's folder is not the one of its last move. Allowed: the move's answer was
//   not heard and the other device moved the note too (a move carries no stamp); the folder
//   deleted or disbanded; the note through a bin (unless one device made every change of it);
//   the last move refused in words.
// - "folder-gone", "folder-name", "folder-parent": a folder the user made and never deleted
//   or disbanded (nor its parent deleted) is not live, has a name the user never gave it, or
//   another parent. Allowed: top level for a folder whose parent was deleted or disbanded.
//
// A folder's delete takes the notes that were in it or in its sub-folders when the user
// deleted it ("swept"): those of the last move the deleting device had seen, of its last move
// heard before the delete, any later or unheard move before it, a move on the other device that had
// not seen the delete, and any note that went through a bin (a restore puts it back into its
// folder).
std::vector<std::string>
checkInvariants(const SimModel& model, const SimHolding& server,
                const std::vector<std::pair<std::string, SimClientState>>& clients);

} // namespace qx::sim
