// The bulk save against the one-by-one save: the same rows (values and their storage classes),
// the same row ids, hooks and refusals, and nothing half-saved when one record fails.
#include "OrmTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

using qx::Value;

namespace {

// Every row of a table as text: the row id and each column quoted by SQLite (so 1, 1.0 and
// '1' differ), in row id order.
std::vector<std::string> dump(DBHelper& helper, const std::string& table) {
    std::vector<std::string> columns;
    helper.executeDB([&](SQLDatabase& db) {
        auto set = db.executeQuery("PRAGMA table_info(" + table + ")");
        while (set && set->next())
            columns.push_back(set->stringForColumn("name").value_or(""));
        if (set) set->close();
    });
    std::string select = "select rowid";
    for (const auto& c : columns)
        select += " || '|' || quote(" + c + ")";
    std::vector<std::string> rows;
    helper.executeDB([&](SQLDatabase& db) {
        auto set = db.executeQuery(select + " from " + table + " order by rowid");
        while (set && set->next())
            rows.push_back(set->stringForColumnIndex(0).value_or("?"));
        if (set) set->close();
    });
    return rows;
}

std::shared_ptr<OrmPlain> plain(const std::string& id, std::int64_t at) {
    auto p = std::make_shared<OrmPlain>();
    p->note_id = id;
    p->content = id.empty() ? "" : "text of " + id + std::string(40, 'x');
    p->update_at = at;
    p->sort = static_cast<int>(at % 7) - 3;
    p->isLocal = static_cast<signed char>(at % 2);
    p->weight = static_cast<double>(at) / 4;
    p->ratio = 0.5f;
    p->done = at % 3 == 0;
    if (at % 2) p->remark = "r" + id;
    return p;
}

} // namespace

TEST_F(OrmTest, BulkSaveWritesWhatSavingOneByOneWrites) {
    // Records of several shapes: plain members (a NaN double, extreme integers, a number kept
    // in a text column, an empty text), boxed members, an integer key left to SQLite, an
    // explicit rowid column, a repeated key (the later record wins).
    std::vector<std::shared_ptr<OrmPlain>> plains;
    for (int i = 0; i < 6; ++i)
        plains.push_back(plain("p" + std::to_string(i % 5), i + 1));
    plains[2]->weight = std::nan("");
    plains[3]->update_at = std::numeric_limits<std::int64_t>::min();
    plains[4]->update_at = std::numeric_limits<std::int64_t>::max();
    plains[1]->content = "caf\xC3\xA9 \xE2\x9C\x93";
    plains.push_back(plain("", 9));

    std::vector<std::shared_ptr<OrmNumbers>> numbers;
    for (int i = 0; i < 3; ++i) {
        auto n = std::make_shared<OrmNumbers>();
        n->key = "k" + std::to_string(i);
        n->real = i == 1 ? -0.0 : 1.25 * i;
        n->ubig = std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(i);
        n->list = {Value(i), Value("x")};
        numbers.push_back(n);
    }
    std::vector<std::shared_ptr<OrmStamp>> stamps;
    for (std::int64_t at : {0, 17, 0, 5}) {
        auto s = std::make_shared<OrmStamp>();
        s->update_at = at;
        s->label = "at " + std::to_string(at);
        stamps.push_back(s);
    }
    std::vector<std::shared_ptr<OrmFolder>> folders;
    for (int i = 0; i < 3; ++i) {
        auto f = std::make_shared<OrmFolder>();
        f->name = "f" + std::to_string(i);
        f->position = i;
        folders.push_back(f);
    }

    auto resetKeys = [&] {
        for (auto& s : stamps)
            if (s->label->find("at 0") == 0) s->update_at = 0;
        for (auto& r : plains)
            r->setRowid(0);
        for (auto& r : numbers)
            r->setRowid(0);
        for (auto& r : stamps)
            r->setRowid(0);
        for (auto& r : folders)
            r->setRowid(0);
    };
    const char* tables[] = {"plain_42", "OrmNumbers", "OrmStamp", "OrmFolder"};
    auto rowids = [&] {
        std::vector<std::int64_t> ids;
        for (auto& r : plains)
            ids.push_back(r->rowid());
        for (auto& r : stamps)
            ids.push_back(r->rowid());
        for (auto& r : folders)
            ids.push_back(r->rowid());
        return ids;
    };

    // One by one, then in bulk, from the same empty tables (the sequences restart).
    for (auto& r : plains)
        ASSERT_TRUE(r->saveToDB());
    for (auto& r : numbers)
        ASSERT_TRUE(r->saveToDB());
    for (auto& r : stamps)
        ASSERT_TRUE(r->saveToDB());
    for (auto& r : folders)
        ASSERT_TRUE(r->saveToDB());
    // A second save of a folder that has its row id writes that row again.
    ASSERT_TRUE(folders[1]->saveToDB());
    std::map<std::string, std::vector<std::string>> oneByOne;
    for (const char* t : tables)
        oneByOne[t] = dump(helper(), t);
    const auto idsOneByOne = rowids();

    for (const char* t : tables)
        ASSERT_TRUE(helper().dropTableWithTableName(t));
    resetKeys();
    ASSERT_TRUE(OrmPlain::saveToDBWithArray(plains));
    ASSERT_TRUE(OrmNumbers::saveToDBWithArray(numbers));
    ASSERT_TRUE(OrmStamp::saveToDBWithArray(stamps));
    ASSERT_TRUE(OrmFolder::saveToDBWithArray(folders));
    ASSERT_TRUE(OrmFolder::saveToDBWithArray({folders[1]}));
    for (const char* t : tables)
        EXPECT_EQ(dump(helper(), t), oneByOne[t]) << t;
    EXPECT_EQ(rowids(), idsOneByOne);

    EXPECT_EQ(oneByOne["plain_42"].size(), 6u) << "p0 was saved twice: one row";
    auto read = OrmPlain::searchSingleWithWhere(DBWhere("note_id = 'p2'"));
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::isnan(read->weight));
    auto typeOf = helper().executeScalarWithSQL("select typeof(sort) from plain_42 limit 1");
    EXPECT_EQ(typeOf.value_or(""), "text");
}

TEST_F(OrmTest, BulkSaveStopsAtTheFirstFailureAndStoresNothing) {
    OrmNote::willInsertCalls = OrmNote::didInsertCalls = 0;
    std::vector<std::shared_ptr<OrmNote>> notes;
    for (int i = 0; i < 4; ++i) {
        auto n = std::make_shared<OrmNote>();
        n->note_id = "n" + std::to_string(i);
        n->title = "t";
        notes.push_back(n);
    }
    // The third cannot be stored: its list holds a value JSON cannot hold.
    notes[2]->tags = {Value(std::numeric_limits<double>::infinity())};
    EXPECT_FALSE(OrmNote::saveToDBWithArray(notes));
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 0) << "nothing half-saved";
    EXPECT_EQ(OrmNote::willInsertCalls, 3) << "the fourth is never tried";
    EXPECT_EQ(OrmNote::didInsertCalls, 3) << "the failed one is reported to its class";
    EXPECT_FALSE(notes[2]->db_inserting());

    // A refusing hook fails the batch the same way.
    notes[2]->tags = {};
    OrmNote::refuseInserts = true;
    EXPECT_FALSE(OrmNote::saveToDBWithArray(notes));
    OrmNote::refuseInserts = false;
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 0);

    // Inside a running transaction the caller decides: its rollback takes the batch too.
    EXPECT_FALSE(helper().executeForTransaction([&](DBHelper&) {
        EXPECT_TRUE(OrmNote::saveToDBWithArray(notes));
        EXPECT_EQ(OrmNote::rowCountWithWhere(), 4);
        return false;
    }));
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 0);

    // Empty and null entries.
    EXPECT_TRUE(OrmNote::saveToDBWithArray({}));
    notes.insert(notes.begin() + 1, nullptr);
    EXPECT_TRUE(OrmNote::saveToDBWithArray(notes));
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 4);
    for (const auto& n : notes)
        if (n) EXPECT_GT(n->rowid(), 0);
}

TEST_F(OrmTest, BulkSaveFollowsEachObjectsTableAndClass) {
    // A record read from another table is written back there, as saveToDB does; a subclass
    // goes to its own table.
    auto a = std::make_shared<OrmChunk>();
    a->note_id = "n";
    a->chunk_id = "1";
    auto b = std::make_shared<OrmChunk>();
    b->note_id = "n";
    b->chunk_id = "2";
    b->setDb_tableName("OrmChunkCopy");
    auto c = std::make_shared<OrmChunk>();
    c->note_id = "n";
    c->chunk_id = "3";
    ASSERT_TRUE(OrmChunk::saveToDBWithArray({a, b, c}));
    EXPECT_EQ(count("OrmChunk"), 2);
    EXPECT_EQ(count("OrmChunkCopy"), 1);

    auto special = std::make_shared<OrmSpecialNote>();
    special->note_id = "s";
    special->flavour = "mint";
    auto note = std::make_shared<OrmNote>();
    note->note_id = "plain";
    ASSERT_TRUE(DBModel::saveToDBWithArray({special, note}));
    EXPECT_EQ(count("special_42"), 1);
    EXPECT_EQ(count("note_42"), 1);
}
