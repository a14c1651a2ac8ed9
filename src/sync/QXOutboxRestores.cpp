// The outbox's entries of notes restored under their temporary id (QXOutbox::restoredUnheard).
#include "sync/QXOutbox.h"
#include "sync/QXOutboxEntry.h"

namespace {

// Keyed by the temporary id, so the entry is found only by that id, even once the note has
// another.
std::string restoredKey(const std::string& family, const std::string& localId) {
    return QXOutboxEntry::key("restored", QXOutbox::kNote, family, localId);
}

} // namespace

bool QXOutbox::restoredUnheard(const std::string& family, const std::string& localId) {
    return QXOutboxEntry::record(restoredKey(family, localId), kNote, family, localId, {},
                                 "restored");
}

// Reads and clears in one call: the first call after a restore gives true, the next false. A
// delete that fails also gives false.
bool QXOutbox::takeRestored(const std::string& family, const std::string& localId) {
    const DBWhere where = QXOutboxEntry::byKey(restoredKey(family, localId));
    if (QXOutboxModel::rowCountWithWhere(where) == 0) return false;
    return QXOutboxModel::deleteWithWhere(where);
}
