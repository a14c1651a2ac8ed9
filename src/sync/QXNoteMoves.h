#pragma once
#include "model/QXFolderNoteModel.h"
#include "sync/QXOutbox.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// A note's move into a folder, and what this device owes for it (the outbox's move entries).
// The move request carries no stamp, so a pending move is not simply sent: a move whose answer
// was not heard (lost, an HTTP error, a refusal other than "NoteNotFound"), or one that waited
// (for its folder's create, or offline), may meet a move another device made since this device
// last knew the note, and sending it would undo that move. What the server holds decides:
// before the folder sync sends pending moves, it reads the server's folder of each such note
// and compares it with what this device knew there (the origin) and sent.
class QXNoteMoves {
public:
    // Stores the user's move (pending) and, in the same transaction, its outbox entry: the
    // origin when the server has the note (`serverHasNote`), the folder sent when the request
    // `leaves`. False when nothing could be stored (the request must not leave then).
    // `made`: the move's count in the entry (QXOutbox::Move::made), which its request carries.
    static bool store(QXFolderNoteModel& link, bool serverHasNote, bool leaves,
                      std::int64_t* made = nullptr);
    // The server's answer to the move counted `made` (`held`: its link of the note) is stored
    // clean, with the entry settled, only while the stored link is pending and the entry's
    // count is still that one: a newer move, or the server's link taken in since, stays. True
    // when stored.
    static bool takeAnswer(QXFolderNoteModel& held, std::int64_t made);
    // The server has no such note ("NoteNotFound"): the link goes with its entry.
    static bool noteGone(const std::string& family, const std::string& noteId);
    // The folder of the pending move `link` is gone (the server answered "FolderNotFound", or
    // it went here): that move goes with its entry, and the note is in no folder. A newer move
    // of the note stays. False only when nothing could be stored.
    static bool folderGone(const QXFolderNoteModel& link);

    // Before the folder sync sends the pending moves: entries whose link is no longer pending
    // are settled; when a move is open, the server's tree is read (not stored: the pull after
    // the pushes does that) and each pending link meets the server's folder of its note
    // (verdict). Completes once, on the main queue or at once: NO when the
    // tree could not be read (nothing may be sent then; everything stays pending).
    static void checkBeforeSending(std::function<void(bool ok)> done);

    enum class Verdict {
        Held,  // the server holds the pending folder: the link is clean, the entry goes
        Send,  // this device's move is the last word there: it is sent
        Yield, // another device moved the note since: the pending link and the entry go
    };
    // The server's folder decides: the pending one is held; the origin or a folder this device
    // sent means nothing came after what this device knew; anything else is a move made
    // elsewhere that this device never saw, and it stands. No folder, where the origin or a
    // folder this device sent is no longer on the server (`liveFolders`: the server's), is that
    // folder's delete taking the note out, not a move: this device's move is sent.
    static Verdict verdict(const QXOutbox::Move& move, const std::string& pendingFolderId,
                           const std::string& serverFolderId,
                           const std::set<std::string>& liveFolders = {});
};
