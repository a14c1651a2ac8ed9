// The folder synchronisation: pushes of folders made or renamed offline and of note moves, the
// pull of the whole folder tree, and the three in their order.
#include "sync/QXFolderRequestModel.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "sync/QXChangeCount.h"
#include "sync/QXFolderCreateAnswer.h"
#include "sync/QXFolderRows.h"
#include "sync/QXNoteMoves.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"
#include "sync/QXSyncBranches.h"

#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

namespace {

using DoneBlock = QXFolderRequestModel::DoneBlock;
using FolderPtr = QXFolderRequestModel::FolderPtr;
using Step = QXSyncBranches::Step;

const char* const kPendingRows = "isLocal = 1 or isUpdate = 1";
const char* const kCleanRows = "isLocal = 0 and isUpdate = 0";

DBWhere byFolderId(const std::string& id) {
    return DBWhere("folder_id = ?", {qx::Value(id)});
}

template <class Record, class Key> std::unordered_set<std::string> pendingKeys(Key key) {
    std::unordered_set<std::string> keys;
    for (const auto& row : Record::searchWithWhere(DBWhere(kPendingRows)))
        keys.insert(key(*row));
    return keys;
}

// A folder whose rename the server refused for good is kept as the user left it, not sent
// again; once the server's tree no longer lists it (deleted or disbanded there), the rename has
// nothing left to name and the row goes, as a rename answered "FolderNotFound" takes it.
bool dropRefusedRenamesGoneThere(const QXFolderModel::Records& serverFolders) {
    std::unordered_set<std::string> live;
    for (const auto& folder : serverFolders)
        if (folder && folder->delete_at == 0 && folder->disband_at == 0)
            live.insert(folder->folder_id);
    for (const auto& row : QXFolderModel::searchWithWhere(DBWhere("isLocal = 0 and isUpdate = 1")))
        if (QXChangeCount::isRefused(*row) && !live.count(row->folder_id) &&
            !QXFolderModel::deleteWithWhere(byFolderId(row->folder_id)))
            return false;
    return true;
}

// The folders whose state here a tree must not change, present or absent: those whose delete
// or disband is owed, and those a write of which the server acknowledged after the tree was
// asked for (the tree is older than what this device took in: a deleted folder would be
// listed again, a renamed one show its old name); with, as the tree lists them, their
// sub-folders (a deleted folder's went with it, a disbanded one's are top-level folders here).
std::unordered_set<std::string> keptAsHere(const QXFolderModel::Records& serverFolders,
                                           std::uint64_t askedAt) {
    auto kept = QXFolderRows::acknowledgedAfter(askedAt);
    for (const auto& id : QXOutbox::owedDeletes(QXOutbox::kFolder, QXOutbox::kFolderFamily))
        kept.insert(id);
    for (const auto& id : QXOutbox::owedDisbands())
        kept.insert(id);
    std::vector<std::string> subFolders;
    for (const auto& folder : serverFolders)
        if (folder && !folder->parent_folder_id.empty() && kept.count(folder->parent_folder_id))
            subFolders.push_back(folder->folder_id);
    kept.insert(subFolders.begin(), subFolders.end());
    return kept;
}

// The clean rows that make way for the tree's: all but those of `kept`.
DBWhere cleanRowsBut(const std::unordered_set<std::string>& kept) {
    std::string sql = kCleanRows;
    std::vector<qx::Value> values;
    if (!kept.empty()) {
        sql += " and folder_id not in (";
        for (const auto& id : kept) {
            sql += values.empty() ? "?" : ", ?";
            values.emplace_back(id);
        }
        sql += ")";
    }
    return DBWhere(sql, values);
}

// A tree's link into a folder kept as here (or one of its sub-folders) is taken only into the
// folder as stored here, under the parent it has here; none when the folder is gone here.
bool placeAsHere(QXFolderNoteModel& link, const std::unordered_set<std::string>& kept) {
    if (!kept.count(link.folder_id) && !kept.count(link.parent_folder_id)) return true;
    auto folder = QXFolderModel::searchSingleWithWhere(byFolderId(link.folder_id));
    if (!folder) return false;
    link.parent_folder_id = folder->parent_folder_id;
    return true;
}

// Replaces the clean folders and links with the server's in one transaction; rows holding
// local work stay (the next push sends them), and so do the folders kept as here
// (keptAsHere). Folders the server reports as deleted or disbanded are not stored.
bool storeTree(const qx::Value& folders, const qx::Value& links, const std::string& userId,
               std::uint64_t askedAt) {
    auto serverFolders = QXFolderModel::kv_objectArrayWithKeyValuesArray(folders);
    auto serverLinks = QXFolderNoteModel::kv_objectArrayWithKeyValuesArray(links);
    if (!serverFolders || !serverLinks) return false;
    auto sameUser = [&] {
        auto current = QXAccountTools::currentUserId();
        return current && *current == userId;
    };
    return QXRecordStore::inTransaction([&] {
        if (!sameUser()) return false;
        // A folder whose create's answer is still owed may be in the tree under an id this
        // device does not know yet (QXOutbox): nothing is taken in.
        if (!QXOutbox::mayTakeIn({QXOutbox::kFolderFamily}, askedAt)) return false;
        const auto kept = keptAsHere(*serverFolders, askedAt);
        const auto pendingFolders =
            pendingKeys<QXFolderModel>([](const QXFolderModel& f) { return f.folder_id; });
        const auto pendingLinks =
            pendingKeys<QXFolderNoteModel>([](const QXFolderNoteModel& l) { return l.note_id; });
        if (!QXFolderModel::deleteWithWhere(cleanRowsBut(kept))) return false;
        if (!QXFolderNoteModel::deleteWithWhere(DBWhere(kCleanRows))) return false;
        QXFolderModel::Records folderRows;
        for (auto& folder : *serverFolders) {
            if (!folder || folder->folder_id.empty() || pendingFolders.count(folder->folder_id))
                continue;
            if (folder->delete_at != 0 || folder->disband_at != 0) continue;
            if (kept.count(folder->folder_id)) continue;
            folder->isLocal = 0;
            folder->isUpdate = 0;
            folder->setRowid(0);
            folderRows.push_back(folder);
        }
        if (!QXFolderModel::saveToDBWithArray(folderRows)) return false;
        if (!dropRefusedRenamesGoneThere(*serverFolders)) return false;
        QXFolderNoteModel::Records linkRows;
        for (auto& link : *serverLinks) {
            if (!link || link->note_id.empty() || pendingLinks.count(link->note_id)) continue;
            if (!placeAsHere(*link, kept)) continue;
            link->isLocal = 0;
            link->isUpdate = 0;
            link->setRowid(0);
            linkRows.push_back(link);
        }
        if (!QXFolderNoteModel::saveToDBWithArray(linkRows)) return false;
        return sameUser();
    });
}

// A pending move into a folder that no longer exists here (a note restored from the recycle
// bin, whose folder went meanwhile): the link goes, and the note is in no folder.
bool dropMoveIntoGoneFolder(const QXFolderNoteModel& link) {
    return QXFolderModel::rowCountWithWhere(byFolderId(link.folder_id)) == 0 &&
           QXNoteMoves::folderGone(link);
}

// A move whose note or folder the server no longer has ended there; the push goes on.
bool moveEnded(const qx::Value& reply) {
    const std::string code = QXRecordRequest::code(reply);
    return code == QXRecordRequest::kNoteNotFound || code == "FolderNotFound";
}

// The refusals of one push: shown once, whichever folders the server refused; a refused folder
// is settled (it left this device), so the push reports the other folders' outcome.
class Refusals {
public:
    // Creates the folder; a refusal is noted instead of failing the step.
    void create(const FolderPtr& folder, DoneBlock done) {
        QXFolderRequestModel::createFolder(
            folder, false, [this, done](bool ok, const qx::Value& reply, FolderPtr) {
                if (QXFolderRequestModel::isRefusedFolder(reply)) {
                    note(reply);
                    return done(true);
                }
                // Deleted on the server before its create was heard: it left here too, and
                // nothing of it is left to send.
                done(ok || QXFolderCreateAnswer::deletedThere(reply));
            });
    }
    void showOnce() {
        std::lock_guard guard(lock_);
        if (first_) QXRecordRequest::toastRefusal(*first_);
        first_.reset();
    }

private:
    void note(const qx::Value& reply) {
        std::lock_guard guard(lock_);
        if (!first_) first_ = reply;
    }
    std::mutex lock_;
    std::optional<qx::Value> first_;
};

void pushFolders(DoneBlock completeBlock);

// The folders still local after the top-level pass (`tried`: the ids it sent): sub-folders,
// and folders that became top-level during it (their parent's create found it deleted there).
void pushSubFolders(std::shared_ptr<Refusals> refusals, const std::set<std::string>& tried,
                    DoneBlock completeBlock) {
    auto subFolders = QXFolderModel::searchWithWhere(DBWhere("isLocal = 1"));
    std::vector<Step> steps;
    for (const auto& sub : subFolders) {
        if (tried.count(sub->folder_id)) continue;
        steps.push_back([sub, refusals](DoneBlock done) {
            auto parent = QXFolderModel::searchSingleWithWhere(byFolderId(sub->parent_folder_id));
            // Its parent is not on the server yet: it goes at a later push, and stays pending.
            if (parent && parent->isLocal) return done(false);
            refusals->create(sub, std::move(done));
        });
    }
    QXSyncBranches::run("subFolder.snc.queue", steps, std::move(completeBlock));
}

} // namespace

void QXFolderRequestModel::loadFolderAndNotesCompleteBlock(ReplyBlock completeBlock) {
    QXOnce<bool, const qx::Value&> once(std::move(completeBlock));
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return qx::dispatch::Queue::main()->async([once] { once(false, qx::Value()); });
    const std::uint64_t askedAt = QXOutbox::askedNow();
    QXRecordRequest::fetch(
        QXRecordRequest::url("/folders_and_notes"),
        [once, user = *userId, askedAt](const qx::Value& reply) {
            if (!QXRecordRequest::isSuccess(reply)) {
                QXRecordRequest::toastRefusal(reply);
                return once(false, reply);
            }
            const qx::Value* folders = QXRecordRequest::list(reply, "folders");
            const qx::Value* links = QXRecordRequest::list(reply, "notes");
            if (!folders || !links) {
                QXRecordRequest::toast(QXRecordRequest::kRefusedMessage);
                return once(false, reply);
            }
            auto queue = qx::dispatch::Queue::concurrent("folder.note.queue");
            queue->async([once, reply, user, askedAt] {
                const bool ok = storeTree(*QXRecordRequest::list(reply, "folders"),
                                          *QXRecordRequest::list(reply, "notes"), user, askedAt);
                if (!ok) qx::Log::write("folder pull: not stored; nothing changed");
                once(ok, reply);
            });
        },
        [once] { once(false, qx::Value()); });
}

void QXFolderRequestModel::loadSncLocalDispatchFolderCreateAndUpdateCompleteBlock(
    DoneBlock completeBlock) {
    // What the outbox owes goes first: deletes of folders deleted here while their create was
    // out, and creates whose folder is gone here (and an earlier build's unheard ones).
    QXOutbox::adoptUnheardCreates();
    QXFolderCreateAnswer::settleOwed(
        [completeBlock = std::move(completeBlock)](bool settled) mutable {
            pushFolders([settled, completeBlock = std::move(completeBlock)](bool ok) {
                if (completeBlock) completeBlock(ok && settled);
            });
        });
}

namespace {
void pushFolders(DoneBlock completeBlock) {
    auto topFolders = QXFolderModel::searchWithWhere(
        DBWhere("(parent_folder_id = '' OR parent_folder_id IS NULL) and isLocal = 1"));
    auto renamed = QXFolderModel::searchWithWhere(
        DBWhere(std::string("isLocal = 0 and isUpdate = 1 and ") + QXChangeCount::kSendable));
    std::vector<Step> steps;
    auto refusals = std::make_shared<Refusals>();
    std::set<std::string> tried;
    // A create re-points the folder's sub-folders and links to the server id in the same
    // transaction that stores the folder.
    for (const auto& folder : topFolders) {
        tried.insert(folder->folder_id);
        steps.push_back(
            [folder, refusals](DoneBlock done) { refusals->create(folder, std::move(done)); });
    }
    for (const auto& folder : renamed)
        steps.push_back([folder](DoneBlock done) {
            // A rename refused for good is settled: kept here, shown once.
            QXFolderRequestModel::loadFolderRenameFolderModel(
                folder, [done](bool ok, const qx::Value&, FolderPtr stored) {
                    done(ok || (stored && QXChangeCount::isRefused(*stored)));
                });
        });
    QXSyncBranches::run(
        "folder.create.queue", steps,
        [refusals, tried, completeBlock = std::move(completeBlock)](bool foldersOk) {
            pushSubFolders(refusals, tried,
                           [refusals, foldersOk, completeBlock](bool subFoldersOk) {
                               refusals->showOnce();
                               if (completeBlock) completeBlock(foldersOk && subFoldersOk);
                           });
        });
}

} // namespace

void QXFolderRequestModel::loadSncLocalDispatchFolderMoveNoteCompleteBlock(
    DoneBlock completeBlock) {
    // Moves left unanswered meet the server's folder of their note first: one another device
    // made since stands, one held is settled. The links still pending after it are sent.
    QXNoteMoves::checkBeforeSending([completeBlock = std::move(completeBlock)](bool checked) {
        if (!checked) {
            if (completeBlock) completeBlock(false);
            return;
        }
        auto links = QXFolderNoteModel::searchWithWhere(DBWhere("isUpdate = 1"));
        std::vector<Step> steps;
        for (const auto& link : links)
            steps.push_back([link](DoneBlock done) {
                if (!link->folder_id.empty() && dropMoveIntoGoneFolder(*link)) return done(true);
                loadFolderMoveNoteModel(link, [done](bool ok, const qx::Value& reply, LinkPtr) {
                    done(ok || moveEnded(reply));
                });
            });
        QXSyncBranches::run("folder.snc.queue", steps, completeBlock);
    });
}

void QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock(DoneBlock completeBlock) {
    Step pushFolders = [](DoneBlock done) {
        loadSncLocalDispatchFolderCreateAndUpdateCompleteBlock(std::move(done));
    };
    Step pushMoves = [](DoneBlock done) {
        loadSncLocalDispatchFolderMoveNoteCompleteBlock(std::move(done));
    };
    Step pull = [](DoneBlock done) {
        loadFolderAndNotesCompleteBlock([done](bool ok, const qx::Value&) { done(ok); });
    };
    QXSyncBranches::run("folder.note.queue",
                        {QXSyncBranches::then(QXSyncBranches::then(pushFolders, pushMoves), pull)},
                        std::move(completeBlock));
}
