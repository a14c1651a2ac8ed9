#pragma once
#include "model/QXFolderModel.h"
#include "sync/QXRecordRequest.h"

#include <functional>
#include <memory>
#include <string>

// How the answer to a folder's create is taken in, and the folder work the outbox (QXOutbox)
// holds: creates whose answer was never heard, deletes owed for folders deleted here while
// their create was out.
//
// A create sends the folder's temporary id as "local_id"; the server answers a repeat (an
// earlier create reached it unheard, or a rename of the still-local folder sent the create
// again) with the first reply and the folder as it holds it now. The answer is taken in
// against the row stored now, never the copy that was sent:
// - the row is there: it takes the server's id (its links and sub-folders follow); a name or
//   icon the server does not hold yet (a rename made since) stays pending and is sent at once;
// - the row is gone (the user deleted the folder while its create was out): nothing is stored,
//   the server's folder is owed a delete, which goes at once and with every folder push until
//   the server holds it deleted; the folder pull never lists it meanwhile;
// - the server holds the folder deleted (another device deleted it): it leaves here too, its
//   notes out of any folder.
class QXFolderCreateAnswer {
public:
    using FolderPtr = std::shared_ptr<QXFolderModel>;
    using FolderOnce = QXOnce<bool, const qx::Value&, FolderPtr>;
    using Done = std::function<void(bool ok)>;

    // Recorded before a create leaves; settled when its answer is taken in or refused.
    static bool leaving(const std::string& localId);
    static bool settled(const std::string& localId);

    // A reply to the create of the folder made under `localId` (`folder`: the caller's copy,
    // which takes the stored outcome). Completes `once`.
    static void takeIn(const std::string& localId, const qx::Value& reply, FolderOnce once,
                       FolderPtr folder);
    // Whether the reply is a create's answer holding the folder deleted or disbanded there.
    static bool deletedThere(const qx::Value& reply);

    // Before a folder push: every owed delete and disband is sent (QXFolderEnds), and every
    // open create whose folder is gone here is sent again by its temporary id (with no name: a
    // server that never got it refuses it and makes nothing) to learn the server's id, which
    // is then deleted. Completes once, YES when nothing is left owed.
    static void settleOwed(Done done);
};
