/*
 * Checks how a cursor turns the columns of a row into typed values, and when it lets go of its
 * statement and its database. SetUp stores one row whose six columns cover a 64-bit integer, text,
 * a real, a blob, a zero-length blob and NULL, and the tests read it by index or by name. A cursor
 * from executeQuery closes itself when next() runs past the last row, while one from prepare stays
 * open so it can be bound again. The database keeps count of open cursors, which several tests
 * check through hasOpenResultSets().
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "storage/sql/SQLStatement.h"

#include <gtest/gtest.h>

using storage_test::LogCapture;

namespace {

class SQLResultSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = SQLDatabase::databaseWithPath(home.file("rs.db"));
        ASSERT_TRUE(db->open());
        // The names are in mixed case so that lookups in another case can be told apart from exact
        // matches.
        ASSERT_TRUE(db->executeUpdate(
            "create table Things (Id integer, Name text, Score real, Blob blob, Empty blob, "
            "Absent text)"));
        ASSERT_TRUE(db->executeUpdate("insert into Things values (?, ?, ?, ?, ?, ?)",
                                      {std::int64_t{1} << 40, "Alpha", 2.5,
                                       qx::dataFromString("xyz"), qx::Data{}, qx::Value()}));
    }
    // Returns a cursor already standing on the row. It uses EXPECT because the ASSERT macros
    // return without a value and so need a void function; a failure is recorded and the test goes
    // on.
    std::shared_ptr<SQLResultSet> firstRow() {
        auto rs = db->executeQuery("select * from Things");
        EXPECT_TRUE(rs && rs->next());
        return rs;
    }
    qx::test::TempHome home;
    std::shared_ptr<SQLDatabase> db;
};

TEST_F(SQLResultSetTest, TypedReadsByIndexAndByName) {
    auto rs = firstRow();
    EXPECT_EQ(rs->columnCount(), 6);
    // 1 << 40 does not fit in 32 bits, so a read that narrows the value would fail.
    EXPECT_EQ(rs->longForColumnIndex(0), std::int64_t{1} << 40);
    EXPECT_EQ(rs->longLongIntForColumn("id"), std::int64_t{1} << 40);
    EXPECT_EQ(rs->unsignedLongLongIntForColumn("ID"), 1ull << 40);
    EXPECT_EQ(rs->stringForColumnIndex(1), "Alpha");
    EXPECT_EQ(rs->stringForColumn("NAME"), "Alpha");
    EXPECT_DOUBLE_EQ(rs->doubleForColumn("score"), 2.5);
    // The stored 2.5 is converted to the type asked for: 2 as an integer, true as a bool, "2.5" as
    // text.
    EXPECT_EQ(rs->intForColumn("Score"), 2);
    EXPECT_TRUE(rs->boolForColumn("score"));
    EXPECT_EQ(rs->stringForColumn("score"), "2.5");
    EXPECT_EQ(rs->dataForColumn("blob"), qx::dataFromString("xyz"));
    EXPECT_STREQ(rs->UTF8StringForColumn("name"), "Alpha");
    EXPECT_EQ(rs->typeForColumn("blob"), SQLITE_BLOB);
    // The name comes back in its declared case, although lookup by name ignores case.
    EXPECT_EQ(rs->columnNameForIndex(1), "Name");
    EXPECT_EQ(rs->columnIndexForName("nAmE"), 1);
    EXPECT_EQ(rs->objectForColumnIndex(0), qx::Value(std::int64_t{1} << 40));
    // Objects keep the stored type, so the real stays 2.5 and is not cut to 2.
    EXPECT_EQ((*rs)["score"], qx::Value(2.5));
    EXPECT_EQ((*rs)[1], qx::Value("Alpha"));
    rs->close();
}

TEST_F(SQLResultSetTest, LowercaseDeclaredColumnFoundByCapitalName) {
    ASSERT_TRUE(db->executeUpdate("create table lower_t (value_x)"));
    ASSERT_TRUE(db->executeUpdate("insert into lower_t values ('v')"));
    auto rs = db->executeQuery("select * from lower_t");
    ASSERT_TRUE(rs->next());
    // Here the capitals are only in the requested name, the reverse of Things, where they are in
    // the table.
    EXPECT_EQ(rs->stringForColumn("VALUE_X"), "v");
    rs->close();
}

TEST_F(SQLResultSetTest, ZeroLengthBlobAndNullRules) {
    auto rs = firstRow();
    // Zero-length blob: none as copied data, the null marker as an object, empty without copy.
    EXPECT_FALSE(rs->dataForColumn("empty").has_value());
    EXPECT_TRUE(rs->objectForColumn("empty").isNull());
    auto noCopy = rs->dataNoCopyForColumn("empty");
    ASSERT_TRUE(noCopy.has_value());
    EXPECT_TRUE(noCopy->empty());
    // Tells a zero-length blob from a real NULL, which objectForColumn() does not: it gives the
    // null marker for both.
    EXPECT_FALSE(rs->columnIsNull("empty"));
    // NULL: none for string, date and data, 0 for numbers, the null marker as an object.
    EXPECT_TRUE(rs->columnIsNull("absent"));
    EXPECT_FALSE(rs->stringForColumn("absent").has_value());
    EXPECT_FALSE(rs->dateForColumn("absent").has_value());
    EXPECT_FALSE(rs->dataForColumn("absent").has_value());
    EXPECT_FALSE(rs->dataNoCopyForColumn("absent").has_value());
    EXPECT_EQ(rs->UTF8StringForColumn("absent"), nullptr);
    // A stored 0 reads the same as NULL through the number getters, so a caller who cares must ask
    // columnIsNull().
    EXPECT_EQ(rs->intForColumn("absent"), 0);
    EXPECT_EQ(rs->longForColumn("absent"), 0);
    EXPECT_EQ(rs->doubleForColumn("absent"), 0.0);
    EXPECT_TRUE(rs->objectForColumn("absent").isNull());
    rs->close();
}

TEST_F(SQLResultSetTest, UnknownColumnsAndIndexesOutOfRange) {
    LogCapture log;
    auto rs = firstRow();
    EXPECT_EQ(rs->columnIndexForName("Missing"), -1);
    // The warning shows the name in lower case, as it was looked up, and not as the caller wrote
    // it.
    EXPECT_TRUE(log.contains("Warning: I could not find the column named 'missing'."));
    EXPECT_EQ(rs->intForColumn("missing"), 0);
    EXPECT_FALSE(rs->stringForColumn("missing").has_value());
    // Nil means there is no such column, while null means the column exists and holds SQL NULL.
    EXPECT_TRUE(rs->objectForColumn("missing").isNil());
    // Six columns make 0 to 5 the valid indexes, so 6 is the first one past the end.
    EXPECT_TRUE(rs->objectForColumnIndex(6).isNil());
    EXPECT_FALSE(rs->stringForColumnIndex(99).has_value());
    EXPECT_FALSE(rs->dataForColumnIndex(-1).has_value());
    rs->close();
}

TEST_F(SQLResultSetTest, DatesWithoutFormatterAreSecondsSince1970) {
    // The half second has an exact binary form, so the date can be compared for equality after the
    // round trip through a real column.
    ASSERT_TRUE(db->executeUpdate("update Things set Score = ?", {qx::Date(1234.5)}));
    auto rs = firstRow();
    EXPECT_EQ(rs->dateForColumn("score"), qx::Date(1234.5));
    rs->close();
}

TEST_F(SQLResultSetTest, ResultDictionaryRules) {
    LogCapture log;
    auto rs = db->executeQuery("select Id, Name, Empty, Absent from Things");
    EXPECT_FALSE(rs->resultDictionary().has_value()); // before the first row
    EXPECT_TRUE(log.contains("Warning: There seem to be no columns in this set."));
    ASSERT_TRUE(rs->next());
    auto row = rs->resultDictionary();
    ASSERT_TRUE(row.has_value());
    // Keys follow the order of the select list and keep its case. resultDict() below gives the
    // same keys in lower case.
    EXPECT_EQ(row->keys(), (std::vector<std::string>{"Id", "Name", "Empty", "Absent"}));
    EXPECT_EQ(row->get("Name"), qx::Value("Alpha"));
    EXPECT_TRUE(row->get("Empty").isNull());
    EXPECT_TRUE(row->get("Absent").isNull());
    auto lower = rs->resultDict();
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->keys(), (std::vector<std::string>{"id", "name", "empty", "absent"}));
    EXPECT_FALSE(rs->next()); // after the last row: auto-closed
    EXPECT_FALSE(rs->resultDictionary().has_value());
}

TEST_F(SQLResultSetTest, DuplicateColumnNamesTheLaterWins) {
    auto rs = db->executeQuery("select 1 as v, 2 as V");
    ASSERT_TRUE(rs->next());
    auto row = rs->resultDictionary();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size(), 2u); // case kept: "v" and "V" differ
    // Lookup by name folds "v" and "V" into one entry, and the later column takes it, so the
    // answer is 2 although the dictionary keeps both.
    EXPECT_EQ(rs->intForColumn("v"), 2);
    rs->close();
    rs = db->executeQuery("select 1 as v, 2 as v");
    ASSERT_TRUE(rs->next());
    row = rs->resultDictionary();
    // Identical names share one key even with case kept, and the value of the second column
    // replaces the first.
    ASSERT_EQ(row->size(), 1u);
    EXPECT_EQ(row->get("v"), qx::Value(2));
    rs->close();
}

TEST_F(SQLResultSetTest, AutoCloseAtTheEnd) {
    auto rs = db->executeQuery("select Id from Things");
    // Keeps a reference of its own, because the cursor drops its statement on closing and inUse()
    // is still to be checked after that.
    auto statement = rs->statement();
    ASSERT_TRUE(rs->next());
    EXPECT_TRUE(rs->hasAnotherRow());
    EXPECT_TRUE(statement->inUse());
    EXPECT_TRUE(db->hasOpenResultSets());
    // This step finds no more rows, which closes the cursor: the statement is free again and the
    // database no longer lists the cursor.
    EXPECT_FALSE(rs->next());
    EXPECT_FALSE(rs->hasAnotherRow());
    EXPECT_FALSE(statement->inUse());
    EXPECT_EQ(rs->statement(), nullptr);
    EXPECT_FALSE(db->hasOpenResultSets());

    qx::Error error;
    // A closed cursor has lost its database, so the error is made without asking SQLite and
    // stepping again is reported as misuse.
    EXPECT_FALSE(rs->nextWithError(&error));
    EXPECT_EQ(error.domain, "SQLDatabase");
    EXPECT_EQ(error.code, SQLITE_MISUSE);
    EXPECT_EQ(error.localizedDescription(), "parentDB does not exist");
    // A null error pointer is allowed; the result code alone carries the failure.
    EXPECT_EQ(rs->internalStepWithError(nullptr), SQLITE_MISUSE);
    rs->close(); // twice is harmless
}

TEST_F(SQLResultSetTest, PreparedCursorBindsLaterAndRuns) {
    auto rs = db->prepare("select Name from Things where Id = ?");
    ASSERT_TRUE(rs);
    // Closing at the end would drop the statement, and the second bind below could not reuse it.
    EXPECT_FALSE(rs->shouldAutoClose());
    ASSERT_TRUE(rs->bindWithArray({std::int64_t{1} << 40}));
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "Alpha");
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(rs->statement()); // not auto-closed
    // Binding again rewinds the finished statement. No row has Id 2, so the first step already
    // finds the end.
    ASSERT_TRUE(rs->bindWithArray({2}));
    EXPECT_FALSE(rs->next());
    auto named = db->prepare("select Name from Things where Id = :id");
    // The key is given without the colon that the parameter has in the SQL text.
    ASSERT_TRUE(named->bindWithDictionary(qx::Dictionary{{"id", std::int64_t{1} << 40}}));
    EXPECT_TRUE(named->next());
    named->close();
    // No values for one parameter is a mismatch. The statement is then gone, so next() fails
    // instead of running with the old value 2.
    EXPECT_FALSE(rs->bindWithArray({})); // count mismatch finalizes
    EXPECT_FALSE(rs->next());
    rs->close();
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST_F(SQLResultSetTest, DestroyingACursorLeavesTheRegistry) {
    {
        // The cursor is dropped at the end of this block without close() and before its last row,
        // so its destructor alone has to take it off the database's list.
        auto rs = db->executeQuery("select * from Things");
        ASSERT_TRUE(rs->next());
        EXPECT_TRUE(db->hasOpenResultSets());
    }
    EXPECT_FALSE(db->hasOpenResultSets());
    EXPECT_TRUE(db->close()); // nothing leaked
}

} // namespace
