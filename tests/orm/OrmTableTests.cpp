/*
 * Checks how record classes turn into SQLite tables: the columns, types and keys a class yields,
 * when its table is created, widened, emptied or dropped, and which table names are refused. The
 * tests work through the record calls (save, search, count) and then look at the real schema with
 * tableInfo and scalar SQL. A table appears on first use of its class, so a record is saved or
 * counted before the schema is read. Closing the database makes the next use check the table
 * again, which the widening tests exploit with two classes that share the table "wide".
 */
#include "OrmTestSupport.h"

#include "platform/foundation/Log.h"

#include <mutex>
#include <string>
#include <vector>

TEST_F(OrmTest, DeclaredPropertiesBecomeColumnsWithTypesAndKeys) {
    OrmNote note;
    note.note_id = "n1";
    ASSERT_TRUE(note.saveToDB());
    // The table name ends in the user id, which the fixture sets to "42".
    auto cols = tableInfo("note_42");
    std::map<std::string, std::string> expected = {
        {"note_id", "text"}, {"title", "text"},  {"update_at", "integer"}, {"isLocal", "integer"},
        {"top", "integer"},  {"rate", "double"}, {"tags", "text"},         {"extra", "text"},
        {"created", "text"}, {"folder", "text"}, {"blob", "text"}};
    // The size is compared before the loop because cols[name] inserts an empty Column for a
    // missing name and would change it. A missing column then fails below as an empty type.
    EXPECT_EQ(cols.size(), expected.size()) << "picture_array is left out";
    for (const auto& [name, type] : expected)
        EXPECT_EQ(cols[name].type, type) << name;
    EXPECT_EQ(cols["note_id"].pk, 1);
    EXPECT_FALSE(cols.count("picture_array"));
    // SQLite makes a key column an alias of the row id only when it is a single integer key.
    // note_id is text, so there is no alias here, while OrmStamp below gets one.
    EXPECT_FALSE(OrmNote::getModelInfos()->db_rowidAliasName());

    OrmFolder folder;
    ASSERT_TRUE(folder.saveToDB());
    auto fcols = tableInfo("OrmFolder");
    EXPECT_EQ(fcols["rowid"].type, "integer");
    EXPECT_EQ(fcols["rowid"].pk, 1) << "a class with no key gets an explicit rowid alias";

    OrmChunk chunk;
    chunk.note_id = "n";
    chunk.chunk_id = "c";
    ASSERT_TRUE(chunk.saveToDB());
    auto ccols = tableInfo("OrmChunk");
    // pk is the column's place in the key, counted from 1, so a two-column key reads 1 and 2 in
    // order.
    EXPECT_EQ(ccols["note_id"].pk, 1);
    EXPECT_EQ(ccols["chunk_id"].pk, 2);

    OrmStamp stamp;
    stamp.update_at = 7;
    ASSERT_TRUE(stamp.saveToDB());
    EXPECT_EQ(tableInfo("OrmStamp")["update_at"].pk, 1);
    EXPECT_EQ(OrmStamp::getModelInfos()->db_rowidAliasName().value_or(""), "update_at");
    EXPECT_EQ(stamp.rowid(), 7) << "the integer key is the row id";
}

TEST_F(OrmTest, SubclassWithParentColumnsUsesItsOwnTable) {
    OrmSpecialNote special;
    special.note_id = "s1";
    special.flavour = "mint";
    EXPECT_FALSE(OrmNote::insertToDB(special)) << "the class check wants exactly OrmNote";
    // saveToDB goes by the object's own class, so the same record that insertToDB refused through
    // OrmNote is stored in special_42.
    ASSERT_TRUE(special.saveToDB());
    auto cols = tableInfo("special_42");
    EXPECT_TRUE(cols.count("flavour"));
    EXPECT_TRUE(cols.count("note_id"));
    EXPECT_EQ(count("special_42"), 1);
    auto found = OrmSpecialNote::searchSingleWithWhere(DBWhere("note_id=?", {qx::Value("s1")}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->flavour.value_or(""), "mint");
}

TEST_F(OrmTest, AddedPropertyWidensTableAfterReopen) {
    OrmWideV1 old;
    old.key = "a";
    old.count = 3;
    ASSERT_TRUE(old.saveToDB());
    EXPECT_FALSE(tableInfo("wide").count("color"));

    // A new version of the class meets the existing table on its first use after a reopen.
    helper().closeDB();
    auto rows = OrmWideV2::searchWithWhere();
    ASSERT_EQ(rows.size(), 1u);
    auto cols = tableInfo("wide");
    EXPECT_EQ(cols["color"].type, "text");
    EXPECT_EQ(cols["level"].type, "integer");
    EXPECT_EQ(rows[0]->key.value_or(""), "a");
    EXPECT_EQ(rows[0]->count, 3);
    EXPECT_FALSE(rows[0]->color.has_value()) << "text columns start NULL";
    // The added integer column holds 0 in existing rows, unlike the text column, which holds NULL.
    // The typeof query below tells a stored NULL from an empty text, which a record reading could
    // not.
    EXPECT_EQ(rows[0]->level, 0);
    EXPECT_EQ(helper().executeScalarWithSQL("select typeof(color) from wide").value_or(""), "null");
    EXPECT_EQ(helper().executeScalarWithSQL("select level from wide").value_or(""), "0");
}

// The upgrade check reads a table's columns as they are at the check. A rolled-back transaction
// makes every table be checked again on its next use: a table widened earlier gets nothing
// added twice, and columns the rollback took away are added again.
TEST_F(OrmTest, UpgradeCheckAfterARolledBackTransactionSeesTheColumnsAsTheyAre) {
    std::mutex loggedMutex;
    std::vector<std::string> logged;
    // The sink captures logged and loggedMutex by reference, so it must be gone before they are.
    // restore is declared after both and is therefore destroyed first, even when an ASSERT leaves
    // the test early.
    auto previous = qx::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(loggedMutex);
        logged.push_back(line);
    });
    struct Restore {
        qx::Log::Sink sink;
        ~Restore() { qx::Log::setSink(std::move(sink)); }
    } restore{previous};
    // Reading also empties the list, so a call reports just the lines logged since the previous
    // one.
    const auto anythingLogged = [&] {
        std::lock_guard lock(loggedMutex);
        std::string all;
        for (const auto& line : logged)
            all += line + "\n";
        logged.clear();
        return all;
    };

    OrmWideV1 old;
    old.key = "a";
    ASSERT_TRUE(old.saveToDB());
    // Widened on its first use after a reopen, then checked again after a rollback.
    helper().closeDB();
    // This count is the first use of OrmWideV2 after the close, so it is what adds the columns.
    ASSERT_EQ(OrmWideV2::rowCountWithWhere(), 1);
    ASSERT_TRUE(tableInfo("wide").count("color"));
    // A block that returns false rolls the transaction back, and the call returns false too.
    // Nothing was written, but the tables are due for another check.
    EXPECT_FALSE(helper().executeForTransaction([](DBHelper&) { return false; }));
    OrmWideV2 row;
    row.key = "b";
    row.color = "red";
    row.level = 2;
    EXPECT_TRUE(row.saveToDB());
    EXPECT_EQ(OrmWideV2::rowCountWithWhere(), 2);
    EXPECT_EQ(anythingLogged(), "") << "the widened table was widened again";

    // Widened inside a transaction that is rolled back: the columns go with it, and the next
    // use adds them again.
    helper().dropTableWithTableName("wide");
    // The dropped table is created anew by the old class, so it is narrow again, and the close
    // makes OrmWideV2 check it inside the transaction below.
    ASSERT_TRUE(old.saveToDB());
    helper().closeDB();
    EXPECT_FALSE(helper().executeForTransaction([](DBHelper&) {
        EXPECT_EQ(OrmWideV2::rowCountWithWhere(), 1);
        return false;
    }));
    EXPECT_FALSE(tableInfo("wide").count("color")) << "the rollback took the columns away";
    EXPECT_TRUE(row.saveToDB());
    EXPECT_EQ(tableInfo("wide")["color"].type, "text");
    auto red = OrmWideV2::searchSingleWithWhere(DBWhere("key=?", {qx::Value("b")}));
    ASSERT_TRUE(red);
    EXPECT_EQ(red->color.value_or(""), "red");
    EXPECT_EQ(red->level, 2);
    EXPECT_EQ(anythingLogged(), "");
}

TEST_F(OrmTest, NullIsEmptyFillsNewTextColumnsWithEmptyText) {
    OrmWideV1 old;
    old.key = "a";
    ASSERT_TRUE(old.saveToDB());
    helper().closeDB();
    // The switch matters at the moment the column is added. The search does the widening while it
    // is on, and the stored value is still text when typeof runs with it off.
    DBHelper::setNullToEmpty(true);
    OrmWideV2::searchWithWhere();
    DBHelper::setNullToEmpty(false);
    EXPECT_EQ(helper().executeScalarWithSQL("select typeof(color) from wide").value_or(""), "text");
}

TEST_F(OrmTest, ClassWithoutColumnsStoresNothing) {
    OrmEmpty empty;
    EXPECT_FALSE(empty.saveToDB());
    EXPECT_TRUE(OrmEmpty::searchWithWhere().empty());
    EXPECT_EQ(OrmEmpty::rowCountWithWhere(), 0);
    // A class with no columns never gets a table: saving fails, and searching and counting answer
    // empty and 0 without creating one.
    EXPECT_FALSE(helper().getTableCreatedWithTableName("OrmEmpty"));
}

TEST_F(OrmTest, DropAndClearTables) {
    OrmChunk chunk;
    chunk.note_id = "n";
    chunk.chunk_id = "c";
    ASSERT_TRUE(chunk.saveToDB());
    EXPECT_TRUE(DBHelper::clearTableData(OrmChunk::staticClass()));
    // count gives -1 when its query yields no value, so 0 here means that the table is still there
    // and has no rows.
    EXPECT_EQ(count("OrmChunk"), 0);
    // Dropping a table that does not exist counts as success.
    EXPECT_TRUE(helper().dropTableWithTableName("does_not_exist"));
    EXPECT_TRUE(helper().dropTableWithClass(OrmChunk::staticClass()));
    EXPECT_FALSE(helper().getTableCreatedWithTableName("OrmChunk"));
    ASSERT_TRUE(chunk.saveToDB()) << "the next use recreates the table";
    helper().dropAllTable();
    EXPECT_TRUE(helper().createdTableNames().empty());
    EXPECT_FALSE(helper().getTableCreatedWithTableName("OrmChunk"));
    // Even a count is a use of the class and creates the missing table, which the next line
    // confirms.
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 0);
    EXPECT_TRUE(helper().getTableCreatedWithTableName("OrmChunk"));
}

TEST_F(OrmTest, TableNamesFromOutsideValuesAreChecked) {
    // The user id becomes part of the table name, so a space or semicolon in it makes every call
    // fail or answer empty.
    OrmTestEnv::userId = "42; drop table note_42";
    OrmNote note;
    note.note_id = "x";
    EXPECT_FALSE(note.saveToDB());
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 0);
    EXPECT_TRUE(OrmNote::searchWithWhere().empty());
    OrmTestEnv::userId = "ab-12_C";
    EXPECT_TRUE(note.saveToDB()) << "letters, digits, '_' and '-' are accepted";
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 1);
    // The keys of a dictionary where stand for column names. This one is no column name, so
    // nothing is found although a row with note_id "x" exists.
    EXPECT_FALSE(OrmNote::searchWithWhere(qx::Dictionary{{"note_id; --", qx::Value("x")}}).size());
}
