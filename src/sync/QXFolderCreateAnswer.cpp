#include "sync/QXFolderCreateAnswer.h"

#include "platform/foundation/Log.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCountdown.h"
#include "sync/QXFolderEnds.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXFolderRows.h"
#include "sync/QXOutbox.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordStore.h"

#include <vector>

namespace {

using FolderPtr = QXFolderCreateAnswer::FolderPtr;

// The server's answer to a create that carries no folder name.
constexpr const char* kNamelessRefused = "ParamsError";

enum class Outcome { Stored, Renamed, DeletedHere, DeletedThere, TakenBefore, Failed };

// The server's folder from a create's answer; none when the reply is spoiled.
FolderPtr folderFromReply(const qx::Value& reply) {
    const qx::Value* object = QXRecordRequest::object(reply, "folder");
    auto id = object ? QXRecordRequest::idText(*object, "folder_id") : std::nullopt;
    if (!id) return nullptr;
    auto folder = QXFolderModel::kv_objectWithKeyValues(*object);
    if (!folder) return nullptr;
    folder->folder_id = *id;
    if (auto parent = QXRecordRequest::idText(*object, "parent_folder_id"))
        folder->parent_folder_id = *parent;
    folder->isLocal = 0;
    folder->isUpdate = 0;
    return folder;
}

// The answer's writes against the row stored now, in one transaction.
Outcome store(const std::string& localId, QXFolderModel& server) {
    Outcome outcome = Outcome::Failed;
    // The server made the folder: a tree read before this answer does not list it.
    QXFolderRows::acknowledged(server.folder_id);
    const bool ok = QXRecordStore::inTransaction([&] {
        // Another send of this create was answered first and its answer taken in: the row
        // now lives under the server's id, and this answer changes nothing.
        if (!QXOutbox::isOpen(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId)) {
            outcome = Outcome::TakenBefore;
            return true;
        }
        if (!QXFolderCreateAnswer::settled(localId)) return false;
        auto current = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(localId));
        if (!current) {
            // Deleted here while its create was out: the server's folder goes too.
            outcome = Outcome::DeletedHere;
            return server.delete_at != 0 ||
                   QXOutbox::deleteOwed(QXOutbox::kFolder, QXOutbox::kFolderFamily,
                                        server.folder_id);
        }
        if (server.delete_at != 0 || server.disband_at != 0) {
            outcome = Outcome::DeletedThere;
            return QXFolderRows::removeLocally(*current);
        }
        // A rename made since the first create (sent as a repeat of it) is not held there yet.
        const bool renamed = current->folder_name != server.folder_name ||
                             current->folder_icon != server.folder_icon;
        if (renamed) {
            server.folder_name = current->folder_name;
            server.folder_icon = current->folder_icon;
            server.isUpdate = 1;
        }
        server.expand = current->expand;
        QXChangeCount::carry(server, *current);
        outcome = renamed ? Outcome::Renamed : Outcome::Stored;
        return QXFolderRows::storeCreated(*current, localId, server);
    });
    return ok ? outcome : Outcome::Failed;
}

// An open create whose folder is gone here, sent again by its temporary id with no name.
void replayGone(const std::string& localId, std::function<void(bool)> done) {
    // The settle takes the folder's lane without waiting: a create of it on its way decides.
    auto turn = QXOutboxSender::claim(QXFolderKey(localId));
    if (!turn) return done(false);
    if (!QXFolderCreateAnswer::leaving(localId)) {
        (*turn)(true);
        return done(false);
    }
    qx::Dictionary body{{"local_id", localId}};
    QXRecordRequest::send(
        *turn, QXFolderKey(localId), QXRecordRequest::Verb::Post,
        QXRecordRequest::url("/folder/create"), std::move(body),
        [localId, done, turn = *turn](const qx::Value& reply) {
            turn(true);
            auto server = folderFromReply(reply);
            // The endpoint looked the temporary id up, found nothing, and refused the create
            // for want of a name: the server holds nothing under it, so the entry is settled
            // even when an earlier send of it ended unanswered (which alone would keep it
            // open for good, and the folder pull shut).
            if (QXRecordRequest::code(reply) == kNamelessRefused)
                return done(QXFolderCreateAnswer::settled(localId));
            if (!QXRecordRequest::isSuccess(reply) || !server) {
                QXOutbox::createNotTaken(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId,
                                         reply);
                return done(!QXOutbox::isOpen(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId));
            }
            if (store(localId, *server) == Outcome::Failed) return done(false);
            if (!QXOutbox::isDeleteOwed(QXOutbox::kFolder, QXOutbox::kFolderFamily,
                                        server->folder_id))
                return done(true);
            QXFolderEnds::sendOwedNow(QXFolderEnds::End::Delete, server->folder_id, done);
        },
        [localId, done](const qx::Error& error) {
            QXOutbox::createFailed(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId, error);
            done(false);
        });
}

} // namespace

bool QXFolderCreateAnswer::leaving(const std::string& localId) {
    return QXOutbox::createLeaving(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId);
}

bool QXFolderCreateAnswer::settled(const std::string& localId) {
    return QXOutbox::createSettled(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId);
}

bool QXFolderCreateAnswer::deletedThere(const qx::Value& reply) {
    auto server = QXRecordRequest::isSuccess(reply) ? folderFromReply(reply) : nullptr;
    return server && (server->delete_at != 0 || server->disband_at != 0);
}

void QXFolderCreateAnswer::takeIn(const std::string& localId, const qx::Value& reply,
                                  FolderOnce once, FolderPtr folder) {
    auto server = QXRecordRequest::isSuccess(reply) ? folderFromReply(reply) : nullptr;
    // Not taken: the row stays pending as stored (never written again from the sent copy).
    if (!server) {
        QXOutbox::createNotTaken(QXOutbox::kFolder, QXOutbox::kFolderFamily, localId, reply);
        return once(false, reply, folder);
    }
    switch (store(localId, *server)) {
    case Outcome::Failed:
        return once(false, reply, folder);
    case Outcome::DeletedHere:
        if (server->delete_at == 0)
            QXFolderEnds::sendOwedNow(QXFolderEnds::End::Delete, server->folder_id, [](bool ok) {
                if (!ok) qx::Log::write("folder: an owed delete stays for the next push");
            });
        return once(false, reply, folder);
    case Outcome::DeletedThere:
        return once(false, reply, folder);
    case Outcome::TakenBefore:
        if (auto stored =
                QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(server->folder_id)))
            *folder = *stored;
        return once(true, reply, folder);
    case Outcome::Renamed:
        *folder = *server;
        return QXFolderRequestModel::loadFolderRenameFolderModel(
            folder, [once](bool ok, const qx::Value& renamed, FolderPtr stored) {
                once(ok, renamed, stored);
            });
    case Outcome::Stored:
        *folder = *server; // the caller's folder now names the server's
        return once(true, reply, folder);
    }
}

void QXFolderCreateAnswer::settleOwed(Done done) {
    std::vector<std::string> gone;
    for (const auto& entry : QXOutbox::openCreates(QXOutbox::kFolderFamily))
        if (QXFolderModel::rowCountWithWhere(QXFolderRows::byFolderId(entry->origin_id)) == 0)
            gone.push_back(entry->origin_id);
    auto finish = QXCountdown(gone.size() + 1, [done = std::move(done)](bool ok) {
        if (done) done(ok);
    });
    QXFolderEnds::settle(finish);
    for (const auto& id : gone)
        replayGone(id, finish);
}
