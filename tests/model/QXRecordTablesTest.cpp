/*
 * Follows records from the model objects into the notes database and back. The saved account
 * decides which tables are used, so the tests sign in first and then watch the tables appear,
 * change with the user, or stay untouched without one. Direct SQLite reads serve as an independent
 * witness to what the models claim. The rest covers behaviour above the tables: capped backups,
 * copies, content comparison, and the text and picture fields that are derived from a note's JSON
 * content.
 */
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

#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <set>

namespace {

// Saving again with another id replaces the current account. A failed assertion leaves only this
// helper, and the calling test runs on with the failure recorded.
void signIn(const std::string& userId) {
    QXAccountModel account;
    account.user_id = userId;
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
}

// The tables of the notes database, read with SQLite directly.
std::set<std::string> tables(const std::string& home) {
    std::set<std::string> names;
    const std::string path = home + "/Documents/Note.db";
    // Before the first save there may be no database at all, which counts as having no tables.
    if (!std::filesystem::exists(path)) return names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return names;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select name from sqlite_master where type='table'", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
}

// Builds content with one text part and one picture part. Both arguments are pasted in unescaped,
// so they must not contain quotes or backslashes.
std::string content(const char* text, const char* picture) {
    return std::string(R"({"version":"101","content":[{"type":0,"text":")") + text +
           R"("},{"type":1,"filepath":")" + picture + R"("}]})";
}

} // namespace

TEST(QXRecordTables, EveryRecordClassUsesThePerUserTable) {
    qx::test::TempHome home;
    signIn("42");

    QXTodoChunksModel item;
    item.note_id = "n1";
    item.chunk_id = "c1";
    // The setter also derives content_text and picture_array, which are checked after reading the
    // row back.
    item.setContent(content("buy milk", "k.png"));
    ASSERT_TRUE(item.saveToDB());
    EXPECT_TRUE(tables(home.path()).count("todo_note_chunks_42"));

    QXCommonModel common;
    common.note_id = "n1";
    ASSERT_TRUE(common.saveToDB());
    QXTodoModel todo;
    todo.note_id = "n2";
    ASSERT_TRUE(todo.saveToDB());
    QXTimelineModel timeline;
    timeline.note_id = "n3";
    ASSERT_TRUE(timeline.saveToDB());
    QXTimelineChunksModel entry;
    entry.note_id = "n3";
    entry.chunk_id = "e1";
    ASSERT_TRUE(entry.saveToDB());
    QXFolderModel folder;
    folder.folder_id = "f1";
    ASSERT_TRUE(folder.saveToDB());
    QXFolderNoteModel link;
    link.note_id = "n1";
    link.folder_id = "f1";
    ASSERT_TRUE(link.saveToDB());
    QXRecycleModel recycled;
    recycled.note_id = "n9";
    // A nested array in a record has to survive storage; its element is looked up again at the end
    // of the test.
    recycled.chunksArray = qx::Array{qx::Value(qx::Dictionary{{"chunk_id", "c"}})};
    ASSERT_TRUE(recycled.saveToDB());
    QXCommonRecordModel backup;
    backup.note_id = "n1";
    backup.update_at = 5;
    ASSERT_TRUE(backup.saveToDB());
    QXLatestUpdateTimeModel mark;
    ASSERT_TRUE(mark.updateToDB());

    const std::set<std::string> expected = {"common_note_42",           "todo_note_outside_42",
                                            "timeline_note_outside_42", "todo_note_chunks_42",
                                            "timeline_note_chunks_42",  "folder_42",
                                            "folder_note_42",           "recycle_note_42",
                                            "common_record_note_42",    "note_updatetime_42"};
    auto present = tables(home.path());
    // Only the presence of the expected names is required, so additional tables would not fail the
    // test.
    for (const auto& name : expected)
        EXPECT_TRUE(present.count(name)) << name;

    // Read back: the derived fields come back with the content; picture_array is no column.
    auto read =
        QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = ?", {qx::Value("c1")}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->content_text, "buy milk");
    // Since the pictures are not stored, this value can only come from deriving them again out of
    // the content that was read.
    EXPECT_EQ(read->picture_array, (std::vector<std::string>{"k.png"}));
    auto readRecycled = QXRecycleModel::searchSingleWithWhere();
    ASSERT_TRUE(readRecycled);
    ASSERT_EQ(readRecycled->chunksArray.size(), 1u);
    EXPECT_EQ(readRecycled->chunksArray[0]["chunk_id"].stringOr(), "c");
}

TEST(QXRecordTables, AnotherAccountSwitchesEveryTableAndNoAccountTouchesNone) {
    qx::test::TempHome home;
    signIn("42");
    QXCommonModel note;
    note.note_id = "a";
    ASSERT_TRUE(note.saveToDB());
    // Counting without a condition covers the whole table of the current user.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 1);

    signIn("77");
    EXPECT_EQ(QXCommonModel::getTableName(), "common_note_77");
    EXPECT_EQ(QXTodoChunksModel::getTableName(), "todo_note_chunks_77");
    // The row saved under 42 must not be visible here, although the class and the call are the
    // same.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 0);
    // The object created under the first account is saved again and lands in the second one's
    // table, so the table is chosen at each save and not when the object is made.
    note.note_id = "b";
    ASSERT_TRUE(note.saveToDB());
    EXPECT_TRUE(tables(home.path()).count("common_note_77"));

    QXAccountTools::removeAccount();
    // Taken after signing out, so that the final comparison shows whether the failing calls below
    // created anything.
    const auto before = tables(home.path());
    // An empty name is the sign that no account is present; saves then fail and searches find
    // nothing.
    EXPECT_EQ(QXCommonModel::getTableName(), "");
    QXTodoChunksModel item;
    item.note_id = "n";
    item.chunk_id = "c";
    EXPECT_FALSE(item.saveToDB());
    EXPECT_TRUE(QXTodoChunksModel::searchWithWhere().empty());
    QXLatestUpdateTimeModel mark;
    EXPECT_FALSE(mark.updateToDB());
    EXPECT_EQ(tables(home.path()), before);
}

TEST(QXRecordModels, BackupsAreKeptPerNoteAndCapped) {
    qx::test::TempHome home;
    signIn("42");
    // Two notes saved at the same instant keep their own backups.
    ASSERT_TRUE(QXCommonRecordModel::storeBackup(
        qx::Value(qx::Dictionary{{"note_id", "a"}, {"title", "A"}}), 100));
    ASSERT_TRUE(QXCommonRecordModel::storeBackup(
        qx::Value(qx::Dictionary{{"note_id", "b"}, {"title", "B"}}), 100));
    // Two rows remain because the key joins note and time; with the time alone, b would have
    // replaced a.
    EXPECT_EQ(QXCommonRecordModel::rowCountWithWhere(), 2);
    // The same note and time replace each other.
    ASSERT_TRUE(QXCommonRecordModel::storeBackup(
        qx::Value(qx::Dictionary{{"note_id", "a"}, {"title", "A2"}}), 100));
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote("a").size(), 1u);
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote("a")[0]->title, "A2");

    // These 25 backups carry the times 101 to 125. Together with the one at 100 that makes 26 for
    // note a, more than the cap of 20.
    for (int i = 1; i <= 25; ++i)
        ASSERT_TRUE(
            QXCommonRecordModel::storeBackup(qx::Value(qx::Dictionary{{"note_id", "a"}}), 100 + i));
    auto backups = QXCommonRecordModel::backupsOfNote("a");
    ASSERT_EQ(backups.size(), 20u);
    // The newest comes first. Keeping 20 of the times up to 125 leaves 106 as the oldest, so 100
    // to 105 have been dropped.
    EXPECT_EQ(backups.front()->update_at, 125);
    EXPECT_EQ(backups.back()->update_at, 106);
    // The cap counts per note, so the older backup of b survives the flood from a.
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote("b").size(), 1u);
    // Without a note_id there is nothing to file the backup under, and it is refused.
    EXPECT_FALSE(QXCommonRecordModel::storeBackup(qx::Value(qx::Dictionary{}), 1));
}

TEST(QXRecordModels, CopiesAndComparisons) {
    QXCommonModel a;
    a.note_id = "n";
    a.isLocal = 1;
    a.isUpdate = 1;
    a.create_at = 1;
    a.update_at = 2;
    a.local_at = 3;
    a.setContent(content("x", "p.png"));
    // The copy must carry the local bookkeeping and the derived fields along with the content.
    auto copy = a.copy();
    EXPECT_EQ(copy->isLocal, 1);
    EXPECT_EQ(copy->local_at, 3);
    EXPECT_EQ(copy->picture_array, a.picture_array);
    EXPECT_EQ(copy->content(), a.content());

    // Structural comparison: same content compares equal, key order and number types aside.
    QXCommonModel b;
    b.setContent(
        R"({"content":[{"text":"x","type":0},{"filepath":"p.png","type":1.0}],"version":"101"})");
    // Only a was given an id, flags and times, so equality here means that the comparison rests on
    // content and ignores those fields.
    EXPECT_TRUE(a.isEqualToModel(b));
    EXPECT_TRUE(a.isEqualToModel(a));
    b.setContent(content("y", "p.png"));
    EXPECT_FALSE(a.isEqualToModel(b));
    // Content that cannot be parsed is unequal to valid content, whichever side it stands on.
    b.setContent("not json");
    EXPECT_FALSE(a.isEqualToModel(b));
    EXPECT_FALSE(b.isEqualToModel(a));

    QXFolderModel folder;
    folder.folder_id = "f";
    folder.folderArray.push_back(std::make_shared<QXFolderModel>());
    auto folderCopy = folder.copy();
    EXPECT_EQ(folderCopy->folderArray.size(), 1u);
    // The copy has its own list but shares the child objects: the pointers are equal, so a change
    // to a child is seen through both folders.
    EXPECT_EQ(folderCopy->folderArray[0], folder.folderArray[0]);
}

TEST(QXRecordModels, ConfigRowOfTheDefaultsUser) {
    qx::test::TempHome home;
    EXPECT_EQ(QXNormConfigModel::config(), nullptr);
    QXNormConfigModel row;
    row.user_id = "42";
    ASSERT_TRUE(row.saveToDB());
    // The row exists, yet it is not found until the defaults name its user. No account is saved in
    // this test, so the lookup does not depend on one.
    EXPECT_EQ(QXNormConfigModel::config(), nullptr);
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("42"), "user_id"));
    auto found = QXNormConfigModel::config();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user_id, "42");
}

TEST(QXNoteContent, DerivedFieldsTable) {
    struct Case {
        const char* content;
        const char* text;
        std::vector<std::string> pictures;
    };
    // A part without a type counts as text, a type given as the string 1 still means a picture,
    // and type 2 is ignored. Parts that are not maps and pictures without a filepath add nothing.
    // If content is not an array, both results are empty.
    const Case cases[] = {
        {R"({"version":"101","content":[{"type":0,"text":"ab"},{"type":1,"filepath":"k.png"},{"type":0,"text":"c"}]})",
         "abc",
         {"k.png"}},
        {R"({"version":"101","content":[]})", "", {}},
        {"not json", "", {}},
        {"", "", {}},
        {R"(["content"])", "", {}},
        {R"({"content":{"type":0}})", "", {}},
        {R"({"content":[{"type":2,"text":"x"},{"type":"1","filepath":"t.png"},{"text":"no type"}]})",
         "no type",
         {"t.png"}},
        {R"({"content":[{"type":0,"text":"a","bold":1,"font_size":20.5},"skip",{"type":1}]})",
         "a",
         {}},
    };
    for (const auto& c : cases) {
        QXTodoChunksModel m;
        // Filled with other content first, so that a setter that only adds to the derived fields,
        // or skips them on bad input, would leave traces.
        m.setContent("{\"content\":[{\"type\":0,\"text\":\"previous\"},{\"type\":1,\"filepath\":"
                     "\"old.png\"}]}");
        m.setContent(c.content);
        EXPECT_EQ(m.content_text, c.text) << c.content;
        EXPECT_EQ(m.picture_array, c.pictures) << c.content;
    }
    // The JSON mapping sets content through its setter.
    auto item = QXTodoChunksModel::kv_objectWithKeyValues(*qx::Value::fromJSON(
        R"({"note_id":"n","chunk_id":"c","content":"{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"hi\"}]}","constant_days_of_week":65})"));
    ASSERT_TRUE(item);
    // This text is not in the JSON as a field of its own, so it proves that the mapping went
    // through setContent.
    EXPECT_EQ(item->content_text, "hi");
    // The number is a bit mask whose lowest bit stands for day 1: 65 is 64 + 1, so bits 0 and 6
    // are set and the days are 1 and 7.
    EXPECT_EQ(item->constant_days_of_weekArray, (std::vector<std::string>{"1", "7"}));
}
