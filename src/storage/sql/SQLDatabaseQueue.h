#pragma once
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "storage/sql/SQLDatabase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Makes one SQLDatabase safe to use from many threads: every piece of work runs synchronously
// on a private serial queue, so one callback at a time touches the connection while the caller
// waits. A callback that calls inDatabase on its own queue again is refused (it would wait for
// itself for ever).
class SQLDatabaseQueue : public qx::Object {
public:
    using DatabaseBlock = std::function<void(SQLDatabase* db)>;
    // The block sets *rollback to undo the transaction's (or savepoint's) work.
    using TransactionBlock = std::function<void(SQLDatabase* db, bool* rollback)>;

    static constexpr int kDefaultFlags = 0x6; // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE

    // None when the database cannot be opened. No path: an in-memory database.
    static std::shared_ptr<SQLDatabaseQueue>
    databaseQueueWithPath(std::optional<std::string> path, int flags = kDefaultFlags,
                          std::optional<std::string> vfs = std::nullopt);
    static std::shared_ptr<SQLDatabaseQueue>
    databaseQueueWithURL(const std::string& url, int flags = kDefaultFlags,
                         std::optional<std::string> vfs = std::nullopt);

    // Public for make_shared; use databaseQueueWithPath (which opens the database).
    SQLDatabaseQueue(std::optional<std::string> path, int flags, std::optional<std::string> vfs);
    ~SQLDatabaseQueue() override;

    std::string className() const override { return "SQLDatabaseQueue"; }
    std::string description() const override;

    const std::optional<std::string>& path() const { return path_; }
    int openFlags() const { return openFlags_; }
    const std::optional<std::string>& vfsName() const { return vfsName_; }
    void setVfsName(std::optional<std::string> name) { vfsName_ = std::move(name); }
    const std::shared_ptr<qx::dispatch::Queue>& queue() const { return queue_; }

    // Runs block with the database (none when it could not be reopened). Answers false, logs
    // the refusal and skips the block when called from inside one of this queue's callbacks.
    bool inDatabase(const DatabaseBlock& block);

    // Begin, block, then commit (or roll back when the block asked). Answers false with the
    // error when the begin or the commit failed (a failed commit is rolled back) or when the
    // call was re-entrant; the block is not called when the begin failed.
    bool inTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inExclusiveTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inDeferredTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inImmediateTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    // Runs block inside a uniquely named savepoint; answers the scope's error, or none.
    std::optional<qx::Error> inSavePoint(const TransactionBlock& block);

    bool checkpoint(SQLCheckpointMode mode, qx::Error* error = nullptr);
    bool checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                    qx::Error* error);
    bool checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                    int* logFrameCount, int* checkpointCount, qx::Error* error);

    // Closes and drops the database; the next piece of work opens a fresh one.
    void close();
    // Reaches the database directly (not through the queue) to stop a running statement.
    bool interrupt();

protected:
    // Makes the database objects of this queue; a specialised queue may make a specialised one
    // (its factory then calls openInitialDatabase after construction).
    virtual std::shared_ptr<SQLDatabase> makeDatabase(const std::optional<std::string>& path);
    bool openInitialDatabase();

private:
    using TransactionKind = SQLDatabase::TransactionKind;
    // On the queue: the open database, reopening it when needed; none when that failed.
    SQLDatabase* database();
    bool isOnOwnQueue() const;
    bool refuseReentrantCall(const char* operation, qx::Error* error);
    bool transaction(TransactionKind kind, const TransactionBlock& block, qx::Error* error);

    std::shared_ptr<qx::dispatch::Queue> queue_;
    std::shared_ptr<SQLDatabase> db_;
    // Guards db_ against interrupt, the one access from outside the queue.
    mutable std::mutex dbMutex_;
    int openFlags_;
    std::optional<std::string> path_;
    std::optional<std::string> vfsName_;
};
