// The outbox's folder disbands (QXOutbox.h): one entry per folder, keyed by the server's id.
#include "sync/QXOutbox.h"

#include "sync/QXOutboxEntry.h"

namespace {

constexpr const char* kDisband = "disband";

// Folder id "f1" gives a key that starts with "disband/" and ends with "/f1". Recording, settling
// and checking all build it here, so they reach the same entry.
std::string disbandKey(const std::string& folderId) {
    return QXOutboxEntry::key(kDisband, QXOutbox::kFolder, QXOutbox::kFolderFamily, folderId);
}

} // namespace

// The id goes in twice, as origin id and as server id, because a folder disbanded here is already
// known by the server's id.
bool QXOutbox::disbandOwed(const std::string& folderId) {
    return QXOutboxEntry::record(disbandKey(folderId), kFolder, kFolderFamily, folderId, {},
                                 kDisband, folderId);
}

bool QXOutbox::disbandSettled(const std::string& folderId) {
    return QXOutboxModel::deleteWithWhere(QXOutboxEntry::byKey(disbandKey(folderId)));
}

bool QXOutbox::isDisbandOwed(const std::string& folderId) {
    return QXOutboxModel::rowCountWithWhere(QXOutboxEntry::byKey(disbandKey(folderId))) > 0;
}

// The op in the filter keeps out other entries of the same kind and family.
std::vector<std::string> QXOutbox::owedDisbands() {
    std::vector<std::string> ids;
    for (const auto& entry : QXOutboxModel::searchWithWhere(
             DBWhere("kind = ? and family = ? and op = ?",
                     {qx::Value(kFolder), qx::Value(kFolderFamily), qx::Value(kDisband)}),
             "made_at"))
        ids.push_back(entry->recordId());
    return ids;
}
