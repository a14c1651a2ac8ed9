// The tables the record classes make in Note.db, read back with SQLite itself: every class's
// columns in declaration order (less the left-out ones) and its key. The server and older
// files rely on these names, so a renamed or reordered property must show up here.
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "model/QXNormConfigModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table description, reduced to what the schema checks compare.
struct Column {
    std::string name;
    int pk = 0; // position in the primary key, 0 when not part of it
};

// Returns the columns in table order. A database that cannot be opened or a table that does not
// exist gives an empty list, which then fails the caller's comparison instead of stopping here.
std::vector<Column> columnsOf(const std::string& dbPath, const std::string& table) {
    std::vector<Column> out;
    sqlite3* db = nullptr;
    // Read-only mode without the create flag keeps the check from making a database file that the
    // record classes failed to make.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, so it has to be closed on
        // this path too.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "pragma table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        // In a table_info row, field 1 is the column name and field 5 its position in the primary
        // key, counted from 1.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                           sqlite3_column_int(stmt, 5)});
    }
    // The statement must be finalized before the connection is closed, or sqlite3_close refuses
    // with a busy error. Finalizing a null statement does nothing, so a failed prepare needs no
    // branch.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// The 14 columns that open the table of every note-like class in the cases below. A change here
// shifts the expectation for five tables at once.
const std::vector<std::string> kNoteHead = {
    "note_id", "team_id", "team_role", "title",     "content",   "theme",     "visibility",
    "privacy", "top",     "display",   "create_at", "update_at", "delete_at", "top_at"};

// The first list is taken by value, so appending to it leaves the shared kNoteHead unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(QXRecordSchema, ColumnsInDeclarationOrderAndKeys) {
    qx::test::TempHome home;
    QXAccountModel account;
    // This id becomes the suffix of the per-user table names expected below.
    account.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));

    // The save function stores one minimal record, which is what brings the table into being; the
    // two lists are then compared with what SQLite reports.
    struct Case {
        std::string table;
        std::function<bool()> save;
        std::vector<std::string> columns;
        std::vector<std::string> key; // in key order
    };
    const std::vector<std::string> todoItem = {
        "note_id",
        "chunk_id",
        "team_id",
        "team_role",
        "top",
        "done",
        "content",
        "create_at",
        "update_at",
        "delete_at",
        "done_at",
        "top_at",
        "sort",
        "content_text",
        "isLocal",
        "isUpdate",
        "notify_sms",
        "notify_popup",
        "notify_year",
        "notify_month",
        "notify_day",
        "notify_hour",
        "notify_minute",
        "notify_user_ids",
        "notify_predefined_aheads",
        "notify_custom_aheads",
        "constant_pattern",
        "constant_days_of_week",
        "constant_days_of_month",
        "constant_months_of_year",
        "constant_days_of_year",
        "constant_dates",
        "constant_year_from",
        "constant_month_from",
        "constant_day_from",
        "constant_year_to",
        "constant_month_to",
        "constant_day_to",
        "constant_over_pattern",
        "constant_times",
        "constant_at",
        "constant_days_of_weekArray",
        "constant_days_of_monthArray",
        "constant_months_of_yearArray",
        "creater_id",
        "creater_nickname",
        "creater_username",
        "creater_fuzzy_username",
        "doer_id",
        "doer_nickname",
        "doer_username",
        "doer_fuzzy_username",
        "closed",
        "done_change_at",
        "change_count",
        "refused_count",
        "base_writing",
        "unheard_writings",
    };
    const Case cases[] = {
        {"common_note_42",
         [] {
             // Only the key field is filled in. The remaining columns must still appear, because
             // the table comes from the class and not from the values set.
             QXCommonModel r;
             r.note_id = "n";
             return r.saveToDB();
         },
         concat(kNoteHead, {"local_at", "content_text", "isLocal", "isUpdate", "change_count",
                            "refused_count", "base_body"}),
         {"note_id"}},
        {"todo_note_outside_42",
         [] {
             // This table has the same tail as common_note except for local_at, which it lacks.
             QXTodoModel r;
             r.note_id = "n";
             return r.saveToDB();
         },
         concat(kNoteHead, {"content_text", "isLocal", "isUpdate", "change_count", "refused_count",
                            "base_body"}),
         {"note_id"}},
        {"timeline_note_outside_42",
         [] {
             QXTimelineModel r;
             r.note_id = "n";
             return r.saveToDB();
         },
         concat(kNoteHead, {"content_text", "isLocal", "isUpdate", "change_count", "refused_count",
                            "base_body"}),
         {"note_id"}},
        {"todo_note_chunks_42",
         [] {
             // Items are identified by note and chunk together, so both key parts are set.
             QXTodoChunksModel r;
             r.note_id = "n";
             r.chunk_id = "c";
             return r.saveToDB();
         },
         todoItem,
         {"note_id", "chunk_id"}},
        {"timeline_note_chunks_42",
         [] {
             // The first column here is user_id, which is not part of the key; column order and
             // key order are checked independently.
             QXTimelineChunksModel r;
             r.note_id = "n";
             r.chunk_id = "c";
             return r.saveToDB();
         },
         {"user_id",      "note_id",       "chunk_id",      "team_id",         "team_role",
          "content",      "remind_sms",    "remind_popup",  "remind_year",     "remind_month",
          "remind_day",   "remind_hour",   "remind_minute", "remind_user_ids", "create_at",
          "update_at",    "delete_at",     "content_text",  "isLocal",         "isUpdate",
          "change_count", "refused_count", "base_writing",  "unheard_writings"},
         {"note_id", "chunk_id"}},
        {"folder_42",
         [] {
             // The model also holds a folderArray of child folders, which must not show up as a
             // column.
             QXFolderModel r;
             r.folder_id = "f";
             return r.saveToDB();
         },
         {"parent_folder_id", "parent_folder_name", "parent_folder_create_at", "parent_folder_icon",
          "folder_id", "folder_name", "folder_icon", "folder_create_at", "expand", "isLocal",
          "isUpdate", "disband_at", "delete_at", "change_count", "refused_count"},
         {"folder_id"}},
        {"folder_note_42",
         [] {
             // With note_id alone as the key, a note can have only one row here and therefore one
             // folder at a time.
             QXFolderNoteModel r;
             r.note_id = "n";
             return r.saveToDB();
         },
         {"parent_folder_id", "folder_id", "note_id", "note_type", "isLocal", "isUpdate"},
         {"note_id"}},
        {"recycle_note_42",
         [] {
             // Unlike the folder's children, chunksArray is stored in a column of its own.
             QXRecycleModel r;
             r.note_id = "n";
             return r.saveToDB();
         },
         concat(kNoteHead, {"note_type", "chunksArray", "folder_id"}),
         {"note_id"}},
        {"common_record_note_42",
         [] {
             QXCommonRecordModel r;
             r.note_id = "n";
             // The time is the second half of the key, which lets one note keep several backups
             // side by side.
             r.update_at = 1;
             return r.saveToDB();
         },
         concat(kNoteHead, {"local_at"}),
         {"note_id", "update_at"}},
        {"note_updatetime_42",
         [] { return QXLatestUpdateTimeModel().updateToDB(); },
         {"common_latesAt", "todo_latesAt", "todo_chunks_latesAt", "remind_latesAt",
          "remind_chunks_latesAt", "timeline_latesAt", "timeline_chunks_latesAt", "rowid"},
         {"rowid"}}, // no key declared: the mapping's own row-id column
        {"note_config",
         [] {
             // This table has no user suffix. All users share it, and user_id tells their rows
             // apart.
             QXNormConfigModel r;
             r.user_id = "42";
             return r.saveToDB();
         },
         {"user_id"},
         {"user_id"}},
    };

    const std::string db = home.path() + "/Documents/Note.db";
    for (const auto& c : cases) {
        // A failed save ends the test, since there would be no table to compare for this case.
        ASSERT_TRUE(c.save()) << c.table;
        std::vector<std::string> names;
        // Sized to the expected key so that a part missing from the table stays an empty string
        // and shows up as a difference.
        std::vector<std::string> key(c.key.size());
        for (const auto& column : columnsOf(db, c.table)) {
            names.push_back(column.name);
            // Positions start at 1, so chunk_id with position 2 goes to index 1. A position beyond
            // the expected length is reported below instead of being written past the end.
            if (column.pk > 0 && static_cast<std::size_t>(column.pk) <= key.size())
                key[static_cast<std::size_t>(column.pk) - 1] = column.name;
            else if (column.pk > 0)
                ADD_FAILURE() << c.table << ": unexpected key column " << column.name;
        }
        // Vectors compare element by element, so a swapped pair of columns fails just like a
        // missing one.
        EXPECT_EQ(names, c.columns) << c.table;
        EXPECT_EQ(key, c.key) << c.table;
    }
}

// User ids are the server's; the table names they form must work for every id the account
// store accepts (letters, digits, "_" and "-").
TEST(QXRecordSchema, UserIdsWithHyphensNameWorkingTables) {
    qx::test::TempHome home;
    // Three shapes that would trip an unquoted or numeric treatment of the id: a hyphen, a leading
    // digit and a lone zero.
    for (const char* id : {"user-7", "9_x", "0"}) {
        QXAccountModel account;
        account.user_id = id;
        ASSERT_TRUE(QXAccountTools::saveAccount(account));
        QXTodoChunksModel item;
        item.note_id = "n";
        // The chunk takes the id as its own value, so the row read back can be recognised as
        // belonging to this round.
        item.chunk_id = id;
        ASSERT_TRUE(item.saveToDB()) << id;
        auto back = QXTodoChunksModel::searchWithWhere();
        // Exactly one row shows that the earlier ids did not share this table.
        ASSERT_EQ(back.size(), 1u) << id;
        EXPECT_EQ(back[0]->chunk_id, id);
        EXPECT_EQ(
            columnsOf(home.path() + "/Documents/Note.db", std::string("todo_note_chunks_") + id)
                .size(),
            58u)
            << id;
    }
}
