/*
 * Keeps SQLite connections for reuse and lends each to one caller at a time. A checkout takes an
 * idle connection or makes one within the limit, opens it and lets the delegate refuse it; a
 * return moves it back to the idle list. The two lists and the settings are shared between threads
 * under one lock. The block, transaction and save point helpers borrow a connection, run the
 * caller's code outside that lock and hand the connection back.
 */
#include "storage/sql/SQLDatabasePool.h"

#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

bool contains(const std::vector<std::shared_ptr<SQLDatabase>>& list,
              const std::shared_ptr<SQLDatabase>& db) {
    return std::find(list.begin(), list.end(), db) != list.end();
}

// Stands for every reason a checkout returns nothing: limit reached, open failed or delegate
// refused. The callers see only a null connection and cannot tell these apart.
qx::Error noConnectionError() {
    return qx::Error::withDescription("SQLDatabase", SQLITE_CANTOPEN,
                                      "no database connection could be checked out of the pool");
}

} // namespace

std::shared_ptr<SQLDatabasePool>
SQLDatabasePool::databasePoolWithPath(std::optional<std::string> path, int flags,
                                      std::optional<std::string> vfs) {
    return std::make_shared<SQLDatabasePool>(std::move(path), flags, std::move(vfs));
}

std::shared_ptr<SQLDatabasePool>
SQLDatabasePool::databasePoolWithURL(const std::string& url, int flags,
                                     std::optional<std::string> vfs) {
    // The temporary database serves only to turn the URL into a path; it does not join the pool.
    return databasePoolWithPath(SQLDatabase::databaseWithURL(url)->databasePath(), flags,
                                std::move(vfs));
}

SQLDatabasePool::SQLDatabasePool(std::optional<std::string> path, int flags,
                                 std::optional<std::string> vfs)
    : openFlags_(flags), path_(std::move(path)), vfsName_(std::move(vfs)) {}

SQLDatabasePool::~SQLDatabasePool() = default;

std::string SQLDatabasePool::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<SQLDatabasePool: %p>", static_cast<const void*>(this));
    return text;
}

// Used for connections made from now on; those already in the pool keep the path they were made
// with.
void SQLDatabasePool::setPath(std::optional<std::string> path) {
    std::lock_guard lock(lock_);
    path_ = std::move(path);
}

std::optional<std::string> SQLDatabasePool::vfsName() const {
    std::lock_guard lock(lock_);
    return vfsName_;
}

void SQLDatabasePool::setVfsName(std::optional<std::string> name) {
    std::lock_guard lock(lock_);
    vfsName_ = std::move(name);
}

std::weak_ptr<SQLDatabasePoolDelegate> SQLDatabasePool::delegate() const {
    std::lock_guard lock(lock_);
    return delegate_;
}

void SQLDatabasePool::setDelegate(std::weak_ptr<SQLDatabasePoolDelegate> delegate) {
    std::lock_guard lock(lock_);
    delegate_ = std::move(delegate);
}

std::uint64_t SQLDatabasePool::maximumNumberOfDatabasesToCreate() const {
    std::lock_guard lock(lock_);
    return maximumNumberOfDatabasesToCreate_;
}

// Zero means no limit. Lowering the maximum closes nothing; it only stops new connections while
// the count is at or above it.
void SQLDatabasePool::setMaximumNumberOfDatabasesToCreate(std::uint64_t maximum) {
    std::lock_guard lock(lock_);
    maximumNumberOfDatabasesToCreate_ = maximum;
}

std::size_t SQLDatabasePool::countOfCheckedInDatabases() const {
    std::lock_guard lock(lock_);
    return databaseInPool_.size();
}

std::size_t SQLDatabasePool::countOfCheckedOutDatabases() const {
    std::lock_guard lock(lock_);
    return databaseOutPool_.size();
}

std::size_t SQLDatabasePool::countOfOpenDatabases() const {
    std::lock_guard lock(lock_);
    // Both sizes are read under one lock, so a connection moving between the lists is not missed
    // or counted twice.
    return databaseInPool_.size() + databaseOutPool_.size();
}

std::shared_ptr<SQLDatabase> SQLDatabasePool::makeDatabase(const std::optional<std::string>& path) {
    return SQLDatabase::databaseWithPath(path);
}

// Lent connections are forgotten, not taken away: their users keep them, and one pushed back later
// joins the idle list again.
void SQLDatabasePool::releaseAllDatabases() {
    std::vector<std::shared_ptr<SQLDatabase>> in, out;
    {
        std::lock_guard lock(lock_);
        in.swap(databaseInPool_);
        out.swap(databaseOutPool_);
    }
    // The connections close here, outside the lock, unless a caller still holds one.
}

// Returns an open connection listed as lent, or nullptr. The lock is held throughout, so opening
// the file and the delegate's callbacks hold up other threads that need the pool.
std::shared_ptr<SQLDatabase> SQLDatabasePool::db() {
    std::lock_guard lock(lock_);
    std::shared_ptr<SQLDatabase> db;
    bool created = false;
    if (!databaseInPool_.empty()) {
        // Taken from the back, so the connection returned last is lent first.
        db = databaseInPool_.back();
        databaseInPool_.pop_back();
        databaseOutPool_.push_back(db);
    } else {
        std::size_t count = databaseInPool_.size() + databaseOutPool_.size();
        // Reaching the limit fails at once instead of waiting for a return: with a maximum of 2
        // and both lent, a third caller gets nullptr.
        if (maximumNumberOfDatabasesToCreate_ && count >= maximumNumberOfDatabasesToCreate_) {
            qx::Log::format("Maximum number of databases (%ld) has already been reached!",
                            static_cast<long>(count));
            return nullptr;
        }
        db = makeDatabase(path_);
        created = true;
    }

    // A reused connection is already in the lent list and a new one is not yet; erasing works for
    // both, since a missing entry is ignored.
    auto forget = [&] { std::erase(databaseOutPool_, db); };
    if (!db->openWithFlags(openFlags_, vfsName_)) {
        qx::Log::format("Could not open up the database at path %s",
                        path_ ? path_->c_str() : "(null)");
        forget();
        return nullptr;
    }
    auto delegate = delegate_.lock();
    // Asked at each checkout, for reused connections too, not just when one is created.
    if (delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, db)) {
        // A refused connection is closed and leaves the pool, so the counts stay true.
        db->close();
        forget();
        return nullptr;
    }
    // Only a new connection is missing from the list here, so the delegate hears of each addition
    // once.
    if (!contains(databaseOutPool_, db)) {
        databaseOutPool_.push_back(db);
        if (created && delegate) delegate->databasePoolDidAddDatabase(*this, db);
    }
    return db;
}

bool SQLDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SQLDatabase>& db) {
    // Null is accepted so that callers can return the result of a failed checkout without testing
    // it.
    if (!db) return true;
    std::lock_guard lock(lock_);
    // A second entry for the same connection could be lent to two callers at once, so a double
    // return is refused.
    if (contains(databaseInPool_, db)) {
        qx::Log::write("Database already in pool: The SQLDatabase being put back into the pool "
                       "is already present in the pool");
        return false;
    }
    databaseInPool_.push_back(db);
    std::erase(databaseOutPool_, db);
    return true;
}

// The block also runs when the checkout failed, and then receives a null pointer that it must
// check for.
void SQLDatabasePool::inDatabase(const DatabaseBlock& block) {
    auto db = this->db();
    if (block) block(db.get());
    pushDatabaseBackInPool(db);
}

// Without a connection the block does not run and the caller gets an error. Otherwise the block
// can ask for a rollback through the flag that transactionScope supplies.
bool SQLDatabasePool::transaction(TransactionKind kind, const TransactionBlock& block,
                                  qx::Error* error) {
    auto db = this->db();
    if (!db) {
        qx::setError(error, noConnectionError());
        return false;
    }
    bool ok = db->transactionScope(
        kind,
        [&](bool* rollback) {
            if (block) block(db.get(), rollback);
        },
        error);
    pushDatabaseBackInPool(db);
    return ok;
}

// The plain form is exclusive, just like inExclusiveTransaction; callers that want a weaker lock
// must pick deferred or immediate by name.
bool SQLDatabasePool::inTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Exclusive, block, error);
}
bool SQLDatabasePool::inExclusiveTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Exclusive, block, error);
}
bool SQLDatabasePool::inDeferredTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Deferred, block, error);
}
bool SQLDatabasePool::inImmediateTransaction(const TransactionBlock& block, qx::Error* error) {
    return transaction(TransactionKind::Immediate, block, error);
}

// An empty result means success, the reverse of the bool returned by the transaction methods.
std::optional<qx::Error> SQLDatabasePool::inSavePoint(const TransactionBlock& block) {
    static std::atomic<std::uint64_t> savePointCounter{0};
    auto db = this->db();
    if (!db) return noConnectionError();
    // The counter is shared by all pools and is atomic, so nested or parallel save points get
    // different names: "savePoint0", then "savePoint1".
    std::string name = "savePoint" + std::to_string(savePointCounter.fetch_add(1));
    auto failure = db->savePointScope(name, [&](bool* rollback) {
        if (block) block(db.get(), rollback);
    });
    pushDatabaseBackInPool(db);
    return failure;
}
