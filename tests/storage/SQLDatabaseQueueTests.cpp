/*
 * Checks a queue that runs callbacks one after another on a single connection, along with its
 * transactions, save points, checkpoints and interruption. Calls block until their callback has
 * run, so the tests can capture locals by reference and read them straight afterwards. A nested
 * call on the same queue is refused, while one on a different queue is allowed. Where locking
 * matters, a raw connection to the same file plays the rival, and it also serves to read what was
 * really committed.
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabaseQueue.h"
#include "storage/sql/SQLResultSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using storage_test::LogCapture;
using storage_test::RawConnection;

namespace {

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.file("queue.db");
        queue = SQLDatabaseQueue::databaseQueueWithPath(path);
        ASSERT_TRUE(queue);
        queue->inDatabase([](SQLDatabase* db) {
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->executeUpdate("create table t (v)"));
            ASSERT_TRUE(db->executeUpdate("insert into t values ('before')"));
        });
    }
    // Reads through a new connection, so uncommitted rows do not show. Values are joined with
    // commas, as in "before,kept".
    std::string contents() { return RawConnection(path).text("select group_concat(v) from t"); }

    qx::test::TempHome home;
    std::string path;
    std::shared_ptr<SQLDatabaseQueue> queue;
};

TEST_F(QueueTest, ReentrantCallIsRefusedWithoutDeadlock) {
    LogCapture log;
    // The answers start as true and innerRan as false, so the values checked below prove that the
    // calls were refused and the inner blocks skipped.
    bool innerRan = false, innerAnswer = true, transactionAnswer = true;
    qx::Error transactionError;
    std::optional<qx::Error> savePointError;
    bool outer = queue->inDatabase([&](SQLDatabase*) {
        innerAnswer = queue->inDatabase([&](SQLDatabase*) { innerRan = true; });
        transactionAnswer =
            queue->inTransaction([&](SQLDatabase*, bool*) { innerRan = true; }, &transactionError);
        // A save point has no bool answer; the refusal comes back as an error in the optional.
        savePointError = queue->inSavePoint([&](SQLDatabase*, bool*) { innerRan = true; });
    });
    EXPECT_TRUE(outer);
    EXPECT_FALSE(innerAnswer);
    EXPECT_FALSE(transactionAnswer);
    EXPECT_TRUE(savePointError.has_value());
    EXPECT_FALSE(innerRan);
    EXPECT_EQ(transactionError.domain, "SQLDatabase");
    EXPECT_TRUE(log.contains(
        "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock"));
    // The queue still works afterwards.
    EXPECT_TRUE(queue->inDatabase([](SQLDatabase* db) { EXPECT_TRUE(db->goodConnection()); }));
}

// The ban on nesting concerns the same queue only: this queue is idle while the other one runs its
// callback, so nothing waits in a circle.
TEST_F(QueueTest, CallbacksOfAnotherQueueMayUseThisOne) {
    auto other = SQLDatabaseQueue::databaseQueueWithPath(home.file("other.db"));
    ASSERT_TRUE(other);
    bool ran = false;
    other->inDatabase([&](SQLDatabase*) {
        EXPECT_TRUE(queue->inDatabase([&](SQLDatabase* db) { ran = db != nullptr; }));
    });
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, CloseThenTheNextCallReopens) {
    SQLDatabase* first = nullptr;
    queue->inDatabase([&](SQLDatabase* db) { first = db; });
    // Drops the connection but not the queue; the next inDatabase opens the file again before
    // running its callback.
    queue->close();
    queue->inDatabase([&](SQLDatabase* db) {
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->isOpen());
        EXPECT_EQ(db->stringForQuery("select v from t"), "before");
    });
    EXPECT_TRUE(first != nullptr);
}

TEST_F(QueueTest, OpenResultSetIsWarnedAbout) {
    LogCapture log;
    // Declared outside the callback so that the cursor outlives it and is still open when the
    // queue looks for leftovers.
    std::shared_ptr<SQLResultSet> leftOpen;
    queue->inDatabase([&](SQLDatabase* db) {
        leftOpen = db->executeQuery("select v from t");
        ASSERT_TRUE(leftOpen->next());
    });
    EXPECT_TRUE(log.contains("Warning: there is at least one open result set around after "
                             "performing [SQLDatabaseQueue inDatabase:]"));
    // Closed on the queue too, since the cursor belongs to the connection that the queue guards.
    queue->inDatabase([&](SQLDatabase*) { leftOpen->close(); });
}

TEST_F(QueueTest, EveryQueueHasItsOwnLabel) {
    // Same path on purpose: the label must differ per queue, not per file.
    auto second = SQLDatabaseQueue::databaseQueueWithPath(path);
    ASSERT_TRUE(second);
    EXPECT_NE(queue->queue()->label(), second->queue()->label());
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(queue->queue()->label().rfind("sqldb.", 0), 0u);
    EXPECT_EQ(queue->path(), path);
    EXPECT_EQ(queue->openFlags(), SQLDatabaseQueue::kDefaultFlags);
}

TEST_F(QueueTest, CreationFailsInAMissingDirectory) {
    LogCapture log;
    // The queue opens its database while it is being created, so a missing directory gives a null
    // queue at once.
    auto broken = SQLDatabaseQueue::databaseQueueWithPath(home.file("no/such/dir/x.db"));
    EXPECT_EQ(broken, nullptr);
    EXPECT_TRUE(
        log.contains("Could not create database queue for path " + home.file("no/such/dir/x.db")));
}

TEST_F(QueueTest, TransactionCommitsOrRollsBack) {
    // Asking for a rollback still counts as a successful run; false is kept for a BEGIN or COMMIT
    // that failed.
    EXPECT_TRUE(queue->inTransaction([](SQLDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values ('undone')");
        *rollback = true;
    }));
    EXPECT_EQ(contents(), "before");
    EXPECT_TRUE(queue->inImmediateTransaction(
        [](SQLDatabase* db, bool*) { db->executeUpdate("insert into t values ('kept')"); }));
    EXPECT_EQ(contents(), "before,kept");
    // A deferred BEGIN takes no lock yet, but the connection already counts as being in a
    // transaction.
    EXPECT_TRUE(queue->inDeferredTransaction(
        [](SQLDatabase* db, bool*) { EXPECT_TRUE(db->isInTransaction()); }));
    queue->inDatabase([](SQLDatabase* db) { EXPECT_FALSE(db->isInTransaction()); });
}

TEST_F(QueueTest, FailedBeginIsReportedAndTheBlockSkipped) {
    // Shortens the busy wait so that the expected failure comes after about 0.05 seconds.
    queue->inDatabase([](SQLDatabase* db) { db->setMaxBusyRetryTimeInterval(0.05); });
    RawConnection other(path);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    bool ran = false;
    qx::Error error;
    // A deferred BEGIN would succeed against this lock, as it takes none itself. The busy error
    // shows that inTransaction asks for its lock at the start.
    EXPECT_FALSE(queue->inTransaction([&](SQLDatabase*, bool*) { ran = true; }, &error));
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.code, SQLITE_BUSY);
    other.exec("ROLLBACK");
    queue->inDatabase([](SQLDatabase* db) { EXPECT_FALSE(db->isInTransaction()); });
}

TEST_F(QueueTest, FailedCommitRollsBackAndIsReported) {
    queue->inDatabase([](SQLDatabase* db) { db->setMaxBusyRetryTimeInterval(0.05); });
    // A reader in the middle of a query holds a shared lock: the commit cannot write.
    RawConnection reader(path);
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader.handle(), "select v from t", -1, &reading, nullptr),
              SQLITE_OK);
    // Stepping to a row without finishing the statement keeps the shared lock until the finalize
    // below.
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
    qx::Error error;
    // Deferred, so BEGIN and the insert succeed beside the reader, and the conflict arises only
    // when COMMIT needs the exclusive lock.
    EXPECT_FALSE(queue->inDeferredTransaction(
        [](SQLDatabase* db, bool*) {
            ASSERT_TRUE(db->executeUpdate("insert into t values ('lost')"));
        },
        &error));
    EXPECT_EQ(error.code, SQLITE_BUSY);
    // Must come before the next insert, which would otherwise fail to commit against the same
    // shared lock.
    sqlite3_finalize(reading);
    queue->inDatabase([](SQLDatabase* db) {
        EXPECT_FALSE(db->isInTransaction());
        EXPECT_TRUE(db->executeUpdate("insert into t values ('next')")); // not stuck
    });
    // "lost" is missing because the failed commit was followed by a rollback; without it the
    // connection would have stayed inside the old transaction.
    EXPECT_EQ(contents(), "before,next");
}

TEST_F(QueueTest, SavePointScope) {
    auto failure = queue->inSavePoint([](SQLDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values ('undone')");
        *rollback = true;
    });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(contents(), "before");
}

TEST_F(QueueTest, CheckpointRunsOnTheQueue) {
    queue->inDatabase([](SQLDatabase* db) {
        auto rs = db->executeQuery("pragma journal_mode=wal");
        ASSERT_TRUE(rs && rs->next());
        rs->close();
        db->executeUpdate("insert into t values ('wal')");
    });
    // -1 is no result the test expects, so a 0 afterwards was written by the call.
    int frames = -1, done = -1;
    qx::Error error;
    // A truncating checkpoint copies the frames into the database and cuts the WAL file to zero
    // length, hence 0 frames.
    EXPECT_TRUE(queue->checkpoint(SQLCheckpointModeTruncate, std::nullopt, &frames, &done, &error));
    EXPECT_EQ(frames, 0); // truncated
    EXPECT_TRUE(queue->checkpoint(SQLCheckpointModePassive));
}

TEST_F(QueueTest, ManyThreadsAreSerialised) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                queue->inDatabase([&](SQLDatabase* db) {
                    // Values do not collide between threads: thread 0 writes 0 to 24, thread 7
                    // writes 700 to 724. The threads share one connection, so no insert meets a
                    // lock held by another.
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {t * 100 + i}));
                });
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 25 inserts each make 200 rows, plus the one from SetUp.
    queue->inDatabase(
        [](SQLDatabase* db) { EXPECT_EQ(db->intForQuery("select count(*) from t"), 201); });
}

TEST_F(QueueTest, InterruptStopsARunningStatement) {
    std::atomic<bool> running{false}, finished{false};
    std::thread stopper([&] {
        while (!finished) {
            // Repeated, because SQLite ignores an interrupt that arrives while no statement runs:
            // one sent just before next() would be lost. The call must also not wait for the
            // queue, which is busy with the very statement to be stopped.
            if (running) queue->interrupt();
            std::this_thread::yield();
        }
    });
    int code = 0;
    queue->inDatabase([&](SQLDatabase* db) {
        // The recursion has no end condition, so the count never finishes by itself and only the
        // interrupt gets next() to return.
        auto rs = db->executeQuery("with recursive c(x) as (select 1 union all select x + 1 "
                                   "from c) select count(*) from c");
        ASSERT_TRUE(rs);
        running = true;
        rs->next();
        // Read before close(), so that nothing done on closing can replace the code.
        code = db->lastErrorCode();
        rs->close();
    });
    // Set only after inDatabase has returned; the join then makes sure the thread no longer uses
    // the queue when it is destroyed.
    finished = true;
    stopper.join();
    EXPECT_EQ(code, SQLITE_INTERRUPT);
}

TEST(QueueInMemory, NoPathIsAnInMemoryDatabase) {
    auto queue = SQLDatabaseQueue::databaseQueueWithPath(std::nullopt);
    ASSERT_TRUE(queue);
    // The table lives in memory and has no file, so the database reports no path.
    queue->inDatabase([](SQLDatabase* db) {
        EXPECT_TRUE(db->executeUpdate("create table m (x)"));
        EXPECT_FALSE(db->databasePath().has_value());
    });
}

} // namespace
