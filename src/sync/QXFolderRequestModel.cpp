#include "sync/QXFolderRequestModel.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderCreateAnswer.h"
#include "sync/QXFolderEnds.h"
#include "sync/QXFolderRows.h"
#include "sync/QXNoteMoves.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXTemporaryId.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <vector>

namespace {

using FolderPtr = QXFolderRequestModel::FolderPtr;
using FolderOnce = QXOnce<bool, const qx::Value&, FolderPtr>;

// A disband of a folder whose create is still unanswered.
constexpr const char* kFolderNotSyncedMessage = "文件夹尚未同步完成，请稍后再试";

qx::Dictionary createBody(const QXFolderModel& folder) {
    qx::Dictionary body;
    QXRecordRequest::setText(body, "parent_folder_id", folder.parent_folder_id);
    QXRecordRequest::setText(body, "parent_folder_name", folder.parent_folder_name);
    QXRecordRequest::setText(body, "parent_folder_icon", folder.parent_folder_icon);
    QXRecordRequest::setInt(body, "parent_folder_create_at", folder.parent_folder_create_at);
    QXRecordRequest::setText(body, "folder_name", folder.folder_name);
    QXRecordRequest::setInt(body, "folder_create_at", folder.folder_create_at);
    QXRecordRequest::setText(body, "folder_icon", folder.folder_icon);
    return body;
}

bool isKnownNoteType(const std::string& type) {
    return type == "common_note" || type == "todo_note" || type == "timeline_note";
}

// The lane of the linked note (of a known type) in the outbox's sender.
std::string noteLane(const QXFolderNoteModel& link) {
    if (link.note_type == "common_note") return QXNoteKey<QXCommonModel>(link.note_id);
    if (link.note_type == "todo_note") return QXNoteKey<QXTodoModel>(link.note_id);
    return QXNoteKey<QXTimelineModel>(link.note_id);
}

void sendMove(const QXOutboxSender::Turn& turn, const QXFolderRequestModel::LinkPtr& link,
              const qx::Dictionary& body, std::int64_t made,
              const QXOnce<bool, const qx::Value&, QXFolderRequestModel::LinkPtr>& once);

// Whether the linked note exists only locally (its move must wait for its create).
bool noteIsLocal(const QXFolderNoteModel& link) {
    auto where = QXRecordStore::byNoteId(link.note_id);
    if (link.note_type == "common_note") {
        auto note = QXCommonModel::searchSingleWithWhere(where);
        return note && note->isLocal;
    }
    if (link.note_type == "todo_note") {
        auto note = QXTodoModel::searchSingleWithWhere(where);
        return note && note->isLocal;
    }
    auto note = QXTimelineModel::searchSingleWithWhere(where);
    return note && note->isLocal;
}

// The delete of a linked note, stored through its kind's requests inside the caller's
// transaction (a team note is left alone); what sends it joins `sends`.
bool storeLinkedNoteDelete(const QXFolderNoteModel& link, const std::string& folderId,
                           std::vector<std::function<void()>>& sends) {
    std::function<void()> send;
    bool ok = true;
    if (link.note_type == "common_note")
        ok = QXCommonRequestModel::storeFiledNoteDelete(link.note_id, folderId, send);
    else if (link.note_type == "todo_note")
        ok = QXTodoRequestModel::storeFiledNoteDelete(link.note_id, folderId, send);
    else if (link.note_type == "timeline_note")
        ok = QXTimelineRequestModel::storeFiledNoteDelete(link.note_id, folderId, send);
    if (send) sends.push_back(std::move(send));
    return ok;
}

// The deletes of the notes linked to a folder and its sub-folders, stored inside the caller's
// transaction; their sends join `sends`. Each names the folder when the server has it: a note
// another device moved out of it meanwhile is not deleted there (QXNoteRemoval::sendDelete).
bool storeLinkedNoteDeletes(const QXFolderModel& folder,
                            std::vector<std::function<void()>>& sends) {
    const std::string named = folder.isLocal ? std::string() : folder.folder_id;
    for (const auto& link :
         QXFolderNoteModel::searchWithWhere(QXFolderRows::linksUnder(folder.folder_id)))
        if (!storeLinkedNoteDelete(*link, named, sends)) return false;
    return true;
}

// A deleted folder goes with its sub-folders and every link into them, in one transaction (the
// notes' deletes are stored first: storeLinkedNoteDeletes).
bool removeFolderTree(const QXFolderModel& folder) {
    return QXRecordStore::inTransaction([&] {
        const std::string& id = folder.folder_id;
        return QXFolderModel::deleteWithWhere(QXFolderRows::byFolderId(id)) &&
               QXFolderModel::deleteWithWhere(DBWhere("parent_folder_id = ?", {qx::Value(id)})) &&
               QXFolderNoteModel::deleteWithWhere(QXFolderRows::linksUnder(id));
    });
}

// A sub-folder whose parent the server no longer has becomes a top-level folder, still to be
// created; the links of its notes follow.
bool moveToTopLevel(const std::string& folderId) {
    return QXRecordStore::inTransaction([&] {
        auto folder = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(folderId));
        if (!folder) return true;
        QXFolderRows::makeTopLevel(*folder);
        if (!folder->updateToDB()) return false;
        for (auto& link : QXFolderNoteModel::searchWithWhere(QXFolderRows::byFolderId(folderId))) {
            link->parent_folder_id.clear();
            if (!link->saveToDB()) return false;
        }
        return true;
    });
}

// A sub-folder whose parent has no server id yet: the server would not know the parent's
// temporary id, so the create waits for the parent's (the push sends it after the parent).
bool parentIsLocal(const QXFolderModel& folder) {
    if (folder.parent_folder_id.empty()) return false;
    auto parent =
        QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(folder.parent_folder_id));
    return parent && parent->isLocal;
}

} // namespace

bool QXFolderRequestModel::isRefusedFolder(const qx::Value& reply) {
    const std::string code = QXRecordRequest::code(reply);
    return code == "ChildFolderNotAllowed" || code == "TooMuchFolders";
}

void QXFolderRequestModel::loadFolderCreateFolderModel(FolderPtr folder,
                                                       FolderBlock completeBlock) {
    createFolder(std::move(folder), true, std::move(completeBlock));
}

namespace {

// The server no longer has the sub-folder's parent (another device deleted it, or this one
// did and never heard the answer) and made nothing. The user's folder becomes a top-level
// folder and is created as one at once, so it is on the server, and so on every device, after
// this one push; a row deleted here meanwhile has nothing left to make.
void takeInCreate(const std::string& localId, const qx::Value& reply, bool toastRefusal,
                  FolderOnce once, FolderPtr folder);

void createAtTopLevel(const std::string& localId, const qx::Value& reply, bool toastRefusal,
                      FolderOnce once, FolderPtr folder) {
    const bool moved = QXRecordStore::inTransaction(
        [&] { return QXFolderCreateAnswer::settled(localId) && moveToTopLevel(localId); });
    QXFolderRows::makeTopLevel(*folder);
    auto stored =
        moved ? QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(localId)) : nullptr;
    if (!stored) return once(false, reply, folder);
    QXFolderRequestModel::createFolder(
        stored, toastRefusal, [once, folder](bool ok, const qx::Value& answer, FolderPtr made) {
            if (made) *folder = *made;
            once(ok, answer, folder);
        });
}

} // namespace

void QXFolderRequestModel::createFolder(FolderPtr folder, bool toastRefusal,
                                        FolderBlock completeBlock) {
    FolderOnce once(std::move(completeBlock));
    if (!folder) return once(false, qx::Value(), folder);
    if (folder->folder_id.empty())
        folder->folder_id = QXTemporaryId::nextUnused<QXFolderModel>("folder_id");
    const std::string localId = folder->folder_id;
    folder->isLocal = 1;
    folder->isUpdate = 0;
    // The pending row, before anything can be lost in flight; the create is in the outbox
    // before it leaves.
    if (!QXChangeCount::storeNew(*folder, QXFolderRows::byFolderId(localId)))
        return once(false, qx::Value(), folder);
    if (parentIsLocal(*folder)) return once(false, qx::Value(), folder);
    qx::Dictionary body = createBody(*folder);
    body.set("local_id", localId);
    // Through the folder's lane: a create sent again (a rename of the still-local folder) waits
    // for the one on its way, whose answer takes the rename in.
    auto step = [folder, once, localId, toastRefusal, body](QXOutboxSender::Turn turn) {
        // A create of it answered while this one waited took the folder in (with any rename
        // made since), or the user deleted it: nothing of it is left to create.
        if (QXFolderModel::rowCountWithWhere(
                DBWhere("folder_id = ? and isLocal = 1", {qx::Value(localId)})) == 0) {
            turn(true);
            const bool open = QXOutbox::isOpen(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId);
            return once(!open, qx::Value(), folder);
        }
        if (!QXFolderCreateAnswer::leaving(localId)) {
            turn(true);
            return once(false, qx::Value(), folder);
        }
        QXRecordRequest::send(
            turn, QXFolderKey(localId), QXRecordRequest::Verb::Post,
            QXRecordRequest::url("/folder/create"), body,
            [folder, once, localId, toastRefusal, turn](const qx::Value& reply) {
                // The answer is taken in before the next request of the folder leaves.
                takeInCreate(localId, reply, toastRefusal, once, folder);
                turn(true);
            },
            [folder, once, localId](const qx::Error& error) {
                QXOutbox::createFailed(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId, error);
                once(false, qx::Value(), folder);
            });
    };
    QXOutboxSender::send(QXFolderKey(localId), std::move(step),
                         [folder, once] { once(false, qx::Value(), folder); });
}

namespace {

void takeInCreate(const std::string& localId, const qx::Value& reply, bool toastRefusal,
                  FolderOnce once, FolderPtr folder) {
    if (QXFolderRequestModel::isRefusedFolder(reply)) {
        if (toastRefusal) QXRecordRequest::toastRefusal(reply);
        QXFolderModel refused = *folder;
        refused.folder_id = localId;
        QXRecordStore::inTransaction([&] {
            return QXFolderCreateAnswer::settled(localId) && QXFolderRows::removeLocally(refused);
        });
        return once(false, reply, folder);
    }
    if (QXRecordRequest::code(reply) == "FolderNotFound" && !folder->parent_folder_id.empty())
        return createAtTopLevel(localId, reply, toastRefusal, once, folder);
    QXFolderCreateAnswer::takeIn(localId, reply, once, folder);
}

} // namespace

namespace {

bool isListed(const std::string& folderId) {
    return QXFolderModel::rowCountWithWhere(QXFolderRows::byFolderId(folderId)) > 0;
}

// The folder as stored now (what the screens must show), or the caller's copy when it is gone.
FolderPtr storedOr(const FolderPtr& folder) {
    auto stored = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(folder->folder_id));
    return stored ? stored : folder;
}

// A rename's answer, onto the stored row: clean only while nothing was stored since the rename
// left (QXChangeCount). A row deleted meanwhile is not brought back.
bool renameTaken(const std::string& folderId, std::int64_t sent) {
    QXFolderRows::acknowledged(folderId);
    return QXRecordStore::inTransaction([&] {
        auto current = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(folderId));
        if (!current || !QXChangeCount::settles(*current, sent)) return true;
        current->isUpdate = 0;
        return current->updateToDB();
    });
}

} // namespace

// The rename is stored at once, pending under the folder's next change count, and leaves
// through the folder's lane (QXOutboxSender) behind whatever of the folder is on its way: the
// server writes names in the order they arrive. No answer writes the caller's copy back.
void QXFolderRequestModel::loadFolderRenameFolderModel(FolderPtr folder,
                                                       FolderBlock completeBlock) {
    if (folder && folder->isLocal)
        return loadFolderCreateFolderModel(folder, std::move(completeBlock));
    FolderOnce once(std::move(completeBlock));
    if (!folder || folder->folder_id.empty()) return once(false, qx::Value(), folder);
    if (!QXChangeCount::storeIfChanged(*folder, QXFolderRows::byFolderId(folder->folder_id)))
        return once(false, qx::Value(), folder); // deleted meanwhile: nothing to rename
    const std::int64_t sent = folder->change_count;
    qx::Dictionary body;
    QXRecordRequest::setText(body, "parent_folder_id", folder->parent_folder_id);
    QXRecordRequest::setText(body, "folder_id", folder->folder_id);
    QXRecordRequest::setText(body, "folder_name", folder->folder_name);
    QXRecordRequest::setText(body, "folder_icon", folder->folder_icon);
    QXRecordRequest::setInt(body, "folder_create_at", folder->folder_create_at);
    auto failed = [folder, once] { once(false, qx::Value(), storedOr(folder)); };
    auto send = [folder, once, failed, sent, body](QXOutboxSender::Turn finish) {
        QXRecordRequest::send(
            finish, QXFolderKey(folder->folder_id), QXRecordRequest::Verb::Post,
            QXRecordRequest::url("/folder/rename"), body,
            [folder, once, sent, finish](const qx::Value& reply) {
                finish(true);
                if (QXRecordRequest::code(reply) == "FolderNotFound") {
                    // Gone there: the folder goes here too, told only while it is listed (one
                    // the user deleted or disbanded since is gone as the user chose).
                    QXFolderRows::acknowledged(folder->folder_id);
                    if (isListed(folder->folder_id)) QXRecordRequest::toastRefusal(reply);
                    QXFolderModel::deleteWithWhere(QXFolderRows::byFolderId(folder->folder_id));
                    return once(false, reply, folder);
                }
                const bool ok = QXRecordRequest::isSuccess(reply);
                if (ok) renameTaken(folder->folder_id, sent);
                // Refused in words: kept, not sent again until renamed again, and shown once.
                if (!ok && QXRecordRequest::isRefusedForGood(reply) &&
                    QXChangeCount::refused<QXFolderModel>(
                        QXFolderRows::byFolderId(folder->folder_id), sent))
                    QXRecordRequest::toastRefusedChange(folder->folder_name, reply);
                once(ok, reply, storedOr(folder));
            },
            [failed, finish] {
                finish(false);
                failed();
            });
    };
    QXOutboxSender::send(QXFolderKey(folder->folder_id), std::move(send), failed);
}

// A disband is stored at once and owed until the server holds it (QXFolderEnds), as a delete
// is: the caller hears at once, and the screens show the folder gone with its notes in no
// folder whatever the server's speed.
void QXFolderRequestModel::loadFolderDisbandFolderModel(FolderPtr folder,
                                                        ReplyBlock completeBlock) {
    QXOnce<bool, const qx::Value&> once(std::move(completeBlock));
    if (!folder) return once(false, qx::Value());
    if (folder->isLocal) {
        // A create that left unheard may have made the folder there, with what another device
        // filed in it since: only the server's disband keeps that, so this waits for the
        // create's repeat to name the server's folder (a delete in its place would take it).
        if (QXOutbox::isOpen(QXOutbox::kFolder, QXOutbox::kFolderFamily, folder->folder_id)) {
            QXRecordRequest::toast(kFolderNotSyncedMessage);
            return once(false, qx::Value());
        }
        return once(QXFolderRows::removeLocally(*folder), qx::Value());
    }
    if (!QXAccountTools::shouldHaveAccount()) return once(false, qx::Value());
    const std::string folderId = folder->folder_id;
    const bool stored = QXFolderEnds::storeDisband(folderId);
    once(stored, qx::Value());
    if (stored) QXFolderEnds::send(QXFolderEnds::End::Disband, folderId);
}

// A folder's delete is stored at once, with its notes': in one transaction the notes filed in
// it and its sub-folders when the user deleted it go into the recycle bin with their deletes
// owed, the folder, its sub-folders and their links leave, and the folder's delete is owed (for
// a folder the server has; a folder made here is owed one by its create's answer). The caller
// hears at once: the screens show the folder gone with its notes whatever the server's speed,
// and no later move or restore reaches a folder that is no longer listed. The deletes then
// leave through their lanes (QXFolderEnds for the folder's), and each push sends again what is
// still owed.
void QXFolderRequestModel::loadFolderDeleteFolderModel(FolderPtr folder, ReplyBlock completeBlock) {
    QXOnce<bool, const qx::Value&> once(std::move(completeBlock));
    if (!folder) return once(false, qx::Value());
    if (!folder->isLocal && !QXAccountTools::shouldHaveAccount()) return once(false, qx::Value());
    const std::string folderId = folder->folder_id;
    const bool serverHasIt = !folder->isLocal;
    std::vector<std::function<void()>> sends;
    const bool ok = QXRecordStore::inTransaction([&] {
        sends.clear();
        return storeLinkedNoteDeletes(*folder, sends) && removeFolderTree(*folder) &&
               (!serverHasIt ||
                QXOutbox::deleteOwed(QXOutbox::kFolder, QXOutbox::kFolderFamily, folderId));
    });
    once(ok, qx::Value());
    if (!ok) return;
    if (serverHasIt) QXFolderEnds::send(QXFolderEnds::End::Delete, folderId);
    for (const auto& send : sends)
        send();
}

void QXFolderRequestModel::deleteFolderNoteAndNoteToFolderModel(FolderPtr folder,
                                                                DoneBlock completeBlock) {
    QXOnce<bool> once(std::move(completeBlock));
    if (!folder) return once(true);
    std::vector<std::function<void()>> sends;
    const bool ok = QXRecordStore::inTransaction([&] {
        sends.clear();
        return storeLinkedNoteDeletes(*folder, sends);
    });
    once(ok);
    for (const auto& send : sends)
        send();
}

void QXFolderRequestModel::loadFolderMoveNoteModel(LinkPtr link, LinkBlock completeBlock) {
    QXOnce<bool, const qx::Value&, LinkPtr> once(std::move(completeBlock));
    if (!link || link->note_id.empty() || !isKnownNoteType(link->note_type))
        return once(false, qx::Value(), link);
    auto folder =
        link->folder_id.empty()
            ? nullptr
            : QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(link->folder_id));
    // The link replaces the note's current one, pending until the server acknowledges it; a
    // move that leaves is owed in the outbox from before it leaves (QXNoteMoves).
    link->isUpdate = 1;
    const bool serverHasNote = !link->isLocal && !noteIsLocal(*link);
    const bool leaves = serverHasNote && !(folder && folder->isLocal);
    std::int64_t made = 0;
    if (!QXNoteMoves::store(*link, serverHasNote, leaves, &made) || !leaves)
        return once(false, qx::Value(), link);
    qx::Dictionary body;
    QXRecordRequest::setText(body, "parent_folder_id", link->parent_folder_id);
    QXRecordRequest::setText(body, "folder_id", link->folder_id);
    if (folder) {
        QXRecordRequest::setText(body, "folder_name", folder->folder_name);
        QXRecordRequest::setText(body, "folder_icon", folder->folder_icon);
        QXRecordRequest::setInt(body, "folder_create_at", folder->folder_create_at);
    }
    QXRecordRequest::setText(body, "note_id", link->note_id);
    // A move is a request of the note: through its lane.
    auto step = [link, once, body, made](QXOutboxSender::Turn turn) {
        sendMove(turn, link, body, made, once);
    };
    QXOutboxSender::send(noteLane(*link), std::move(step),
                         [link, once] { once(false, qx::Value(), link); });
}

namespace {

void sendMove(const QXOutboxSender::Turn& turn, const QXFolderRequestModel::LinkPtr& link,
              const qx::Dictionary& body, std::int64_t made,
              const QXOnce<bool, const qx::Value&, QXFolderRequestModel::LinkPtr>& once) {
    QXRecordRequest::send(
        turn, noteLane(*link), QXRecordRequest::Verb::Post,
        QXRecordRequest::url("/" + link->note_type + "/to_folder"), body,
        [link, once, turn, made](const qx::Value& reply) {
            // The answer is taken in before the lane moves on: the note's next move leaves
            // once this one's outcome is stored.
            const std::string code = QXRecordRequest::code(reply);
            if (code == QXRecordRequest::kNoteNotFound) {
                // The note is gone on the server: its link has nothing left to place.
                QXRecordRequest::toastRefusal(reply);
                QXNoteMoves::noteGone(link->note_type, link->note_id);
                turn(true);
                return once(false, reply, link);
            }
            if (code == "FolderNotFound") {
                // The folder is gone there (deleted or disbanded): sent again, the move would
                // be refused for good, so it ends here and the note is in no folder. Told only
                // while the folder is listed: one the user deleted or disbanded since is gone
                // as the user chose.
                if (isListed(link->folder_id)) QXRecordRequest::toastRefusal(reply);
                QXNoteMoves::folderGone(*link);
                turn(true);
                return once(false, reply, link);
            }
            const qx::Value* object = QXRecordRequest::object(reply, "note");
            auto stored = object ? QXFolderNoteModel::kv_objectWithKeyValues(*object) : nullptr;
            if (!QXRecordRequest::isSuccess(reply) || !stored || stored->note_id != link->note_id) {
                turn(true);
                return once(false, reply, link); // stays pending (stored above), and owed
            }
            // A newer move, or the server's link taken in since, is not written over.
            const bool taken = QXNoteMoves::takeAnswer(*stored, made);
            turn(true);
            once(true, reply, taken ? stored : link);
        },
        [link, once] { once(false, qx::Value(), link); });
}

} // namespace
