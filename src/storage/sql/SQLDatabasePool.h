#pragma once
#include "platform/foundation/Error.h"
#include "storage/sql/SQLDatabase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SQLDatabasePool;

// Told about the pool's connections; both operations are optional.
class SQLDatabasePoolDelegate {
public:
    virtual ~SQLDatabasePoolDelegate() = default;
    // Asked at every check-out; false refuses (and closes) the connection.
    virtual bool databasePoolShouldAddDatabaseToPool(SQLDatabasePool& pool,
                                                     const std::shared_ptr<SQLDatabase>& db) {
        return true;
    }
    // Told of each newly created connection.
    virtual void databasePoolDidAddDatabase(SQLDatabasePool& pool,
                                            const std::shared_ptr<SQLDatabase>& db) {}
};

// Lends open connections on one database file to concurrent callers: each piece of work checks
// a connection out, runs on the caller's own thread and puts it back. Idle connections are
// reused last-in first-out; new ones are opened on demand up to an optional maximum.
class SQLDatabasePool : public qx::Object {
public:
    using DatabaseBlock = std::function<void(SQLDatabase* db)>;
    using TransactionBlock = std::function<void(SQLDatabase* db, bool* rollback)>;

    static constexpr int kDefaultFlags = 0x6; // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE

    static std::shared_ptr<SQLDatabasePool>
    databasePoolWithPath(std::optional<std::string> path, int flags = kDefaultFlags,
                         std::optional<std::string> vfs = std::nullopt);
    static std::shared_ptr<SQLDatabasePool>
    databasePoolWithURL(const std::string& url, int flags = kDefaultFlags,
                        std::optional<std::string> vfs = std::nullopt);
    // Public for make_shared; opens nothing.
    SQLDatabasePool(std::optional<std::string> path, int flags, std::optional<std::string> vfs);
    ~SQLDatabasePool() override;

    std::string className() const override { return "SQLDatabasePool"; }
    std::string description() const override;

    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path);
    int openFlags() const { return openFlags_; }
    std::optional<std::string> vfsName() const;
    void setVfsName(std::optional<std::string> name);
    std::weak_ptr<SQLDatabasePoolDelegate> delegate() const;
    void setDelegate(std::weak_ptr<SQLDatabasePoolDelegate> delegate);
    std::uint64_t maximumNumberOfDatabasesToCreate() const;
    void setMaximumNumberOfDatabasesToCreate(std::uint64_t maximum);

    std::size_t countOfCheckedInDatabases() const;
    std::size_t countOfCheckedOutDatabases() const;
    std::size_t countOfOpenDatabases() const;

    // Runs block with a checked-out connection (none when none could be had), then puts it back.
    void inDatabase(const DatabaseBlock& block);
    // Begin, block, commit (or roll back when asked). Answers false with the error when no
    // connection could be had or the begin or the commit failed (a failed commit is rolled
    // back); the block is not called then, except after a failed commit.
    bool inTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inExclusiveTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inDeferredTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    bool inImmediateTransaction(const TransactionBlock& block, qx::Error* error = nullptr);
    std::optional<qx::Error> inSavePoint(const TransactionBlock& block);

    // Empties both lists; each connection closes when its last owner lets it go.
    void releaseAllDatabases();
    // Check-out: an idle or new open connection, or none (maximum reached, open failed, or the
    // delegate refused).
    std::shared_ptr<SQLDatabase> db();
    // Check-in. Putting back a connection that is already idle is refused: logged, false.
    bool pushDatabaseBackInPool(const std::shared_ptr<SQLDatabase>& db);

protected:
    virtual std::shared_ptr<SQLDatabase> makeDatabase(const std::optional<std::string>& path);

private:
    using TransactionKind = SQLDatabase::TransactionKind;
    bool transaction(TransactionKind kind, const TransactionBlock& block, qx::Error* error);

    // Guards the two lists; recursive so a delegate may read the counts while asked.
    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<SQLDatabase>> databaseInPool_;
    std::vector<std::shared_ptr<SQLDatabase>> databaseOutPool_;
    int openFlags_;
    std::optional<std::string> path_;
    std::weak_ptr<SQLDatabasePoolDelegate> delegate_;
    std::uint64_t maximumNumberOfDatabasesToCreate_ = 0;
    std::optional<std::string> vfsName_;
};
