/*
 * Reads one text column row by row through a single SQLite blob handle, opened on the first
 * request and moved to other rows afterwards. Both size and read go through open, so the handle
 * sits on the asked row before its length or bytes are taken.
 */
#include "StoredText.h"

#include "ServerDatabase.h"

#include <sqlite3.h>

namespace qx::server {

StoredText::~StoredText() {
    sqlite3_blob_close(blob_);
}

void StoredText::open(std::int64_t rowid) {
    if (blob_ && rowid == rowid_) return;
    // Moving an open handle to another row is cheaper than opening one again.
    const int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                         : sqlite3_blob_open(db_, "main", table_, column_, rowid, 0, &blob_);
    if (rc != SQLITE_OK) {
        // The message is copied before the close, because a later call on the connection may
        // replace it. Clearing the handle makes the next request open afresh.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        throw DatabaseError("cannot read " + std::string(table_) + "." + column_ + ": " + why);
    }
    rowid_ = rowid;
}

std::size_t StoredText::size(std::int64_t rowid) {
    open(rowid);
    return static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
}

std::string StoredText::read(std::int64_t rowid) {
    std::string text(size(rowid), '\0');
    if (!text.empty() &&
        sqlite3_blob_read(blob_, text.data(), static_cast<int>(text.size()), 0) != SQLITE_OK)
        throw DatabaseError("cannot read " + std::string(table_) + "." + column_ + ": " +
                            sqlite3_errmsg(db_));
    return text;
}

} // namespace qx::server
