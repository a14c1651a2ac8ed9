/*
 * Covers the database wrapper from opening to closing: binding of values, argument checks, error
 * reports, the statement cache, re-entry, busy retries and calls on a closed connection. Most
 * tests start from an open file database with an empty table t, write through the wrapper and read
 * the result back as SQL text or type names. Raw SQLite handles are used where a condition can't
 * be made through the wrapper, such as a foreign lock, a leaked statement or a running backup. Log
 * captures check the messages, and the last error is read from the database object itself.
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "storage/sql/SQLStatement.h"

#include <gtest/gtest.h>

#include <filesystem>

using storage_test::LogCapture;
using storage_test::RawConnection;

namespace {

class SQLDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.file("test.db");
        db = SQLDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->open());
        // The columns have no declared type, so SQLite converts nothing and a value keeps the type
        // it was bound with. The binding table below depends on this.
        ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
    }
    // Type name and value of column a of the only row, by raw SQL.
    std::string typeOfA() { return db->stringForQuery("select typeof(a) from t").value_or("?"); }

    qx::test::TempHome home;
    std::string path;
    std::shared_ptr<SQLDatabase> db;
};

TEST(SQLDatabaseOpen, NoPathIsInMemoryAndEmptyPathIsTemporary) {
    qx::test::TempHome home;
    auto memory = SQLDatabase::databaseWithPath(std::nullopt);
    ASSERT_TRUE(memory->open());
    EXPECT_TRUE(memory->executeUpdate("create table m (x)"));
    EXPECT_FALSE(memory->databaseURL().has_value());

    auto temporary = SQLDatabase::databaseWithPath("");
    ASSERT_TRUE(temporary->open());
    EXPECT_TRUE(temporary->executeUpdate("create table m (x)"));
    EXPECT_TRUE(temporary->goodConnection());
    // Neither database above may leave a file in the home directory.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(SQLDatabaseOpen, OpenTwiceAnswersYesAndCloseNeverOpenedAnswersYes) {
    qx::test::TempHome home;
    auto db = SQLDatabase::databaseWithPath(home.file("a.db"));
    // Closing with no connection is a success, as there is nothing to release.
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(db->goodConnection());
    ASSERT_TRUE(db->openWithFlags(0x6));
    // Opening an open database answers true and leaves it usable.
    EXPECT_TRUE(db->open());
    EXPECT_TRUE(db->goodConnection());
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(db->isOpen());
    EXPECT_EQ(db->sqliteHandle(), nullptr);
}

TEST(SQLDatabaseOpen, FailedOpenReleasesHandleAndKeepsTheError) {
    qx::test::TempHome home;
    LogCapture log;
    auto db = SQLDatabase::databaseWithPath(home.file("missing/dir/x.db"));
    EXPECT_FALSE(db->open());
    EXPECT_FALSE(db->isOpen());
    // SQLite usually hands out a handle even when opening fails, and it has to be closed. The null
    // here shows that the wrapper does not keep it.
    EXPECT_EQ(db->sqliteHandle(), nullptr);
    // The code must have been stored in the object, since there is no handle left to ask.
    EXPECT_EQ(db->lastErrorCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(db->lastError().domain, "SQLDatabase");
    EXPECT_EQ(db->lastError().code, SQLITE_CANTOPEN);
    // 14 is the value of SQLITE_CANTOPEN.
    EXPECT_TRUE(log.contains("error opening!: 14"));
    // Read-only open of a file that does not exist.
    auto readOnly = SQLDatabase::databaseWithPath(home.file("none.db"));
    // Without the create flag a missing file is an error and not a new database.
    EXPECT_FALSE(readOnly->openWithFlags(SQLITE_OPEN_READONLY));
    EXPECT_EQ(readOnly->sqliteHandle(), nullptr);
    EXPECT_FALSE(readOnly->executeUpdate("create table x (y)"));
    EXPECT_TRUE(log.contains("is not open."));
}

TEST(SQLDatabaseOpen, VersionAndLibrary) {
    EXPECT_STREQ(SQLDBUserVersion, "2.7.8");
    // One hex digit for each part of the version: 2.7.8 becomes 0x278.
    EXPECT_EQ(SQLDBVersion(), 0x278u);
    EXPECT_TRUE(SQLDatabase::isSQLiteThreadSafe());
    EXPECT_EQ(SQLDatabase::sqliteLibVersion(), std::string(sqlite3_libversion()));
}

TEST(SQLDatabaseOpen, URLFormsUseThePath) {
    qx::test::TempHome home;
    auto db = SQLDatabase::databaseWithURL("file://" + home.file("with%20space.db"));
    // The URL's %20 is decoded for the path, and the space is encoded again when the URL is asked
    // for.
    EXPECT_EQ(db->databasePath(), home.file("with space.db"));
    EXPECT_EQ(db->databaseURL(), "file://" + home.file("with%20space.db"));
}

// --- binding

struct BindCase {
    const char* name;
    qx::Value value;
    const char* sqlType;
    const char* text; // the stored value as SQLite's text, "" for NULL
};

TEST_F(SQLDatabaseTest, BindTable) {
    // Some expected values are worked out by hand. 2^40 is 1099511627776. All 64 bits set read as
    // -1 in SQLite's signed integers. 300 as a signed char keeps its low byte, 300 - 256 = 44.
    // 4000000000 passes the signed 32-bit range but fits in 64 bits, so it stays positive.
    const BindCase cases[] = {
        {"true", qx::Value(true), "integer", "1"},
        {"false", qx::Value(false), "integer", "0"},
        {"nil", qx::Value(), "null", ""},
        {"null marker", qx::Value::null(), "null", ""},
        {"empty data", qx::Value(qx::Data{}), "blob", ""},
        {"data", qx::Value(qx::dataFromString("ab")), "blob", "ab"},
        {"int64", qx::Value(std::int64_t{1} << 40), "integer", "1099511627776"},
        {"unsigned 64 keeps the bits", qx::Value(~std::uint64_t{0}), "integer", "-1"},
        {"signed char narrows", qx::Value(qx::Number::int64(300, 'c')), "integer", "44"},
        {"unsigned int", qx::Value(qx::Number::uint64(4000000000u, 'I')), "integer", "4000000000"},
        {"double", qx::Value(3.5), "real", "3.5"},
        {"float", qx::Value(0.5f), "real", "0.5"},
        {"string", qx::Value("héllo"), "text", "héllo"},
        {"date without formatter", qx::Value(qx::Date(1700000000.5)), "real", "1700000000.5"},
        {"array as its description", qx::Value(qx::Array{1, 2}), "text", nullptr},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, as the checks share the same lines.
        SCOPED_TRACE(c.name);
        // typeOfA and the queries below read the first row they find, so the table must hold just
        // the current case.
        ASSERT_TRUE(db->executeUpdate("delete from t"));
        ASSERT_TRUE(db->executeUpdate("insert into t (a) values (?)", {c.value}));
        EXPECT_EQ(typeOfA(), c.sqlType);
        // The array case gives no text: only its type is checked, not the wording of its
        // description.
        if (c.text) {
            EXPECT_EQ(db->stringForQuery("select a from t").value_or(""), c.text);
        }
        // length() is null for NULL but 0 for an empty blob. This tells the two apart, which the
        // text comparison cannot, since both read as "" there.
        EXPECT_EQ(db->boolForQuery("select length(a) is null from t"), c.value.isNilOrNull());
    }
}

TEST_F(SQLDatabaseTest, DateWithFormatterBindsTextAndReadsBack) {
    db->setDateFormat(SQLDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(db->hasDateFormatter());
    // 86400 seconds are one day and 3661 are 1 h 1 min 1 s, which makes 01:01:01 on the second of
    // January 1970. The expected text holds only if the formatter works in UTC.
    ASSERT_TRUE(db->executeUpdate("insert into t (a) values (?)", {qx::Date(86400 + 3661)}));
    EXPECT_EQ(db->stringForQuery("select a from t"), "1970-01-02 01:01:01");
    // The stored text is parsed with the same formatter. Without one, the column would be read as
    // a number.
    EXPECT_EQ(db->dateForQuery("select a from t"), qx::Date(86400 + 3661));
    // A null format goes back to binding dates as seconds.
    db->setDateFormat(nullptr);
    EXPECT_FALSE(db->hasDateFormatter());
}

TEST_F(SQLDatabaseTest, ArgumentCountsMustMatch) {
    LogCapture log;
    qx::Error error;
    // Two parameters but one value: the statement is refused before it runs, so no half-bound row
    // is written. The code is SQLITE_RANGE, from the wrapper's own count.
    EXPECT_FALSE(db->executeUpdate("insert into t values (?, ?)", {1}, &error));
    EXPECT_TRUE(log.contains("the bind count is not correct"));
    EXPECT_EQ(error.domain, "SQLDatabase");
    EXPECT_EQ(error.code, SQLITE_RANGE);
    EXPECT_TRUE(db->hadError());
    EXPECT_FALSE(db->executeUpdate("insert into t values (1, ?)"));
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 0);

    // Surplus elements are ignored.
    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", {1, 2, 3}));
    // The third value, 3, was dropped; b holds the second.
    EXPECT_EQ(db->intForQuery("select b from t"), 2);
    // A success clears the error left by the calls before it.
    EXPECT_FALSE(db->hadError());
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST_F(SQLDatabaseTest, NamedParameters) {
    LogCapture log;
    qx::Dictionary params{{"a", 7}, {"b", "seven"}, {"unknown", 1}};
    EXPECT_TRUE(db->executeUpdate("insert into t values (:a, :b)", params));
    // A key that matches no parameter is logged and skipped, and the insert still goes through.
    EXPECT_TRUE(log.contains("Could not find index for unknown"));
    auto rs = db->executeQuery("select * from t where a = :a", qx::Dictionary{{"a", 7}});
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumn("b"), "seven");
    rs->close();
    // A missing key leaves a parameter unbound: an error, nothing written.
    EXPECT_FALSE(db->executeUpdate("insert into t values (:a, :b)", qx::Dictionary{{"a", 1}}));
    // Still the one row from the first insert.
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
}

TEST_F(SQLDatabaseTest, FormatArgumentsAreBoundNeverSpliced) {
    std::string sql;
    std::vector<qx::Value> args;
    // Works on the text alone, without a connection. Each supported specifier becomes a ? and its
    // value goes into args, so the value never becomes SQL. The nil for the second c is written as
    // NULL and adds no argument: five values go in, four come out. %% gives a single percent sign,
    // while %q and %llx leave q and lx behind and take no value.
    SQLDatabase::extractSQL(
        "select * from t where a = %@ and b = %d or b = %ld and c = %@ "
        "and d like 'x%%' and e = %s %q %llx",
        std::vector<qx::Value>{qx::Value("x'); drop table t; --"), 5, 6, qx::Value(), "s"}, sql,
        args);
    EXPECT_EQ(sql, "select * from t where a = ? and b = ? or b = ? and c = NULL and d like 'x%' "
                   "and e = ? q lx");
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], qx::Value("x'); drop table t; --"));
    // The specifier decides the number's type: %d gives an int (i), %ld a 64-bit integer (q).
    EXPECT_EQ(args[1].number()->typeCode(), 'i');
    EXPECT_EQ(args[2].number()->typeCode(), 'q');
    EXPECT_EQ(args[3], qx::Value("s"));

    // The quote in "it's" would break the statement if it were pasted into the text.
    ASSERT_TRUE(db->executeUpdateWithFormat("insert into t values (%@, %d)", {"it's", 3}));
    auto rs = db->executeQueryWithFormat("select b from t where a = %@", {"it's"});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 3);
    rs->close();
    EXPECT_TRUE(db->tableExists("t"));
}

TEST_F(SQLDatabaseTest, UpdateThatReturnsRowsAnswersNo) {
    ASSERT_TRUE(db->executeUpdate("insert into t values (1, 2)"));
    // An update is expected to finish in one step; getting a row instead makes the answer false,
    // though nothing went wrong in SQLite.
    EXPECT_FALSE(db->executeUpdate("select * from t"));
    EXPECT_FALSE(db->hasOpenResultSets()); // released with the call
    EXPECT_FALSE(db->hadError());          // a row (100) is not an error
}

TEST_F(SQLDatabaseTest, RowIdsAndChangesAre64Bit) {
    // 2^33 + 5 is 8589934597, which does not fit in 32 bits.
    const std::int64_t big = (std::int64_t{1} << 33) + 5;
    ASSERT_TRUE(db->executeUpdate("create table r (id integer primary key, v)"));
    ASSERT_TRUE(db->executeUpdate("insert into r values (?, 'x')", {big}));
    EXPECT_EQ(db->lastInsertRowId(), big);
    ASSERT_TRUE(db->executeUpdate("insert into r (v) values ('y')"));
    // SQLite picks the highest row id plus one when none is given.
    EXPECT_EQ(db->lastInsertRowId(), big + 1);
    ASSERT_TRUE(db->executeUpdate("update r set v = 'z'"));
    // An update counts the rows it matched, here both of them.
    EXPECT_EQ(db->changes(), 2);
}

TEST_F(SQLDatabaseTest, PrepareErrorsAreReportedAndLogged) {
    LogCapture log;
    qx::Error error;
    // The misspelt keyword fails when the statement is prepared, so no result set exists and the
    // caller gets null.
    EXPECT_FALSE(db->executeQuery("selec nonsense", {}, &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_NE(error.localizedDescription().find("syntax error"), std::string::npos);
    EXPECT_TRUE(log.contains("DB Error: 1"));
    EXPECT_TRUE(log.contains("DB Query: selec nonsense"));
    EXPECT_TRUE(log.contains("DB Path: " + path));
    EXPECT_TRUE(db->hadError());

    // A new capture is needed: the first already holds "DB Error" and could not show that no
    // further one was written.
    LogCapture quiet;
    db->setLogsErrors(false);
    EXPECT_FALSE(db->executeUpdate("selec nonsense"));
    EXPECT_FALSE(quiet.contains("DB Error"));
}

TEST_F(SQLDatabaseTest, CloseDetachesOpenResultSets) {
    ASSERT_TRUE(db->executeUpdate("insert into t values (1, 2)"));
    // With a second row waiting, the false from next() below comes from the closed database and
    // not from the end of the rows.
    ASSERT_TRUE(db->executeUpdate("insert into t values (3, 4)"));
    auto rs = db->executeQuery("select * from t");
    ASSERT_TRUE(rs->next());
    EXPECT_TRUE(db->hasOpenResultSets());
    EXPECT_TRUE(db->close());
    // The result set outlives the connection through its shared pointer. Closing cuts its link to
    // the database, so later calls answer false or empty instead of using a finalized statement.
    EXPECT_EQ(rs->parentDB(), nullptr);
    EXPECT_FALSE(rs->next());
    EXPECT_FALSE(rs->stringForColumnIndex(0).has_value());
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST_F(SQLDatabaseTest, CloseFinalizesLeakedStatements) {
    LogCapture log;
    sqlite3_stmt* leaked = nullptr;
    // Prepared on the raw handle, so the wrapper does not know of it. SQLite refuses to close
    // while a statement is open, and close() must find and finalize it. After that the pointer is
    // dead and the test must not finalize it again.
    ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select 1", -1, &leaked, nullptr), SQLITE_OK);
    EXPECT_TRUE(db->close());
    EXPECT_TRUE(log.contains("Closing leaked statement"));
    EXPECT_FALSE(db->isOpen());
}

TEST_F(SQLDatabaseTest, CloseReportsAConnectionSQLiteCouldNotClose) {
    // A backup in progress holds the connection: sqlite3_close answers busy and no statement
    // can be finalized to free it. That must not pass for success.
    auto other = SQLDatabase::databaseWithPath(std::nullopt);
    ASSERT_TRUE(other->open());
    // The database under test is the source and the in-memory one the destination; a source may
    // not be closed before its backup has finished.
    sqlite3_backup* backup =
        sqlite3_backup_init(other->sqliteHandle(), "main", db->sqliteHandle(), "main");
    ASSERT_NE(backup, nullptr);
    LogCapture log;
    EXPECT_FALSE(db->close());
    // 5 is SQLITE_BUSY.
    EXPECT_TRUE(log.contains("error closing!: 5"));
    EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
    // Despite the false answer the object gives up its handle, so the open() further down starts a
    // new connection.
    EXPECT_FALSE(db->isOpen());
    sqlite3_backup_finish(backup); // the connection closes now
    // The object can be opened again.
    EXPECT_TRUE(db->open());
    EXPECT_TRUE(db->tableExists("t"));
}

TEST_F(SQLDatabaseTest, ExecuteStatementsRunsBatchesAndHandsOutRows) {
    ASSERT_TRUE(db->executeStatements("insert into t values (1, 'x'); insert into t values (2, "
                                      "null); insert into t values (3, 'z');"));
    std::vector<qx::Dictionary> rows;
    EXPECT_TRUE(
        db->executeStatements("select a, b from t order by a", [&](const qx::Dictionary& row) {
            rows.push_back(row);
            // 0 asks for the next row; any other value stops the batch, as the second callback
            // below does.
            return 0;
        }));
    ASSERT_EQ(rows.size(), 3u);
    // Rows arrive as text whatever the column's type, so the integer 1 is the string "1". A NULL
    // arrives as the null marker.
    EXPECT_EQ(rows[0].get("a"), qx::Value("1"));
    EXPECT_TRUE(rows[1].get("b").isNull());
    int seen = 0;
    // Stopping from the callback is reported as a failure, and seen shows that no second row was
    // delivered.
    EXPECT_FALSE(db->executeStatements("select a from t", [&](const qx::Dictionary&) {
        ++seen;
        return 1;
    }));
    EXPECT_EQ(seen, 1);
    LogCapture log;
    EXPECT_FALSE(db->executeStatements("insert into nowhere values (1)"));
    EXPECT_TRUE(log.contains("Error inserting batch: no such table: nowhere"));
}

TEST_F(SQLDatabaseTest, StatementCacheReusesStatements) {
    db->setShouldCacheStatements(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", {i, i}));
    // The cache is keyed by the SQL text. Three runs of one text with different values share one
    // entry, whose single statement was used three times and is free again.
    ASSERT_EQ(db->cachedStatements().size(), 1u);
    const auto& list = db->cachedStatements().begin()->second;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->useCount(), 3);
    EXPECT_FALSE(list[0]->inUse());

    // Two cursors on one text at once need two statements.
    auto first = db->executeQuery("select a from t order by a");
    auto second = db->executeQuery("select a from t order by a");
    ASSERT_TRUE(first->next());
    ASSERT_TRUE(second->next());
    // The first statement is still in use when the second query starts, so a second one is
    // prepared and stored under the same key.
    EXPECT_EQ(db->cachedStatements().find("select a from t order by a")->second.size(), 2u);
    first->close();
    second->close();

    // A failed bind finalizes the statement: it must leave the cache.
    EXPECT_FALSE(db->executeUpdate("insert into t values (?, ?)", {1}));
    // Succeeds only if the statement finalized by the failed bind is not handed out again.
    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", {9, 9}));
    // Three rows from the loop and the one just written; the failed bind added none.
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 4);

    // Switching the cache off also empties it.
    db->setShouldCacheStatements(false);
    EXPECT_TRUE(db->cachedStatements().empty());
}

// An object whose text form, asked for while its value is bound, uses the database again.
struct Reentrant : qx::Object {
    std::shared_ptr<SQLDatabase> db;
    // Mutable because description() is const. The starting values differ from those of a refused
    // call, false and 0, so the test can tell that description() really ran.
    mutable bool nestedResult = true;
    mutable std::int64_t nestedRowId = -1;
    std::string className() const override { return "Reentrant"; }
    std::string description() const override {
        // Reached in the middle of the outer insert, while its parameter is being bound. The
        // database is marked as in use by then and must turn this call away.
        nestedResult = db->executeUpdate("insert into t values (9, 9)");
        nestedRowId = db->lastInsertRowId();
        return "outer";
    }
};

TEST_F(SQLDatabaseTest, NestedUseIsRefused) {
    LogCapture log;
    auto object = std::make_shared<Reentrant>();
    object->db = db;
    // The refused inner call must not disturb the outer one, which still succeeds.
    EXPECT_TRUE(db->executeUpdate("insert into t (a) values (?)", {qx::Value(object)}));
    EXPECT_FALSE(object->nestedResult);
    // Even reading the last row id is refused during use and gives 0.
    EXPECT_EQ(object->nestedRowId, 0);
    EXPECT_TRUE(log.contains("is currently in use."));
    EXPECT_EQ(db->stringForQuery("select group_concat(a) from t"), "outer");
}

TEST_F(SQLDatabaseTest, BusyDatabaseIsRetriedThenReportedBusy) {
    ASSERT_TRUE(db->executeUpdate("insert into t values (1, 2)"));
    // Long enough to measure, and short enough to keep the test quick.
    db->setMaxBusyRetryTimeInterval(0.3);
    RawConnection other(path);
    // An exclusive lock shuts out other connections until COMMIT or ROLLBACK, so the insert keeps
    // finding the file busy until its interval has passed.
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    qx::Error error;
    EXPECT_FALSE(db->executeUpdate("insert into t values (?, ?)", {5, 6}, &error));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Bounded by the retry interval; the upper limit is loose so a loaded machine can't fail it.
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, 10.0);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(error.code, SQLITE_BUSY);
    EXPECT_TRUE(log.contains("Database busy"));
    // The other connection wrote nothing; committing just releases the lock.
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    // The insert that timed out left no row behind, so the count is still 1.
    EXPECT_EQ(other.text("select count(*) from t"), "1");
    EXPECT_EQ(other.text("select group_concat(a) from t"), "1");
    // Once the lock is gone the same connection writes again.
    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", {5, 6}));
}

TEST_F(SQLDatabaseTest, BusyRetryDefaultsToAboutTwoSeconds) {
    EXPECT_DOUBLE_EQ(db->maxBusyRetryTimeInterval(), 2.0);
    RawConnection other(path);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db->executeUpdate("insert into t values (1, 1)"));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Slightly under the 2 seconds, to leave room for inexact waits.
    EXPECT_GE(elapsed, 1.9);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
    other.exec("ROLLBACK");
}

TEST_F(SQLDatabaseTest, NoBusyHandlerFailsAtOnce) {
    // An interval of 0 means no retries: the first busy answer goes straight to the caller.
    db->setMaxBusyRetryTimeInterval(0);
    RawConnection other(path);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db->executeUpdate("insert into t values (1, 1)"));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Far below the 2-second retry window: no retries happened.
    EXPECT_LT(elapsed, 1.5);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
    other.exec("ROLLBACK");
}

TEST_F(SQLDatabaseTest, OutdatedBusyInterfaceAndKeys) {
    LogCapture log;
    // The old timeout calls remain but have no effect: the getter gives -1, the setter ignores its
    // value, and both log a message.
    EXPECT_EQ(db->busyRetryTimeout(), -1);
    db->setBusyRetryTimeout(10);
    EXPECT_TRUE(log.contains("busyRetryTimeout no longer works"));
    EXPECT_TRUE(log.contains("setBusyRetryTimeout does nothing"));
    // Both key calls answer false here, so a caller must look at the answer before relying on a
    // key.
    EXPECT_FALSE(db->setKey("secret"));
    EXPECT_FALSE(db->rekey("secret"));
}

TEST_F(SQLDatabaseTest, InterruptAndLimits) {
    EXPECT_TRUE(db->interrupt());
    // Sets the new limit and returns the one before it. A negative value, as two lines below, only
    // reads and so reports the 5 just set.
    int previous = db->limitFor(SQLITE_LIMIT_VARIABLE_NUMBER, 5);
    EXPECT_GT(previous, 5);
    EXPECT_EQ(db->limitFor(SQLITE_LIMIT_VARIABLE_NUMBER, -1), 5);
    db->close();
    EXPECT_FALSE(db->interrupt());
}

// Calls that SQLite itself does not check for a missing connection answer failure on a closed
// database instead of crashing.
TEST_F(SQLDatabaseTest, ClosedDatabaseRefusesConnectionCalls) {
    db->close();
    // Here -1 is the answer for a missing connection and not a limit.
    EXPECT_EQ(db->limitFor(SQLITE_LIMIT_VARIABLE_NUMBER, -1), -1);
    qx::Error error;
    EXPECT_FALSE(db->checkpoint(SQLCheckpointModePassive, &error));
    // SQLITE_MISUSE stands for the missing connection; no checkpoint was tried.
    EXPECT_EQ(error.code, SQLITE_MISUSE);
    // This call has no result to check, so the test only requires that it returns without a
    // connection.
    db->makeFunctionNamed(
        "f", 0, [](sqlite3_context* c, int, sqlite3_value**) { SQLDatabase::resultInt(1, c); });
    EXPECT_FALSE(db->executeStatements("select 1"));
    EXPECT_FALSE(db->executeUpdate("select 1"));
    // Reopened, the connection works again (functions are registered per connection).
    ASSERT_TRUE(db->open());
    // The database is not in WAL mode, where a checkpoint has nothing to do and still succeeds.
    EXPECT_TRUE(db->checkpoint(SQLCheckpointModePassive, &error));
    EXPECT_EQ(db->intForQuery("select 2"), 2);
}

} // namespace
