// Transactions, savepoints and write-ahead-log checkpoints of SQLDatabase.
#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <atomic>

namespace {

// Names the savepoints of SQLDatabase::inSavePoint; shared by every connection of the process.
std::atomic<std::uint64_t> savePointCounter{0};

// A savepoint name cannot be bound as a parameter, so it is written as a quoted literal with each
// inner quote doubled: it's becomes 'it''s'.
std::string quotedName(const std::string& name) {
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'') quoted.push_back('\'');
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace

// SQLite switches autocommit off while a transaction is open, including one started by an
// outermost savepoint. With no connection the answer is false and SQLite is not asked.
bool SQLDatabase::isInTransaction() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

// Takes the exclusive lock at once, so contention shows up here and not at a later statement.
bool SQLDatabase::beginTransaction() {
    return executeUpdate("begin exclusive transaction");
}
bool SQLDatabase::beginExclusiveTransaction() {
    return executeUpdate("begin exclusive transaction");
}
bool SQLDatabase::beginDeferredTransaction() {
    return executeUpdate("begin deferred transaction");
}
bool SQLDatabase::beginImmediateTransaction() {
    return executeUpdate("begin immediate transaction");
}
bool SQLDatabase::commit() {
    return executeUpdate("commit transaction");
}
bool SQLDatabase::rollback() {
    return executeUpdate("rollback transaction");
}

bool SQLDatabase::startSavePointWithName(const std::string& name, qx::Error* error) {
    return executeUpdateCore("savepoint " + quotedName(name) + ";", error, {}, nullptr);
}

bool SQLDatabase::releaseSavePointWithName(const std::string& name, qx::Error* error) {
    return executeUpdateCore("release savepoint " + quotedName(name) + ";", error, {}, nullptr);
}

// Undoes the work done since the savepoint but leaves the savepoint itself on SQLite's stack, so
// it still has to be released.
bool SQLDatabase::rollbackToSavePointWithName(const std::string& name, qx::Error* error) {
    return executeUpdateCore("rollback transaction to savepoint " + quotedName(name) + ";", error,
                             {}, nullptr);
}

std::optional<qx::Error> SQLDatabase::inSavePoint(const std::function<void(bool*)>& block) {
    // The "dbSavePoint" prefix keeps these names apart from the queue's "savePoint" names, whose
    // separate counter also starts at 0.
    return savePointScope("dbSavePoint" + std::to_string(savePointCounter.fetch_add(1)), block);
}

std::optional<qx::Error> SQLDatabase::savePointScope(const std::string& name,
                                                     const std::function<void(bool*)>& block) {
    qx::Error error;
    // If the savepoint could not be started the block is not run, and there is nothing to release.
    if (!startSavePointWithName(name, &error)) return error;
    std::optional<qx::Error> failure;
    bool shouldRollback = false;
    if (block) block(&shouldRollback);
    if (shouldRollback && !rollbackToSavePointWithName(name, &error)) failure = error;
    // The release runs after a rollback too, since otherwise the savepoint would stay open and
    // hold up the enclosing transaction. When both steps fail, the release's error is the one
    // reported.
    if (!releaseSavePointWithName(name, &error)) failure = error;
    return failure;
}

// Answers true when the transaction ended the way the block asked, so a successful requested
// rollback is true as well; true does not by itself mean that anything was committed. A null block
// gives an empty transaction that is committed.
bool SQLDatabase::transactionScope(TransactionKind kind, const std::function<void(bool*)>& block,
                                   qx::Error* error) {
    bool begun = kind == TransactionKind::Exclusive  ? beginTransaction()
                 : kind == TransactionKind::Deferred ? beginDeferredTransaction()
                                                     : beginImmediateTransaction();
    if (!begun) {
        qx::setError(error, lastError());
        return false;
    }
    bool shouldRollback = false;
    if (block) block(&shouldRollback);
    if (shouldRollback) {
        if (rollback()) return true;
        qx::setError(error, lastError());
        return false;
    }
    if (commit()) return true;
    // A failed commit leaves the transaction open: undo it rather than leave it dangling.
    qx::setError(error, lastError());
    // The commit's error was read first because this rollback runs on the same connection and
    // could replace its last error. The rollback's own result is ignored, as the answer is false
    // either way.
    rollback();
    return false;
}

bool SQLDatabase::checkpoint(SQLCheckpointMode mode, qx::Error* error) {
    return checkpoint(mode, std::nullopt, nullptr, nullptr, error);
}

bool SQLDatabase::checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                             qx::Error* error) {
    return checkpoint(mode, name, nullptr, nullptr, error);
}

bool SQLDatabase::checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                             int* logFrameCount, int* checkpointCount, qx::Error* error) {
    pendingErrorCode_ = 0;
    // SQLite does not check for a missing connection here: a closed database is not open.
    if (!databaseExists()) {
        qx::setError(error, qx::Error::withDescription("SQLDatabase", SQLITE_MISUSE,
                                                       "the database is not open"));
        return false;
    }
    // A null name makes SQLite checkpoint all attached databases. mode is passed on as a plain
    // integer, so its enumerators must keep SQLite's own checkpoint values. On a database not in
    // WAL mode the call succeeds and sets both counts to -1.
    int rc = sqlite3_wal_checkpoint_v2(db_, name ? name->c_str() : nullptr, mode, logFrameCount,
                                       checkpointCount);
    // A busy result counts as failure too, although part of the log may already have been copied
    // back.
    if (rc != SQLITE_OK) {
        qx::setError(error, lastError());
        if (logsErrors_) qx::Log::format("%s", lastErrorMessage().c_str());
        return false;
    }
    return true;
}
