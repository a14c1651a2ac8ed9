// A database file and its journal and WAL files are their owner's alone.
#include "StorageTestSupport.h"
#include "storage/sql/SQLDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
}

TEST(SQLDatabaseFileMode, NewAndExistingDatabasesAndTheirWalAreOwnerOnly) {
    qx::test::TempHome home;
    const std::string path = home.file("notes.db");
    auto db = SQLDatabase::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    ASSERT_EQ(db->stringForQuery("pragma journal_mode=wal"), "wal");
    ASSERT_TRUE(db->executeUpdate("create table t (x integer)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path + "-wal"), 0600u);
    db->close();

    // A database an earlier version left readable by all is closed to others when opened.
    ::chmod(path.c_str(), 0644);
    db = SQLDatabase::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(db->intForQuery("select x from t"), 1);
    db->close();
}

TEST(SQLDatabaseFileMode, AReadOnlyOpenCreatesNothing) {
    qx::test::TempHome home;
    auto db = SQLDatabase::databaseWithPath(home.file("absent.db"));
    EXPECT_FALSE(db->openWithFlags(SQLITE_OPEN_READONLY));
    EXPECT_EQ(modeOf(home.file("absent.db")), 0u);
}

} // namespace
