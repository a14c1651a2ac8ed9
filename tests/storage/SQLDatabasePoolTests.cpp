/*
 * Drives a connection pool from one and from several threads and checks its three counts, its
 * limit, its delegate and its transaction wrappers. A callback borrows a connection for as long as
 * it runs; when the pool can lend none, inDatabase still runs the callback, with a null pointer.
 * Results are read through a separate raw connection, which sees committed rows only. The fixture
 * leaves one idle connection behind, and several tests count on it or release it first.
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabasePool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using storage_test::LogCapture;
using storage_test::RawConnection;

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.file("pool.db");
        pool = SQLDatabasePool::databasePoolWithPath(path);
        // The ASSERT macros return from the lambda only, so a failure here does not stop SetUp
        // itself.
        pool->inDatabase([](SQLDatabase* db) {
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->executeUpdate("create table t (v)"));
        });
    }
    qx::test::TempHome home;
    std::string path;
    std::shared_ptr<SQLDatabasePool> pool;
};

// Lets n threads meet inside their callbacks, so each must hold its own connection at once.
// The last to arrive runs `whenAllHere` before any leaves: the others are all waiting then.
class Rendezvous {
public:
    // Good for one meeting: the counter is not set back once it has reached 0.
    explicit Rendezvous(int n) : waiting_(n) {}
    void arriveAndWait(const std::function<void()>& whenAllHere) {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) {
            // Runs with mutex_ held, so the callback must not come back to this object.
            whenAllHere();
            cv_.notify_all();
        }
        // The predicate covers spurious wakeups and lets the last thread, which finds 0 already,
        // pass without waiting.
        cv_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_;
};

TEST_F(PoolTest, LendsSeparateConnectionsToSeveralThreads) {
    constexpr int kThreads = 4;
    Rendezvous meet(kThreads);
    std::mutex mutex;
    std::set<SQLDatabase*> seen;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            pool->inDatabase([&](SQLDatabase* db) {
                ASSERT_TRUE(db);
                {
                    // The inner scope frees this lock before the meeting. Held any longer, it
                    // would keep the other threads from reaching the meeting, and all would wait
                    // for ever.
                    std::lock_guard lock(mutex);
                    seen.insert(db);
                }
                // Counted while every thread holds its connection and none is between two
                // steps of the pool (the counts are read one by one).
                meet.arriveAndWait([&] {
                    EXPECT_EQ(pool->countOfCheckedOutDatabases(),
                              static_cast<std::size_t>(kThreads));
                    EXPECT_EQ(pool->countOfOpenDatabases(), pool->countOfCheckedInDatabases() +
                                                                pool->countOfCheckedOutDatabases());
                });
                EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {i}));
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four distinct pointers show that no connection was lent twice at the same time.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0u);
    EXPECT_EQ(pool->countOfCheckedInDatabases(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(RawConnection(path).text("select count(*) from t"), "4");
    pool->releaseAllDatabases();
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
}

TEST_F(PoolTest, MaximumOfOneLeavesTheSecondCallerWithout) {
    // The connection made in SetUp already fills this limit, so the outer call reuses it and
    // nothing is left for a second caller.
    pool->setMaximumNumberOfDatabasesToCreate(1);
    LogCapture log;
    SQLDatabase* first = nullptr;
    bool secondGotNone = false;
    pool->inDatabase([&](SQLDatabase* db) {
        first = db;
        std::thread other(
            [&] { pool->inDatabase([&](SQLDatabase* db2) { secondGotNone = !db2; }); });
        // Joined inside the callback, so the first connection is still out while the other thread
        // asks.
        other.join();
    });
    EXPECT_TRUE(secondGotNone);
    EXPECT_TRUE(log.contains("Maximum number of databases (1) has already been reached!"));
    pool->inDatabase([&](SQLDatabase* db) { EXPECT_EQ(db, first); }); // reused
    EXPECT_EQ(pool->countOfOpenDatabases(), 1u);
}

TEST_F(PoolTest, DoubleCheckInIsRefused) {
    LogCapture log;
    // Takes the idle connection from SetUp out of the pool by hand; unlike inDatabase, this leaves
    // the return to the caller.
    auto db = pool->db();
    ASSERT_TRUE(db);
    EXPECT_TRUE(pool->pushDatabaseBackInPool(db));
    EXPECT_FALSE(pool->pushDatabaseBackInPool(db));
    EXPECT_TRUE(log.contains("Database already in pool"));
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1u);
    // Returning null counts as success, with nothing added.
    EXPECT_TRUE(pool->pushDatabaseBackInPool(nullptr));
}

// Answers the pool's question with a switch the test can flip, and counts the connections it is
// told of.
struct RefusingDelegate : SQLDatabasePoolDelegate {
    bool refuse = true;
    int added = 0;
    bool databasePoolShouldAddDatabaseToPool(SQLDatabasePool& pool,
                                             const std::shared_ptr<SQLDatabase>&) override {
        (void)pool.countOfOpenDatabases(); // the pool may be asked from inside its own question
        return !refuse;
    }
    void databasePoolDidAddDatabase(SQLDatabasePool&,
                                    const std::shared_ptr<SQLDatabase>&) override {
        ++added;
    }
};

TEST_F(PoolTest, DelegateRefusesOrIsToldOfNewConnections) {
    // An idle connection would be lent without asking the delegate, so the one from SetUp has to
    // go first.
    pool->releaseAllDatabases();
    auto delegate = std::make_shared<RefusingDelegate>();
    pool->setDelegate(delegate);
    bool gotNone = false;
    pool->inDatabase([&](SQLDatabase* db) { gotNone = !db; });
    EXPECT_TRUE(gotNone);
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
    delegate->refuse = false;
    pool->inDatabase([&](SQLDatabase* db) { EXPECT_TRUE(db); });
    pool->inDatabase([&](SQLDatabase* db) { EXPECT_TRUE(db); });
    // The first call creates and announces a connection and the second reuses it, so the count
    // stays at 1.
    EXPECT_EQ(delegate->added, 1);
}

TEST_F(PoolTest, TransactionsAndSavePoints) {
    // A rollback the callback asks for is not a failure: the answer is still true.
    EXPECT_TRUE(pool->inTransaction([](SQLDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values ('undone')");
        *rollback = true;
    }));
    EXPECT_TRUE(pool->inDeferredTransaction(
        [](SQLDatabase* db, bool*) { db->executeUpdate("insert into t values ('kept')"); }));
    // Save points report the other way round from transactions: an empty optional means success, a
    // value is the error.
    auto failure = pool->inSavePoint([](SQLDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values ('undone too')");
        *rollback = true;
    });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(RawConnection(path).text("select group_concat(v) from t"), "kept");
}

TEST_F(PoolTest, FailedBeginIsReported) {
    // Shortens the wait on the idle connection, which the transaction below then borrows again.
    pool->inDatabase([](SQLDatabase* db) { db->setMaxBusyRetryTimeInterval(0.05); });
    RawConnection other(path);
    // While this lock is held, BEGIN IMMEDIATE cannot get its write lock and fails before the
    // callback could run.
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    bool ran = false;
    qx::Error error;
    EXPECT_FALSE(pool->inImmediateTransaction([&](SQLDatabase*, bool*) { ran = true; }, &error));
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.code, SQLITE_BUSY);
    other.exec("ROLLBACK");
    // The connection goes back to the pool on the failure path as well.
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0u);
}

TEST_F(PoolTest, UnopenablePathGivesNone) {
    LogCapture log;
    // Making the pool opens no file. SQLite does not create missing directories, so the failure
    // shows at the first borrowing.
    auto broken = SQLDatabasePool::databasePoolWithPath(home.file("no/dir/x.db"));
    bool gotNone = false;
    broken->inDatabase([&](SQLDatabase* db) { gotNone = !db; });
    EXPECT_TRUE(gotNone);
    EXPECT_TRUE(log.contains("Could not open up the database at path"));
    EXPECT_EQ(broken->countOfOpenDatabases(), 0u);
    qx::Error error;
    // With no connection at all, a transaction answers false and fills the error instead of
    // running the callback.
    EXPECT_FALSE(broken->inTransaction([](SQLDatabase*, bool*) {}, &error));
    EXPECT_EQ(error.domain, "SQLDatabase");
}

} // namespace
