/*
 * Sets up the ground the record tests stand on: a fresh home directory, a database file in it, a
 * helper opened on that file and the user id "42", renewed for each test. The helper sits in
 * OrmTestEnv, so tests and record classes work on the same database. tableInfo and count use plain
 * SQL, so looking at a table neither creates nor widens it.
 */
#pragma once
#include "TestRecords.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/Paths.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

// A temporary HOME with one database file whose helper the test records use.
class OrmTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<qx::test::TempHome>();
        path_ = home_->file("Documents/Note.db");
        OrmTestEnv::userId = "42";
        OrmTestEnv::helper = DBHelper::initWithDBPath(path_);
        ASSERT_TRUE(OrmTestEnv::helper);
        DBHelper::setNullToEmpty(false);
    }
    void TearDown() override {
        // The helper goes before the home because its database file lies inside it.
        OrmTestEnv::helper.reset();
        home_.reset();
    }
    DBHelper& helper() { return *OrmTestEnv::helper; }

    struct Column {
        std::string type;
        // 0 for a column outside the key, otherwise its place in the key from 1.
        int pk = 0;
        std::string dflt;
    };
    // PRAGMA table_info of a table: column name -> type and key position.
    std::map<std::string, Column> tableInfo(const std::string& table) {
        std::map<std::string, Column> out;
        helper().executeDB([&](SQLDatabase& db) {
            auto set = db.executeQuery("PRAGMA table_info(" + table + ")");
            ASSERT_TRUE(set);
            while (set->next())
                out[set->stringForColumn("name").value_or("")] = {
                    lower(set->stringForColumn("type").value_or("")), set->intForColumn("pk"),
                    set->stringForColumn("dflt_value").value_or("")};
            set->close();
        });
        return out;
    }
    static std::string lower(std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::int64_t count(const std::string& table) {
        // -1 marks a query without a value; a real count is never negative.
        return helper().executeScalarWithSQL("select count(*) from " + table).value_or("-1") == "-1"
                   ? -1
                   : std::stoll(*helper().executeScalarWithSQL("select count(*) from " + table));
    }

    std::unique_ptr<qx::test::TempHome> home_;
    std::string path_;
};
