/*
 * Checks writing through record objects: saving, updating, deleting, batch inserts, and how lists,
 * dates, nested records and binary data are stored, confirmed by reading back or by raw SQL. A
 * save replaces the row with the same key and may give it a new row id, so many tests ask how an
 * object finds its row again. The row id counts while that row still has the object's key;
 * otherwise the key is searched, and if that fails the update fails. Batches run in one
 * transaction and store everything or nothing.
 */
#include "OrmTestSupport.h"
#include "storage/orm/DBModelPacking.h"
#include "storage/orm/DBModelValues.h"

#include <filesystem>

using qx::Value;

TEST_F(OrmTest, SaveIsReplaceIntoWithBoundValues) {
    OrmNote a;
    a.note_id = "n1";
    // The quote and semicolon would end the literal if the title were pasted into the SQL text.
    // Because it is bound, it is stored as plain data, as the last check shows.
    a.title = "O'Brien; drop table note_42; --";
    a.update_at = 5;
    ASSERT_TRUE(a.saveToDB());
    EXPECT_GT(a.rowid(), 0);
    OrmNote b;
    b.note_id = "n1";
    b.title = "second";
    b.update_at = 6;
    ASSERT_TRUE(b.saveToDB());
    EXPECT_EQ(count("note_42"), 1) << "same key replaces the row";
    auto rows = OrmNote::searchWithWhere();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title.value_or(""), "second");
    EXPECT_EQ(rows[0]->update_at, 6);

    // b replaced a's row, so a is saved under a second key to read its title back.
    a.note_id = "n2";
    ASSERT_TRUE(a.saveToDB());
    auto quoted = OrmNote::searchSingleWithWhere(DBWhere("note_id=?", {Value("n2")}));
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->title.value_or(""), "O'Brien; drop table note_42; --");
}

TEST_F(OrmTest, EmptyIntegerKeyIsLeftToSQLite) {
    // update_at, the integer key, is left unset. The save lets SQLite choose it, and the chosen
    // value must then appear both as row id and as the column's value.
    OrmStamp s;
    s.label = "first";
    ASSERT_TRUE(s.saveToDB());
    EXPECT_GT(s.rowid(), 0);
    auto found = OrmStamp::searchWithWhere();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->update_at, s.rowid());
    EXPECT_EQ(found[0]->rowid(), s.rowid()) << "the alias column's value is the row id";
}

TEST_F(OrmTest, NullAndEmptyTexts) {
    OrmNote note;
    note.note_id = "n";
    ASSERT_TRUE(note.saveToDB());
    // typeof shows what is really stored. The record reads back without a title for NULL and for
    // empty text alike, so the record alone could not tell the two apart.
    EXPECT_EQ(helper().executeScalarWithSQL("select typeof(title) from note_42").value_or(""),
              "null");
    auto read = OrmNote::searchSingleWithWhere();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->title.has_value());
    EXPECT_EQ(read->rate, 0);
    DBHelper::setNullToEmpty(true);
    // The same key replaces the row, so the table still has one row and the scalar query reads the
    // newly written title.
    ASSERT_TRUE(note.saveToDB());
    EXPECT_EQ(helper().executeScalarWithSQL("select typeof(title) from note_42").value_or(""),
              "text");
    read = OrmNote::searchSingleWithWhere();
    EXPECT_FALSE(read->title.has_value()) << "an empty text reads back as none";
    DBHelper::setNullToEmpty(false);
}

TEST_F(OrmTest, UpdateByRowIdKeyAndWhere) {
    OrmNote note;
    note.note_id = "n1";
    note.title = "a";
    ASSERT_TRUE(note.updateToDB()) << "row id 0: updateToDB saves";
    // Kept for later: it is used to reach the row after the object's key no longer matches it.
    std::int64_t id = note.rowid();
    ASSERT_GT(id, 0);
    note.title = "b";
    ASSERT_TRUE(note.updateToDB());
    EXPECT_EQ(count("note_42"), 1);
    auto row = OrmNote::searchSingleWithWhere();
    EXPECT_EQ(row->title.value_or(""), "b");
    // The row id applies only while its row carries the record's key: a record whose key
    // changed has no row of its own.
    note.note_id = "renamed";
    note.title = "c";
    EXPECT_FALSE(note.updateToDB());
    row = OrmNote::searchSingleWithWhere();
    EXPECT_EQ(row->note_id.value_or(""), "n1");
    EXPECT_EQ(row->title.value_or(""), "b");
    note.note_id = "renamed";
    // A set with an explicit where is not tied to an object's key, so it can change the key
    // itself. The row that held n1 is now "renamed" and still has title b.
    ASSERT_TRUE(OrmNote::updateToDBWithSet(DBWhere("note_id=?", {Value("renamed")}),
                                           DBWhere("rowid=?", {Value(id)})));

    OrmNote other;
    other.note_id = "n2";
    ASSERT_TRUE(other.saveToDB());
    // An object that was never read has no row id: it is addressed by its key values.
    OrmNote byKey;
    byKey.note_id = "n2";
    byKey.title = "by-key";
    // With an empty where and no row id, the update falls back to the object's key, n2, and does
    // not touch the other row.
    EXPECT_TRUE(OrmNote::updateToDB(byKey, DBWhere()));
    EXPECT_EQ(byKey.rowid(), 0) << "an update binds no row id";
    EXPECT_EQ(
        OrmNote::searchSingleWithWhere(DBWhere("note_id=?", {Value("n2")}))->title.value_or(""),
        "by-key");
    EXPECT_EQ(count("note_42"), 2);
    other.title = "by-where";
    EXPECT_TRUE(OrmNote::updateToDB(other, DBWhere("note_id=?", {Value("n2")})));
    // An array as a dictionary value matches any of its elements. Here it covers n2 and renamed,
    // so both rows get update_at 99 and the count below is 2.
    EXPECT_TRUE(OrmNote::updateToDBWithSet(
        DBWhere("update_at=?", {Value(99)}),
        qx::Dictionary{{"note_id", Value(qx::Array{Value("n2"), Value("renamed")})}}));
    EXPECT_EQ(OrmNote::rowCountWithWhere(DBWhere("update_at=?", {Value(99)})), 2);
    EXPECT_EQ(OrmNote::searchSingleWithWhere(DBWhere::format("note_id='%@'", {Value("n2")}))
                  ->title.value_or(""),
              "by-where");
}

TEST_F(OrmTest, UpdateWithStaleRowIdFollowsTheKeyOrFails) {
    OrmNote note;
    note.note_id = "k";
    note.title = "one";
    ASSERT_TRUE(note.saveToDB());
    std::int64_t stale = note.rowid();
    OrmNote again;
    again.note_id = "k";
    ASSERT_TRUE(again.saveToDB()); // replace into: the row gets a new row id
    ASSERT_NE(again.rowid(), stale);
    note.title = "two";
    // The stale row id leads to no row, so the key k is searched. The update writes to the row
    // that again created, and note takes over its row id.
    EXPECT_TRUE(note.updateToDB());
    EXPECT_EQ(note.rowid(), again.rowid()) << "bound to the row that holds its key";
    EXPECT_EQ(OrmNote::searchSingleWithWhere()->title.value_or(""), "two");

    // With no row holding its key either, the update fails instead of answering success.
    note.setRowid(stale);
    note.note_id = "gone";
    EXPECT_FALSE(note.updateToDB());
    EXPECT_EQ(OrmNote::rowCountWithWhere(DBWhere("note_id=?", {Value("gone")})), 0);

    // A class keyed by the row id itself has no other way to its row.
    OrmFolder folder;
    folder.name = "f";
    ASSERT_TRUE(folder.saveToDB());
    // This delete goes past the object, so folder keeps its row id. Its update must then fail; an
    // object with row id 0 would be saved as a new row instead.
    ASSERT_TRUE(OrmFolder::deleteWithWhere(DBWhere("name=?", {Value("f")})));
    folder.name = "g";
    EXPECT_FALSE(folder.updateToDB());
    EXPECT_EQ(count("OrmFolder"), 0);
}

TEST_F(OrmTest, DeleteByRowIdOrKey) {
    OrmChunk a;
    a.note_id = "n";
    a.chunk_id = "1";
    // Copied before either is saved, so b starts without a row id and gets its own on saving.
    OrmChunk b = a;
    b.chunk_id = "2";
    ASSERT_TRUE(a.saveToDB());
    ASSERT_TRUE(b.saveToDB());
    EXPECT_TRUE(a.deleteToDB());
    EXPECT_EQ(count("OrmChunk"), 1);
    OrmChunk byKey;
    byKey.note_id = "n";
    byKey.chunk_id = "2";
    EXPECT_TRUE(byKey.isExistsFromDB());
    EXPECT_TRUE(byKey.deleteToDB()) << "no row id: the key values address the row";
    EXPECT_EQ(count("OrmChunk"), 0);
    OrmChunk nothing;
    EXPECT_FALSE(nothing.deleteToDB()) << "neither row id nor key values";
    // Matching no row is still a success, unlike the refusal above, where there was nothing to
    // address a row with.
    EXPECT_TRUE(OrmChunk::deleteWithWhere(qx::Dictionary{{"note_id", Value("zzz")}}));
}

TEST_F(OrmTest, HooksAndInsertWhenNotExists) {
    // The counters are static and shared by all OrmNote objects, so they start from zero here.
    OrmNote::willInsertCalls = OrmNote::didInsertCalls = 0;
    OrmNote note;
    note.note_id = "h";
    OrmNote::refuseInserts = true;
    EXPECT_FALSE(note.saveToDB());
    EXPECT_EQ(OrmNote::didInsertCalls, 0);
    OrmNote::refuseInserts = false;
    EXPECT_TRUE(note.saveToDB());
    // The hook before the insert runs for the refused save too, which makes two calls. The one
    // after it runs just for the stored record, which makes one.
    EXPECT_EQ(OrmNote::willInsertCalls, 2);
    EXPECT_EQ(OrmNote::didInsertCalls, 1);
    OrmNote same;
    same.note_id = "h";
    // An existing key makes insertWhenNotExists return false rather than replace the row, as
    // saveToDB would.
    EXPECT_FALSE(OrmNote::insertWhenNotExists(same));
    same.note_id = "i";
    EXPECT_TRUE(OrmNote::insertWhenNotExists(same));
}

TEST_F(OrmTest, BatchInsertRollsBackWhenStopped) {
    std::vector<std::shared_ptr<OrmChunk>> chunks;
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_shared<OrmChunk>();
        c->note_id = "n";
        c->chunk_id = std::to_string(i);
        chunks.push_back(c);
    }
    int seen = 0;
    bool all = true;
    // The callback sets stop on the third of five records. The rows already inserted are rolled
    // back with the transaction, so the count is 0 and the final callback gets false.
    OrmChunk::insertToDBWithArray(
        chunks, [&](qx::Object&, bool, bool* stop) { *stop = ++seen == 3; },
        [&](bool ok) { all = ok; });
    EXPECT_FALSE(all);
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 0);
    OrmChunk::insertToDBWithArray(chunks, {}, [&](bool ok) { all = ok; });
    EXPECT_TRUE(all);
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 5);
    bool called = false;
    OrmChunk::insertArrayByAsyncToDB({}, [&](bool) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(OrmTest, BatchThatCannotBeginStoresNothingAndSaysSo) {
    OrmChunk first;
    first.note_id = "n";
    first.chunk_id = "0";
    ASSERT_TRUE(first.saveToDB());
    // A short retry time makes the locked begin below fail quickly. The last line of the test sets
    // a longer one again.
    helper().executeDB([](SQLDatabase& db) { db.setMaxBusyRetryTimeInterval(0.05); });
    // Another connection holds the file: "begin exclusive transaction" fails.
    auto other = SQLDatabase::databaseWithPath(path_);
    ASSERT_TRUE(other->open());
    ASSERT_TRUE(other->beginExclusiveTransaction());
    bool ran = false;
    // The block sets ran and returns true, so running it by mistake would show in the flag and in
    // the result.
    EXPECT_FALSE(helper().executeForTransaction([&](DBHelper&) { return ran = true; }));
    EXPECT_FALSE(ran) << "the block never runs outside a transaction";
    std::vector<std::shared_ptr<OrmChunk>> chunks{std::make_shared<OrmChunk>()};
    chunks[0]->note_id = "n";
    chunks[0]->chunk_id = "1";
    bool all = true;
    // A batch needs a transaction of its own, so it reports false and leaves its record out rather
    // than inserting without one.
    OrmChunk::insertToDBWithArray(chunks, {}, [&](bool ok) { all = ok; });
    EXPECT_FALSE(all);
    // The other connection has to give up its lock before the helper can read and write again.
    ASSERT_TRUE(other->rollback());
    other->close();
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 1);
    EXPECT_TRUE(helper().executeForTransaction([](DBHelper&) { return true; }));
    helper().executeDB([](SQLDatabase& db) { db.setMaxBusyRetryTimeInterval(2.0); });
}

TEST_F(OrmTest, ListsMapsDatesAndNestedRecordsRoundTrip) {
    auto folder = std::make_shared<OrmFolder>();
    folder->name = "inbox";
    folder->position = 3;
    OrmNote note;
    note.note_id = "p";
    // Mixed element types, including a nested map, check that a list keeps the type of each
    // element.
    note.tags = qx::Array{Value("a"), Value(2), Value(qx::Dictionary{{"k", Value("v")}})};
    note.extra = qx::Dictionary{{"when", Value(qx::Date(1700000000))}, {"n", Value(1.5)}};
    note.created = qx::Date(1709647629); // whole seconds survive the text form
    note.folder = folder;
    ASSERT_TRUE(note.saveToDB());
    EXPECT_GT(folder->rowid(), 0) << "the nested record was saved into its own table";
    EXPECT_EQ(count("OrmFolder"), 1);

    std::string tags = helper().executeScalarWithSQL("select tags from note_42").value_or("");
    // A list that plain JSON can hold is wrapped with a type marker, so reading knows how to turn
    // the text back into a list.
    EXPECT_EQ(tags, R"({"DB_Type":"DB_Type_JSON","DB_Value":["a",2,{"k":"v"}]})");
    // extra contains a date, which JSON has no type for, so it is stored in the combo form with
    // the date marked separately inside.
    std::string extra = helper().executeScalarWithSQL("select extra from note_42").value_or("");
    EXPECT_NE(extra.find("DB_Type_Combo"), std::string::npos);
    EXPECT_NE(extra.find("DB_Type_Date"), std::string::npos);
    std::string created = helper().executeScalarWithSQL("select created from note_42").value_or("");
    // 19 characters is the length of a date and time to the second: 14 digits and 5 separators,
    // with no fraction.
    EXPECT_EQ(created.size(), 19u) << created;

    auto read = OrmNote::searchSingleWithWhere();
    ASSERT_TRUE(read);
    EXPECT_EQ(Value(read->tags), Value(note.tags));
    EXPECT_EQ(Value(read->extra), Value(note.extra));
    EXPECT_EQ(read->created, note.created);
    ASSERT_TRUE(read->folder);
    EXPECT_EQ(read->folder->name.value_or(""), "inbox");
    EXPECT_EQ(read->folder->position, 3);
    // The link leads back to the row that was saved with the note, not to a second copy of the
    // folder.
    EXPECT_EQ(read->folder->rowid(), folder->rowid());
    EXPECT_EQ(read->folder->db_tableName(), "OrmFolder");
}

TEST_F(OrmTest, RecordsReferringToEachOtherAreWrittenOnce) {
    auto a = std::make_shared<OrmLinked>();
    auto b = std::make_shared<OrmLinked>();
    a->name = "a";
    b->name = "b";
    // The two records form a ring. Saving a needs b's row first, and saving b meets a again while
    // a is still in progress, so that link is left out.
    a->next = b;
    b->next = a;
    ASSERT_TRUE(a->saveToDB()) << "b is saved first; its link to a (being inserted) is empty";
    ASSERT_GT(b->rowid(), 0);
    // b's save ran while a's statement was being bound: it must not take a's statement.
    auto savedA = OrmLinked::searchSingleWithWhere(DBWhere("name=?", {Value("a")}));
    ASSERT_TRUE(savedA);
    EXPECT_EQ(savedA->rowid(), a->rowid());
    ASSERT_TRUE(savedA->next);
    EXPECT_EQ(savedA->next->name.value_or(""), "b");
    // The update reaches b through a's link, so b's new name is stored as well. It also fills b's
    // link to a, which the first save had left empty.
    a->name = "a2";
    b->name = "b2";
    EXPECT_TRUE(a->updateToDB()) << "the nested updates end instead of recursing";
    EXPECT_EQ(count("OrmLinked"), 2);
    auto readA = OrmLinked::searchSingleWithWhere(DBWhere("name=?", {Value("a2")}));
    ASSERT_TRUE(readA);
    ASSERT_TRUE(readA->next);
    EXPECT_EQ(readA->next->name.value_or(""), "b2");
    EXPECT_EQ(readA->next->rowid(), b->rowid());
    // Reading goes from a2 to b2 and back to a2, where it stops, so the next link after that is
    // empty.
    ASSERT_TRUE(readA->next->next);
    EXPECT_EQ(readA->next->next->name.value_or(""), "a2");
    EXPECT_FALSE(readA->next->next->next) << "reading stops at the record already being read";
    a->next.reset(); // break the cycle
}

TEST_F(OrmTest, NestedRecordFoundByKeyWhenItsRowIdIsGone) {
    // An integer-keyed record whose row is replaced keeps its key values in the packed form.
    OrmStamp stamp;
    stamp.update_at = 11;
    stamp.label = "x";
    ASSERT_TRUE(stamp.saveToDB());
    // The packed form carries the row id and, under DB_PKeyValue, the key values, so a nested
    // record can be found in either way.
    qx::Value packed = DBModelPacking::db_readInfoWithModel(stamp, OrmStamp::staticClass());
    qx::Dictionary info = *packed.dictionary();
    EXPECT_EQ(info.get("DB_PKeyValue").dictionary()->get("update_at").stringOr(), "11");
    // No row has id 999, so loading has to fall back to the key value 11 to find the label "x".
    info.set("DB_RowId", Value(999));
    Value loaded = DBModelPacking::db_objectWithDictionary(nullptr, info);
    auto record = loaded.objectAs<OrmStamp>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->label.value_or(""), "x");
}

TEST_F(OrmTest, DataPropertiesLiveInFilesAndOrphansAreSwept) {
    OrmNote note;
    note.note_id = "d";
    note.blob = qx::dataFromString("bytes");
    ASSERT_TRUE(note.saveToDB());
    std::string name = helper().executeScalarWithSQL("select blob from note_42").value_or("");
    // The column holds the name of a file, not the bytes. rfind with position 0 looks just at the
    // start of the text, so 0 means the name begins with "data".
    ASSERT_EQ(name.rfind("data", 0), 0u) << name;
    auto read = OrmNote::searchSingleWithWhere();
    ASSERT_TRUE(read->blob);
    EXPECT_EQ(qx::stringFromData(*read->blob), "bytes");

    // The name "x" is a dummy: just the folder of the returned path is used, which is where this
    // class keeps its data files.
    std::string dir =
        std::filesystem::path(DBModelValues::getDBDataPathWithName(OrmNote::staticClass(), "x"))
            .parent_path();
    qx::Paths::writeFileAtomically(dir + "/orphan", "o");
    // The sweep reports through a callback, so the test waits for it, at most ten seconds, before
    // looking at the files.
    auto sweep = [&](std::vector<std::string> columns) {
        qx::dispatch::Semaphore done(0);
        DBHelper::clearFileWithTable(OrmNote::staticClass(), columns, 2, [&] { done.signal(); });
        ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    };
    // The query for the names in use fails on the unknown column. Without that list no file can be
    // told apart from an orphan, so both files must stay.
    sweep({"no_such_column"});
    EXPECT_TRUE(std::filesystem::exists(dir + "/orphan")) << "a failing query deletes nothing";
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name));
    // Now the list is known: the file named in blob stays and the one no row names is removed.
    sweep({"blob"});
    EXPECT_FALSE(std::filesystem::exists(dir + "/orphan"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name));
}

// SQLite hands a deleted row's id to the next insert: a record holding that id must not
// overwrite the record that now owns it.
TEST_F(OrmTest, StaleRowIdNeverOverwritesAnotherRecord) {
    auto make = [](const char* id, const char* title) {
        auto n = std::make_shared<OrmNote>();
        n->note_id = id;
        n->title = title;
        return n;
    };
    // "(none)" tells a missing row from a row without a title.
    auto titleOf = [](const char* id) {
        auto n = OrmNote::searchSingleWithWhere(DBWhere("note_id=?", {Value(id)}));
        return n ? n->title.value_or("") : std::string("(none)");
    };
    // b has to be saved last. SQLite gives a new row the highest id plus one, so if a has 1 and b
    // has 2, deleting b lets c receive 2.
    auto a = make("a", "A"), b = make("b", "B");
    ASSERT_TRUE(a->saveToDB());
    ASSERT_TRUE(b->saveToDB());
    std::int64_t bRowId = b->rowid();

    // Deleted elsewhere: the object keeps its row id, which the next insert reuses.
    ASSERT_TRUE(OrmNote::deleteWithWhere(DBWhere("note_id=?", {Value("b")})));
    auto c = make("c", "C");
    ASSERT_TRUE(c->saveToDB());
    ASSERT_EQ(c->rowid(), bRowId) << "SQLite reused the row id";
    // b's row id now belongs to c, whose key differs, and no row has the key b. The update must
    // fail and leave c's title alone.
    b->title = "B edited";
    EXPECT_FALSE(b->updateToDB()) << "no row carries b's key";
    EXPECT_EQ(titleOf("c"), "C");
    EXPECT_EQ(titleOf("b"), "(none)");

    // Deleted through the object: its row id is cleared, so a later update saves it afresh.
    ASSERT_TRUE(c->deleteToDB());
    EXPECT_EQ(c->rowid(), 0);
    // d is stored after c's row is gone and may take its id. Because c's own id was cleared to 0,
    // the update below inserts a new row for c and leaves d as it is.
    auto d = make("d", "D");
    ASSERT_TRUE(d->saveToDB());
    c->title = "C edited";
    EXPECT_TRUE(c->updateToDB());
    EXPECT_EQ(titleOf("d"), "D");
    EXPECT_EQ(titleOf("c"), "C edited");
    EXPECT_EQ(titleOf("a"), "A");
}
