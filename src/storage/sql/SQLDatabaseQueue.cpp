/*
 * Serialises work on one SQLite connection by running each block synchronously on a private serial
 * dispatch queue. Apart from interrupt, an operation first refuses a call made from its own queue,
 * then moves onto the queue, gets the connection from database(), which reopens it when needed,
 * and passes the work to SQLDatabase. Results come back through variables captured by reference,
 * which works because sync returns only once the block has run. Replacing db_ is done under
 * dbMutex_, so interrupt can reach the connection from another thread while a block is still
 * running.
 */
#include "storage/sql/SQLDatabaseQueue.h"

#include "platform/foundation/Log.h"
#include "storage/sql/SQLResultSet.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>

namespace {

// The queue-specific key under which each dispatch queue names its SQLDatabaseQueue.
const char kQueueKey = 0;

constexpr const char* kReentrantMessage =
    "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock";

std::string pathText(const std::optional<std::string>& path) {
    return path ? *path : std::string("(null)");
}

// What the queue's operations report when its database cannot be (re)opened.
qx::Error cannotOpenError() {
    return qx::Error::withDescription("SQLDatabase", SQLITE_CANTOPEN,
                                      "could not open the database");
}

} // namespace

std::shared_ptr<SQLDatabaseQueue>
SQLDatabaseQueue::databaseQueueWithPath(std::optional<std::string> path, int flags,
                                        std::optional<std::string> vfs) {
    // Construction and opening are separate steps: a constructor cannot answer null, and from
    // inside it the virtual makeDatabase would not reach a subclass's override.
    auto queue = std::make_shared<SQLDatabaseQueue>(std::move(path), flags, std::move(vfs));
    if (!queue->openInitialDatabase()) return nullptr;
    return queue;
}

std::shared_ptr<SQLDatabaseQueue>
SQLDatabaseQueue::databaseQueueWithURL(const std::string& url, int flags,
                                       std::optional<std::string> vfs) {
    // The probe is not opened here; it only turns the URL into the path that the real connection
    // will use.
    auto probe = SQLDatabase::databaseWithURL(url);
    return databaseQueueWithPath(probe->databasePath(), flags, std::move(vfs));
}

SQLDatabaseQueue::SQLDatabaseQueue(std::optional<std::string> path, int flags,
                                   std::optional<std::string> vfs)
    : openFlags_(flags), path_(std::move(path)), vfsName_(std::move(vfs)) {
    // description() formats nothing but the object's address, so it can be called this early, and
    // it gives each live queue its own label.
    queue_ = qx::dispatch::Queue::serial("sqldb." + description());
    // The address of kQueueKey is the key, so its value does not matter. The stored pointer is
    // what isOnOwnQueue compares with.
    queue_->setSpecific(&kQueueKey, this);
}

SQLDatabaseQueue::~SQLDatabaseQueue() {
    // queue() hands out shared ownership, so the dispatch queue may outlive this object. A stale
    // pointer left in it would match a later SQLDatabaseQueue allocated at the same address.
    queue_->setSpecific(&kQueueKey, nullptr);
    std::shared_ptr<SQLDatabase> db;
    {
        std::lock_guard lock(dbMutex_);
        db = std::move(db_);
    }
    if (db) db->close();
}

std::string SQLDatabaseQueue::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<SQLDatabaseQueue: %p>", static_cast<const void*>(this));
    return text;
}

std::shared_ptr<SQLDatabase>
SQLDatabaseQueue::makeDatabase(const std::optional<std::string>& path) {
    return SQLDatabase::databaseWithPath(path);
}

bool SQLDatabaseQueue::openInitialDatabase() {
    auto db = makeDatabase(path_);
    if (!db->openWithFlags(openFlags_, vfsName_)) {
        qx::Log::format("Could not create database queue for path %s", pathText(path_).c_str());
        return false;
    }
    std::lock_guard lock(dbMutex_);
    db_ = std::move(db);
    return true;
}

// Must run on the queue. The first test reads db_ without dbMutex_, which relies on database() and
// close() making their writes on that same queue while interrupt only reads the pointer.
SQLDatabase* SQLDatabaseQueue::database() {
    if (db_ && db_->isOpen()) return db_.get();
    // A connection object that exists but is closed is reopened in place; after close() there is
    // none, and makeDatabase supplies a new one.
    auto db = db_ ? db_ : makeDatabase(path_);
    if (!db->openWithFlags(openFlags_, vfsName_)) {
        qx::Log::format("SQLDatabaseQueue could not reopen database for path %s",
                        pathText(path_).c_str());
        // Dropping the object makes the next call start again from makeDatabase instead of
        // retrying the one that failed.
        std::lock_guard lock(dbMutex_);
        db_.reset();
        return nullptr;
    }
    std::lock_guard lock(dbMutex_);
    db_ = std::move(db);
    return db_.get();
}

bool SQLDatabaseQueue::isOnOwnQueue() const {
    // Inside another SQLDatabaseQueue's callback the key yields that other object, so nesting
    // calls on two different queues is not refused here.
    return qx::dispatch::Queue::currentSpecific(&kQueueKey) == this;
}

// Answers true when the caller must give up. It has to run before sync, because a serial queue
// waiting for itself would never get to the new block.
bool SQLDatabaseQueue::refuseReentrantCall(const char* operation, qx::Error* error) {
    if (!isOnOwnQueue()) return false;
    qx::Log::format("%s (%s)", kReentrantMessage, operation);
    qx::setError(error,
                 qx::Error::withDescription("SQLDatabase", SQLITE_MISUSE, kReentrantMessage));
    return true;
}

bool SQLDatabaseQueue::inDatabase(const DatabaseBlock& block) {
    if (refuseReentrantCall("inDatabase", nullptr)) return false;
    queue_->sync([&] {
        SQLDatabase* db = database();
        // The block is called even when db is null, so it has to test the pointer; transaction and
        // savepoint blocks are skipped in that case.
        if (block) block(db);
        if (db && db->hasOpenResultSets())
            qx::Log::write("Warning: there is at least one open result set around after "
                           "performing [SQLDatabaseQueue inDatabase:]");
    });
    return true;
}

bool SQLDatabaseQueue::transaction(TransactionKind kind, const TransactionBlock& block,
                                   qx::Error* error) {
    if (refuseReentrantCall("inTransaction", error)) return false;
    bool ok = false;
    queue_->sync([&] {
        SQLDatabase* db = database();
        // ok is still false here, so a failed reopen answers false with the cannot-open error and
        // never reaches the block.
        if (!db) {
            qx::setError(error, cannotOpenError());
            return;
        }
        ok = db->transactionScope(
            kind,
            [&](bool* rollback) {
                if (block) block(db, rollback);
            },
            error);
    });
    return ok;
}

// Plain inTransaction is exclusive, unlike SQLite's bare "begin", which is deferred.
bool SQLDatabaseQueue::inTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Exclusive, block, error);
}
bool SQLDatabaseQueue::inExclusiveTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Exclusive, block, error);
}
// A deferred transaction takes no lock until its first read or write, so a busy error can appear
// inside the block rather than at the begin.
bool SQLDatabaseQueue::inDeferredTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Deferred, block, error);
}
// An immediate transaction takes the write lock at the begin, so competing writers are found
// before the block runs.
bool SQLDatabaseQueue::inImmediateTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Immediate, block, error);
}

std::optional<qx::Error> SQLDatabaseQueue::inSavePoint(const TransactionBlock& block) {
    // One counter serves all queues of the process: the first savepoint is "savePoint0", the next
    // "savePoint1", whichever queue asks.
    static std::atomic<std::uint64_t> savePointCounter{0};
    qx::Error refusal;
    if (refuseReentrantCall("inSavePoint", &refusal)) return refusal;
    std::optional<qx::Error> failure;
    queue_->sync([&] {
        SQLDatabase* db = database();
        if (!db) {
            failure = cannotOpenError();
            return;
        }
        std::string name = "savePoint" + std::to_string(savePointCounter.fetch_add(1));
        failure = db->savePointScope(name, [&](bool* rollback) {
            if (block) block(db, rollback);
        });
    });
    return failure;
}

bool SQLDatabaseQueue::checkpoint(SQLCheckpointMode mode, qx::Error* error) {
    return checkpoint(mode, std::nullopt, nullptr, nullptr, error);
}

bool SQLDatabaseQueue::checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                                  qx::Error* error) {
    return checkpoint(mode, name, nullptr, nullptr, error);
}

bool SQLDatabaseQueue::checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                                  int* logFrameCount, int* checkpointCount, qx::Error* error) {
    if (refuseReentrantCall("checkpoint", error)) return false;
    bool ok = false;
    queue_->sync([&] {
        SQLDatabase* db = database();
        if (!db) {
            qx::setError(error, cannotOpenError());
            return;
        }
        ok = db->checkpoint(mode, name, logFrameCount, checkpointCount, error);
    });
    return ok;
}

void SQLDatabaseQueue::close() {
    if (refuseReentrantCall("close", nullptr)) return;
    queue_->sync([&] {
        std::shared_ptr<SQLDatabase> db;
        {
            std::lock_guard lock(dbMutex_);
            // Taking db_ out under the mutex waits for an interrupt already in progress and makes
            // later ones find null, so none can reach the connection while it is being closed.
            db = std::move(db_);
        }
        if (db) db->close();
    });
}

// Going through the queue would wait for the very statement that is to be stopped. Holding the
// mutex during the call keeps close() from taking the connection away meanwhile. Answers false
// when there is no connection.
bool SQLDatabaseQueue::interrupt() {
    std::lock_guard lock(dbMutex_);
    return db_ ? db_->interrupt() : false;
}
