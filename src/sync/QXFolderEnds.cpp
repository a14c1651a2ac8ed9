/*
 * Sends the deletes and disbands the outbox holds as owed, and clears each record once its answer
 * decides it. Both kinds share one path, sendOwed, which differs by kind only in the outbox record
 * it checks and the URL it posts to. It is reached by queueing on the folder's lane, or by
 * claiming the lane at once, as the settle before a push does. The outbox record is the shared
 * state: it is read before sending and again when a refusal arrives.
 */
#include "sync/QXFolderEnds.h"

#include "sync/QXCountdown.h"
#include "sync/QXFolderRows.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRecordStore.h"

#include <utility>
#include <vector>

namespace {

using End = QXFolderEnds::End;

bool isOwed(End end, const std::string& folderId) {
    return end == End::Delete
               ? QXOutbox::isDeleteOwed(QXOutbox::kFolder, QXOutbox::kFolderFamily, folderId)
               : QXOutbox::isDisbandOwed(folderId);
}

bool settled(End end, const std::string& folderId) {
    return end == End::Delete
               ? QXOutbox::deleteSettled(QXOutbox::kFolder, QXOutbox::kFolderFamily, folderId)
               : QXOutbox::disbandSettled(folderId);
}

} // namespace

// The row is read inside the transaction, so a folder already gone stops the chain before any
// disband is recorded.
bool QXFolderEnds::storeDisband(const std::string& folderId) {
    return QXRecordStore::inTransaction([&] {
        auto stored = QXFolderModel::searchSingleWithWhere(QXFolderRows::byFolderId(folderId));
        return stored && QXFolderRows::removeLocally(*stored) && QXOutbox::disbandOwed(folderId);
    });
}

void QXFolderEnds::send(End end, const std::string& folderId) {
    QXOutboxSender::send(
        QXFolderKey(folderId),
        [end, folderId](QXOutboxSender::Turn turn) { sendOwed(end, turn, folderId, [](bool) {}); },
        [] {}, QXOutboxSender::Behind::Anything);
}

// A busy lane is not waited for: the caller hears false and the record stays owed.
void QXFolderEnds::sendOwedNow(End end, const std::string& folderId, Done done) {
    auto turn = QXOutboxSender::claim(QXFolderKey(folderId));
    if (!turn) return done(false);
    sendOwed(end, *turn, folderId, std::move(done));
}

void QXFolderEnds::settle(Done done) {
    std::vector<std::pair<End, std::string>> owed;
    for (const auto& id : QXOutbox::owedDeletes(QXOutbox::kFolder, QXOutbox::kFolderFamily))
        owed.emplace_back(End::Delete, id);
    for (const auto& id : QXOutbox::owedDisbands())
        owed.emplace_back(End::Disband, id);
    // With no sends there would be no call to count down, so done is answered here.
    if (owed.empty()) return done(true);
    // Two deletes and one disband start the count at 3, and each sendOwedNow reports once.
    auto finish = QXCountdown(owed.size(), std::move(done));
    for (const auto& [end, id] : owed)
        sendOwedNow(end, id, finish);
}

void QXFolderEnds::sendOwed(End end, const QXOutboxSender::Turn& turn, const std::string& folderId,
                            Done done) {
    // Settled while this waited (answered, or refused and shown): nothing is sent again.
    if (!isOwed(end, folderId)) {
        // The turn is ended even though nothing was sent, since the lane was already taken.
        turn(true);
        return done(true);
    }
    const char* path = end == End::Delete ? "/folder/delete" : "/folder/disband";
    QXRecordRequest::send(
        turn, QXFolderKey(folderId), QXRecordRequest::Verb::Post, QXRecordRequest::url(path),
        qx::Dictionary{{"folder_id", folderId}},
        [end, folderId, done, turn](const qx::Value& reply) {
            turn(true);
            const std::string code = QXRecordRequest::code(reply);
            if (code == QXRecordRequest::kSuccess || code == "FolderNotFound") {
                QXFolderRows::acknowledged(folderId);
                return done(settled(end, folderId));
            }
            if (!QXRecordRequest::isRefusedForGood(reply)) return done(false);
            // The record is checked again because it may have been settled while the request was
            // out; the refusal is then not shown.
            if (isOwed(end, folderId) && settled(end, folderId))
                QXRecordRequest::toastRefusal(reply);
            done(true);
        },
        [done] { done(false); });
}
