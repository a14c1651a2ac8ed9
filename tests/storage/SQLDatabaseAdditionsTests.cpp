/*
 * Exercises the one-value query helpers, the schema lookups, the header fields and the SQL check
 * against a database in a real file. Before each test the fixture opens a new database and stores
 * one row (5, "five", a one-byte blob), from which the scalar expectations follow. Helpers that
 * read through a cursor of their own must close it again, which the checks for open result sets
 * confirm.
 */
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

#include <gtest/gtest.h>

namespace {

class AdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.file("add.db");
        db = SQLDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("create table MixedCase (Id integer, Label text, B blob)"));
        ASSERT_TRUE(db->executeUpdate("insert into MixedCase values (?, ?, ?)",
                                      {5, "five", qx::dataFromString("5")}));
    }
    // Declared before db and so destroyed after it: the connection pointer is dropped while the
    // home object still exists.
    qx::test::TempHome home;
    std::string path;
    std::shared_ptr<SQLDatabase> db;
};

TEST_F(AdditionsTest, ScalarQueries) {
    EXPECT_EQ(db->intForQuery("select Id from MixedCase"), 5);
    // 5 * 2^40 is 5497558138880, which a 32-bit result would cut off.
    EXPECT_EQ(db->longForQuery("select Id * ? from MixedCase", {std::int64_t{1} << 40}),
              std::int64_t{5} << 40);
    EXPECT_TRUE(db->boolForQuery("select Id from MixedCase where Label = ?", {"five"}));
    // The 2.0 forces real division; 5 / 2 in SQLite's integers would give 2.
    EXPECT_DOUBLE_EQ(db->doubleForQuery("select Id / 2.0 from MixedCase"), 2.5);
    EXPECT_EQ(db->stringForQuery("select Label from MixedCase"), "five");
    EXPECT_EQ(db->dataForQuery("select B from MixedCase"), qx::dataFromString("5"));
    EXPECT_EQ(db->dateForQuery("select 60.5"), qx::Date(60.5));
    // No rows: the defaults, and no cursor left behind.
    EXPECT_EQ(db->intForQuery("select Id from MixedCase where Id = 0"), 0);
    EXPECT_FALSE(db->stringForQuery("select Label from MixedCase where Id = 0").has_value());
    EXPECT_FALSE(db->hasOpenResultSets());
    // A failing query: the default, the cause readable afterwards.
    EXPECT_EQ(db->intForQuery("select nope from MixedCase"), 0);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_ERROR);
}

TEST_F(AdditionsTest, TablesAndColumns) {
    EXPECT_TRUE(db->tableExists("mixedcase"));
    EXPECT_TRUE(db->tableExists("MIXEDCASE"));
    EXPECT_FALSE(db->tableExists("other"));
    // A view is listed in the schema too, so tableExists has to tell the entry types apart.
    ASSERT_TRUE(db->executeUpdate("create view SomeView as select 1"));
    EXPECT_FALSE(db->tableExists("someview"));
    EXPECT_TRUE(db->columnExists("label", "MIXEDCASE"));
    EXPECT_TRUE(db->columnExists("ID", "mixedcase"));
    EXPECT_FALSE(db->columnExists("missing", "MixedCase"));
    EXPECT_FALSE(db->columnExists("id", "NoSuchTable"));
    EXPECT_FALSE(db->hasOpenResultSets());

    auto schema = db->getSchema();
    ASSERT_TRUE(schema);
    std::vector<std::string> names;
    while (schema->next())
        names.push_back(schema->stringForColumn("name").value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"MixedCase", "SomeView"}));
}

TEST_F(AdditionsTest, TableNamesWithQuotesStayOneLiteral) {
    ASSERT_TRUE(db->executeUpdate("create table \"it's\" (col)"));
    EXPECT_TRUE(db->columnExists("col", "it's"));
    // Pasted in raw, the quote would end the literal and the drop would follow as SQL. Kept as one
    // literal it names no table, so the answer is a result set without rows.
    auto rs = db->getTableSchema("x') ; drop table MixedCase; --");
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(db->tableExists("MixedCase"));
}

TEST_F(AdditionsTest, HeaderValuesSurviveReopening) {
    db->setUserVersion(42);
    db->setApplicationIDString("QXNT");
    EXPECT_EQ(db->applicationIDString(), "QXNT");
    ASSERT_TRUE(db->close());
    ASSERT_TRUE(db->open());
    EXPECT_EQ(db->userVersion(), 42u);
    // The four characters are packed first to last from the high byte: Q 0x51, X 0x58, N 0x4E, T
    // 0x54.
    EXPECT_EQ(db->applicationID(), 0x51584E54u);
    // SQLite keeps this field as a signed 32-bit number, so the value is stored as -2 and must
    // come back unsigned.
    db->setApplicationID(0xFFFFFFFEu);
    EXPECT_EQ(db->applicationID(), 0xFFFFFFFEu);

    storage_test::LogCapture log;
    db->setApplicationIDString("TOOLONG");
    EXPECT_TRUE(log.contains("not exactly 4 chars long. (was 7)"));
}

TEST_F(AdditionsTest, ValidateSQL) {
    qx::Error error;
    EXPECT_TRUE(db->validateSQL("select * from MixedCase", &error));
    EXPECT_FALSE(db->validateSQL("drop tabel MixedCase", &error));
    EXPECT_EQ(error.domain, qx::kCocoaErrorDomain);
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_NE(error.localizedDescription().find("syntax error"), std::string::npos);
    EXPECT_TRUE(db->tableExists("MixedCase"));
}

} // namespace
