/*
 * Runs one connection through transactions, savepoints, checkpoints and custom SQL functions on a
 * real database file. SetUp leaves table t with the single row 'before', and a test changes it
 * through db. Transaction and savepoint results are then read back by contents() on a second
 * connection, so a row counts only once it has been committed. The flag that db keeps about being
 * in a transaction is checked separately, since it has to agree with what SQLite really did.
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

#include <gtest/gtest.h>

#include <filesystem>

using storage_test::LogCapture;
using storage_test::RawConnection;

namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.file("tx.db");
        db = SQLDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("create table t (v)"));
        ASSERT_TRUE(db->executeUpdate("insert into t values ('before')"));
    }
    // Opens a fresh connection for each call, so uncommitted changes of db stay invisible to it.
    // Values are joined by commas, as in "before,after", and an empty table gives "" because
    // group_concat is then NULL.
    std::string contents() { return RawConnection(path).text("select group_concat(v) from t"); }

    // Declared before db, so it is destroyed after the connection.
    qx::test::TempHome home;
    std::string path;
    std::shared_ptr<SQLDatabase> db;
};

TEST_F(TransactionTest, RolledBackTransactionLeavesTheFileAsItWas) {
    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->isInTransaction());
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('during')"));
    // A delete as well as an insert, so the rollback has to bring a row back and also take one
    // away.
    ASSERT_TRUE(db->executeUpdate("delete from t where v = 'before'"));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->isInTransaction());
    EXPECT_EQ(contents(), "before");

    ASSERT_TRUE(db->beginDeferredTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('after')"));
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(contents(), "before,after");
    // These two transactions are empty. SQLite refuses a begin inside an open transaction, so each
    // success also shows that the commit before it really ended its own.
    ASSERT_TRUE(db->beginImmediateTransaction());
    ASSERT_TRUE(db->commit());
    ASSERT_TRUE(db->beginExclusiveTransaction());
    ASSERT_TRUE(db->commit());
}

TEST_F(TransactionTest, FailingStatementsLeaveTheFlag) {
    LogCapture log;
    // With no transaction open SQLite rejects the commit, and the flag has to stay false.
    EXPECT_FALSE(db->commit());
    EXPECT_FALSE(db->isInTransaction());
    EXPECT_TRUE(db->hadError());
    ASSERT_TRUE(db->beginTransaction());
    // The refused second begin leaves the first transaction open, so the flag stays true and the
    // rollback below still has something to end.
    EXPECT_FALSE(db->beginTransaction()); // no nesting
    EXPECT_TRUE(db->isInTransaction());
    ASSERT_TRUE(db->rollback());
}

// SQLite ends a transaction by itself on some errors: the connection must know it is out.
TEST_F(TransactionTest, TransactionEndedBySQLiteIsNoLongerOpen) {
    LogCapture log;
    ASSERT_TRUE(db->executeUpdate("create table u (k primary key)"));
    ASSERT_TRUE(db->executeUpdate("insert into u values (1)"));
    ASSERT_TRUE(db->beginTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('lost')"));
    // Key 1 is already taken, and "or rollback" makes SQLite answer the conflict by ending the
    // whole transaction. The 'lost' row goes with it although rollback() was never called.
    EXPECT_FALSE(db->executeUpdate("insert or rollback into u values (1)"));
    EXPECT_FALSE(db->isInTransaction()) << "the conflict rolled the transaction back";

    // The next transaction begins afresh, and its rollback undoes its rows.
    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->isInTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('undone')"));
    ASSERT_TRUE(db->rollback());
    EXPECT_EQ(contents(), "before");
}

TEST_F(TransactionTest, SavepointNamesWithQuotes) {
    // Holds both a single and a double quote, so the name breaks the statement unless it is
    // escaped for whichever quote surrounds it.
    const std::string name = "it's a \"name\"";
    qx::Error error;
    ASSERT_TRUE(db->startSavePointWithName(name, &error));
    ASSERT_TRUE(db->executeUpdate("insert into t values ('inside')"));
    // Rolling back to a savepoint undoes the insert but keeps the savepoint itself, so the release
    // after it is still needed to end it.
    ASSERT_TRUE(db->rollbackToSavePointWithName(name, &error));
    ASSERT_TRUE(db->releaseSavePointWithName(name, &error));
    EXPECT_EQ(contents(), "before");
    EXPECT_FALSE(db->releaseSavePointWithName("never started", &error));
    EXPECT_EQ(error.domain, "SQLDatabase");
    EXPECT_EQ(error.code, SQLITE_ERROR);
}

TEST_F(TransactionTest, InSavePointRollsBackOrKeeps) {
    auto failure = db->inSavePoint([&](bool* rollback) {
        db->executeUpdate("insert into t values ('undone')");
        *rollback = true;
    });
    // A rollback that the callback asked for is not a failure, so no error comes back.
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(contents(), "before");
    failure = db->inSavePoint([&](bool*) { db->executeUpdate("insert into t values ('kept')"); });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(contents(), "before,kept");
    // Nested scopes get distinct names.
    failure = db->inSavePoint([&](bool*) {
        // The inner scope undoes only its own row while the outer one is kept, so the contents
        // stay "before,kept".
        auto inner = db->inSavePoint([&](bool* rollback) {
            db->executeUpdate("insert into t values ('inner')");
            *rollback = true;
        });
        EXPECT_FALSE(inner.has_value());
    });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(contents(), "before,kept");
}

TEST_F(TransactionTest, InSavePointReportsAFailedRelease) {
    // A savepoint started outside a transaction opens one itself, which is why a plain commit is
    // accepted here. The commit also discards the savepoint, so the release no longer finds its
    // name.
    auto failure = db->inSavePoint([&](bool*) {
        // Ending the transaction under the savepoint makes its release fail.
        db->executeUpdate("commit");
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain, "SQLDatabase");
    EXPECT_EQ(failure->code, SQLITE_ERROR);
}

TEST_F(TransactionTest, CheckpointsInWalMode) {
    // Not in WAL mode: SQLite reports success with no work.
    qx::Error error;
    EXPECT_TRUE(db->checkpoint(SQLCheckpointModePassive, &error));

    auto rs = db->executeQuery("pragma journal_mode=WAL");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "wal");
    rs->close();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {i}));
    EXPECT_GT(std::filesystem::file_size(path + "-wal"), 0u);

    // Start at -1 so that a checkpoint that never fills them in fails the checks below.
    int logFrames = -1, checkpointed = -1;
    EXPECT_TRUE(
        db->checkpoint(SQLCheckpointModePassive, std::nullopt, &logFrames, &checkpointed, &error));
    EXPECT_GT(logFrames, 0);
    // No other connection is reading the file, so even a passive checkpoint can copy every frame
    // of the log.
    EXPECT_EQ(checkpointed, logFrames);
    EXPECT_TRUE(db->checkpoint(SQLCheckpointModeFull, "main", &error));
    EXPECT_TRUE(db->checkpoint(SQLCheckpointModeRestart, &error));
    EXPECT_TRUE(db->checkpoint(SQLCheckpointModeTruncate, &error));
    // Truncate cuts the log to zero bytes but leaves the file in place while the connection is
    // open, so its size can still be read.
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);

    LogCapture log;
    EXPECT_FALSE(db->checkpoint(SQLCheckpointModePassive, "nosuchdb", &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_TRUE(log.contains("unknown database"));
}

TEST_F(TransactionTest, SqlFunctionsAreCalled) {
    // Captured by reference by a function that stays registered on db, so "describe" must not run
    // once this local is gone.
    int calls = 0;
    // An argument count of -1 lets the function take any number of arguments.
    db->makeFunctionNamed(
        "describe", -1, [&](sqlite3_context* context, int argc, sqlite3_value** argv) {
            ++calls;
            std::string text;
            for (int i = 0; i < argc; ++i) {
                switch (SQLDatabase::valueType(argv[i])) {
                case SQLITE_INTEGER:
                    text += "i" + std::to_string(SQLDatabase::valueLong(argv[i]));
                    break;
                case SQLITE_FLOAT:
                    // The cast drops the fraction, so 2.5 becomes "d2".
                    text +=
                        "d" + std::to_string(static_cast<int>(SQLDatabase::valueDouble(argv[i])));
                    break;
                case SQLITE_TEXT:
                    text += "t" + SQLDatabase::valueString(argv[i]).value_or("?");
                    break;
                case SQLITE_BLOB:
                    text += "b" + std::to_string(SQLDatabase::valueData(argv[i])->size());
                    break;
                default:
                    // NULL lands here. It has no string value and gives "n", while "?" would show
                    // that text came out of it.
                    text += SQLDatabase::valueString(argv[i]) ? "?" : "n";
                }
            }
            SQLDatabase::resultString(text, context);
        });
    // Traced by argument: 1 << 35 gives "i34359738368", 2.5 gives "d2", "x" gives "tx", the
    // two-byte blob gives "b2" and the empty value gives "n". The integer needs more than 32 bits,
    // so a narrowed read would show.
    EXPECT_EQ(db->stringForQuery(
                  "select describe(?, ?, ?, ?, ?)",
                  {std::int64_t{1} << 35, 2.5, "x", qx::dataFromString("ab"), qx::Value()}),
              "i34359738368d2txb2n");
    EXPECT_EQ(calls, 1);

    db->makeFunctionNamedMaximumArguments("fails", 0,
                                          [](sqlite3_context* context, int, sqlite3_value**) {
                                              SQLDatabase::resultError("it failed", context);
                                          });
    // Preparing the query succeeds because the function runs only when a row is stepped, so its
    // error first appears in nextWithError().
    auto rs = db->executeQuery("select fails()");
    ASSERT_TRUE(rs);
    qx::Error error;
    EXPECT_FALSE(rs->nextWithError(&error));
    EXPECT_EQ(error.localizedDescription(), "it failed");

    // The exception starts inside a callback made by SQLite's C code. It has to arrive as an
    // ordinary SQL error carrying its text, not as a C++ exception in the caller.
    db->makeFunctionNamed("throws", 0, [](sqlite3_context*, int, sqlite3_value**) {
        throw std::runtime_error("thrown");
    });
    EXPECT_FALSE(db->executeUpdate("select throws()"));
    EXPECT_EQ(db->lastErrorMessage(), "thrown");

    db->makeFunctionNamed("twice", 1, [](sqlite3_context* context, int, sqlite3_value** argv) {
        SQLDatabase::resultLong(SQLDatabase::valueLong(argv[0]) * 2, context);
    });
    EXPECT_EQ(db->longForQuery("select twice(?)", {std::int64_t{1} << 40}), std::int64_t{1} << 41);
    // An empty Data must become a zero-length blob. SQLite turns a blob result with a null pointer
    // into NULL, and typeof would then say "null".
    db->makeFunctionNamed("blobby", 0, [](sqlite3_context* context, int, sqlite3_value**) {
        SQLDatabase::resultData(qx::Data{}, context);
    });
    EXPECT_EQ(db->stringForQuery("select typeof(blobby())"), "blob");
}

} // namespace
