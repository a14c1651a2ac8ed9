#pragma once
#include "sync/QXOutboxSender.h"

#include <functional>
#include <string>

// How a folder the server has leaves at the user's word: its delete (the server deletes its
// sub-folders with it) or its disband (its notes stay, in no folder; a top-level folder's
// sub-folders become top-level folders). Either is stored at once and owed in the outbox
// (QXOutbox::deleteOwed, QXOutbox::disbandOwed) until the server holds the folder gone, and
// leaves through the folder's lane even behind a request that went unanswered (it is safe
// whatever the server took). Its answer:
// - taken, or "FolderNotFound" (an earlier send was taken unheard, or another device deleted
//   the folder): settled, told nothing; the folder counts as acknowledged (QXFolderRows), so a
//   tree read before this answer does not list it again;
// - refused in words: sent again it would only be refused again. The change ends, the refusal
//   is shown once, and the next pull of the tree brings the folder back;
// - anything else (no answer, a busy server, an HTTP error): owed still, sent before the next
//   folder push.
class QXFolderEnds {
public:
    enum class End { Delete, Disband };
    using Done = std::function<void(bool settled)>;

    // The disband of the stored folder `folderId` (one the server has), in one transaction: the
    // folder leaves as QXFolderRows::removeLocally says and its disband is owed. False when
    // nothing was stored (the folder is gone here).
    static bool storeDisband(const std::string& folderId);
    // Sends the owed end of the folder through its lane.
    static void send(End end, const std::string& folderId);
    // Before a folder push: every owed delete and disband is sent on its lane, unless something
    // of the folder is on its way (that request's turn sends it). `done`: YES when nothing is
    // left owed.
    static void settle(Done done);
    // The owed end with the folder's turn (which it ends); `done` hears whether it settled.
    static void sendOwed(End end, const QXOutboxSender::Turn& turn, const std::string& folderId,
                         Done done);
    // The same on a lane free now (a settle, a create's answer); NO when it is not.
    static void sendOwedNow(End end, const std::string& folderId, Done done);
};
