/*
 * Keeps two records of a note's move in step: the stored folder link, marked pending, and the
 * outbox entry that remembers where the note came from and what was sent. A move starts in store,
 * which hands back the entry's count; takeAnswer accepts an answer only under that same count.
 * Moves still open go through checkBeforeSending, which fetches the server's tree and passes each
 * note to judge, where verdict picks the outcome. Functions that change both link and entry do so
 * inside one transaction.
 */
#include "sync/QXNoteMoves.h"

#include "model/QXAccountTools.h"
#include "model/QXFolderModel.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

using LinkPtr = std::shared_ptr<QXFolderNoteModel>;

LinkPtr storedLink(const std::string& noteId) {
    return QXFolderNoteModel::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
}

// What a move left unanswered looked like when the server's tree was asked for: a verdict is
// applied only to a link and an entry that have not changed since (a move the user made
// meanwhile left at once and is the latest word).
struct Asked {
    std::string family;
    // The entry's count when the tree was requested; judge compares it again once the reply is in.
    std::int64_t made = 0;
};

// Entries whose link is no longer pending (the answer stored it, the pull or a folder's
// removal took it) are settled; answers the open moves, by note.
std::map<std::string, Asked> movesToCheck() {
    // Keyed by note id, so the reply's links can be matched to it. An empty result lets
    // checkBeforeSending finish without a request.
    std::map<std::string, Asked> asked;
    for (const auto& move : QXOutbox::openMoves()) {
        auto link = storedLink(move.noteId);
        if (!link || !link->isUpdate) {
            QXOutbox::moveSettled(move.family, move.noteId);
            continue;
        }
        asked[move.noteId] = Asked{move.family, move.made};
    }
    return asked;
}

// Returns true also when there was nothing left to apply; false means a write failed, and it makes
// the whole check report failure.
bool judge(const std::string& noteId, const Asked& asked, const std::string& serverFolderId,
           const std::set<std::string>& liveFolders) {
    return QXRecordStore::inTransaction([&] {
        // Link and entry are read again here because the request ran in between, and both may have
        // been replaced or settled by now.
        auto link = storedLink(noteId);
        auto move = QXOutbox::openMove(asked.family, noteId);
        if (!link || !link->isUpdate || !move || move->made != asked.made) return true;
        switch (QXNoteMoves::verdict(*move, link->folder_id, serverFolderId, liveFolders)) {
        case QXNoteMoves::Verdict::Send:
            return true;
        case QXNoteMoves::Verdict::Held:
            link->isUpdate = 0;
            link->isLocal = 0;
            return link->saveToDB() && QXOutbox::moveSettled(asked.family, noteId);
        case QXNoteMoves::Verdict::Yield:
            // The pull after the pushes stores the server's link.
            return QXFolderNoteModel::deleteWithWhere(QXRecordStore::byNoteId(noteId)) &&
                   QXOutbox::moveSettled(asked.family, noteId);
        }
        return false;
    });
}

} // namespace

bool QXNoteMoves::store(QXFolderNoteModel& link, bool serverHasNote, bool leaves,
                        std::int64_t* made) {
    return QXRecordStore::inTransaction([&] {
        // Read before saveToDB: afterwards the row would show the new folder and the origin would
        // be lost.
        auto before = storedLink(link.note_id);
        if (!link.saveToDB()) return false;
        if (serverHasNote) {
            // The clean link is what the server held as far as this device knows; no link is
            // no folder. An open entry keeps the origin of the first move not taken in.
            const std::string origin = before && !before->isUpdate ? before->folder_id : "";
            // Example: a clean link in A moved to B passes A as origin; a second move to C finds
            // the link pending and passes an empty one.
            if (!QXOutbox::moveMade(link.note_type, link.note_id, origin)) return false;
        }
        if (leaves && !QXOutbox::moveLeaving(link.note_type, link.note_id, link.folder_id))
            return false;
        // Read back only after the entry is written, so the caller gets the count of this very
        // move; 0 stands for no open entry.
        if (made) {
            const auto move = QXOutbox::openMove(link.note_type, link.note_id);
            *made = move ? move->made : 0;
        }
        return true;
    });
}

bool QXNoteMoves::takeAnswer(QXFolderNoteModel& held, std::int64_t made) {
    return QXRecordStore::inTransaction([&] {
        auto link = storedLink(held.note_id);
        // The family comes from the stored link, not from the server's copy in `held`.
        const auto move = link ? QXOutbox::openMove(link->note_type, held.note_id) : std::nullopt;
        if (!link || !link->isUpdate || !move || move->made != made) return false;
        held.isUpdate = 0;
        held.isLocal = 0;
        return held.saveToDB() && QXOutbox::moveSettled(link->note_type, held.note_id);
    });
}

bool QXNoteMoves::noteGone(const std::string& family, const std::string& noteId) {
    return QXRecordStore::inTransaction([&] {
        return QXFolderNoteModel::deleteWithWhere(QXRecordStore::byNoteId(noteId)) &&
               QXOutbox::moveSettled(family, noteId);
    });
}

bool QXNoteMoves::folderGone(const QXFolderNoteModel& link) {
    return QXRecordStore::inTransaction([&] {
        const DBWhere pending("note_id = ? and folder_id = ? and isUpdate = 1",
                              {qx::Value(link.note_id), qx::Value(link.folder_id)});
        // No matching row means a newer move or a clean link took its place, so the entry is left
        // alone and the call still succeeds.
        if (QXFolderNoteModel::rowCountWithWhere(pending) == 0) return true;
        return QXFolderNoteModel::deleteWithWhere(pending) &&
               QXOutbox::moveSettled(link.note_type, link.note_id);
    });
}

QXNoteMoves::Verdict QXNoteMoves::verdict(const QXOutbox::Move& move,
                                          const std::string& pendingFolderId,
                                          const std::string& serverFolderId,
                                          const std::set<std::string>& liveFolders) {
    // Tested first, so a note moved back to its origin counts as held, not as one to send.
    // Example: origin A, sent B, pending A: server A gives Held, B gives Send, C gives Yield.
    if (serverFolderId == pendingFolderId) return Verdict::Held;
    const bool ownWord =
        serverFolderId == move.origin ||
        std::find(move.sent.begin(), move.sent.end(), serverFolderId) != move.sent.end();
    // An empty id means no folder and never counts as deleted. With an empty `liveFolders`, every
    // named folder does.
    auto deletedThere = [&](const std::string& folderId) {
        return !folderId.empty() && liveFolders.count(folderId) == 0;
    };
    // Example: origin A, server has no folder for the note: Send if A is missing from
    // `liveFolders`, but Yield if A is live and no sent folder is gone.
    const bool takenOutByADelete =
        serverFolderId.empty() && (deletedThere(move.origin) ||
                                   std::any_of(move.sent.begin(), move.sent.end(), deletedThere));
    return ownWord || takenOutByADelete ? Verdict::Send : Verdict::Yield;
}

void QXNoteMoves::checkBeforeSending(std::function<void(bool ok)> done) {
    QXOnce<bool> once(std::move(done));
    auto asked = std::make_shared<std::map<std::string, Asked>>(movesToCheck());
    if (asked->empty()) return once(true);
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return once(false);
    QXRecordRequest::fetch(
        QXRecordRequest::url("/folders_and_notes"),
        [once, asked, user = *userId](const qx::Value& reply) {
            // The tables are the signed-in user's: another user's tree decides nothing here.
            if (QXAccountTools::currentUserId() != user) return once(false);
            const bool answered = QXRecordRequest::isSuccess(reply);
            const qx::Value* list = answered ? QXRecordRequest::list(reply, "notes") : nullptr;
            const qx::Value* folderList =
                answered ? QXRecordRequest::list(reply, "folders") : nullptr;
            auto links =
                list ? QXFolderNoteModel::kv_objectArrayWithKeyValuesArray(*list) : std::nullopt;
            auto folders = folderList ? QXFolderModel::kv_objectArrayWithKeyValuesArray(*folderList)
                                      : std::nullopt;
            // An unreadable list must not pass for an empty one: every note would then seem to be
            // in no folder, and pending moves would be judged on that.
            if (!links || !folders) return once(false);
            std::map<std::string, std::string> serverFolder;
            for (const auto& link : *links)
                if (link) serverFolder[link->note_id] = link->folder_id;
            std::set<std::string> liveFolders;
            // A folder still listed but marked deleted or disbanded is treated like one that is
            // absent.
            for (const auto& folder : *folders)
                if (folder && folder->delete_at == 0 && folder->disband_at == 0)
                    liveFolders.insert(folder->folder_id);
            bool ok = true;
            for (const auto& [noteId, move] : *asked) {
                auto found = serverFolder.find(noteId);
                // judge stands left of `&& ok` so that it runs for every note even after an
                // earlier failure. A note without a link in the reply is judged as being in no
                // folder.
                ok = judge(noteId, move, found == serverFolder.end() ? "" : found->second,
                           liveFolders) &&
                     ok;
            }
            once(ok);
        },
        [once] { once(false); });
}
