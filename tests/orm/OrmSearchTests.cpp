/*
 * Checks how conditions, ordering and limits become SQL, and what the searches hand back. Most
 * tests first fill the table with numbered notes whose fields follow from their index, so each
 * expected count or list can be worked out by hand. Conditions then pass through the model's
 * static searches or straight through the helper, as text, bound arguments or maps. The last tests
 * cover a row that outlives a change of user, and searches that report through callbacks.
 */
#include "OrmTestSupport.h"

using qx::Value;

namespace {
// Note i gets update_at i and is top when i is even, so six notes have tops 0, 2 and 4.
void addNotes(int n) {
    for (int i = 0; i < n; ++i) {
        OrmNote note;
        note.note_id = "n" + std::to_string(i);
        note.update_at = i;
        note.top = i % 2 == 0;
        note.title = "t" + std::to_string(i);
        ASSERT_TRUE(note.saveToDB());
    }
}
// Keeps the order of the results, so one comparison covers both which rows matched and how they
// were sorted.
std::vector<std::int64_t> stamps(const std::vector<std::shared_ptr<OrmNote>>& notes) {
    std::vector<std::int64_t> out;
    for (const auto& n : notes)
        out.push_back(n->update_at);
    return out;
}
} // namespace

TEST_F(OrmTest, WhereClausesAsTextArgumentsAndMaps) {
    addNotes(6);
    struct Case {
        const char* name;
        DBWhere where;
        std::int64_t expected;
    };
    // An empty list is skipped, not turned into a condition that matches nothing, so top=0 alone
    // leaves notes 1, 3 and 5. The quoted text is bound as one value and equals no id; spliced
    // into the SQL it would match all six.
    std::vector<Case> cases = {
        {"none", DBWhere(), 6},
        {"text", DBWhere("update_at >= 4"), 2},
        {"text with arguments", DBWhere("update_at >= ? and top = ?", {Value(2), Value(true)}), 2},
        {"format", DBWhere::format("note_id='%@' or update_at=%d", {Value("n1"), Value(5)}), 2},
        {"map", DBWhere(qx::Dictionary{{"top", Value(1)}}), 3},
        {"map with list",
         DBWhere(qx::Dictionary{{"note_id", Value(qx::Array{Value("n0"), Value("n3")})}}), 2},
        {"map with empty list adds nothing",
         DBWhere(qx::Dictionary{{"note_id", Value(qx::Array{})}, {"top", Value(0)}}), 3},
        {"value that looks like SQL", DBWhere(qx::Dictionary{{"note_id", Value("n1' or '1'='1")}}),
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrmNote::rowCountWithWhere(c.where), c.expected) << c.name;

    // Receives the values to bind in the order of the question marks: one for folder_id and two
    // for the list.
    std::vector<Value> values;
    auto text = DBHelper::dictionaryToSqlWhere(
        qx::Dictionary{{"folder_id", Value("7")},
                       {"delete_at", Value(qx::Array{Value(0), Value(1)})}},
        values);
    EXPECT_EQ(text.value_or(""), " folder_id=? and delete_at in(?,?)");
    EXPECT_EQ(values.size(), 3u);
    std::string sql;
    // SQLite accepts no offset without a limit, so a count of 0, meaning no limit, is written as
    // the largest signed 32-bit number.
    DBHelper::sqlString(sql, "", "", 20, 0);
    EXPECT_EQ(sql, " limit 2147483647 offset 20");
    sql.clear();
    DBHelper::sqlString(sql, "g", "o", 0, 10);
    EXPECT_EQ(sql, " group by g order by o limit 10 offset 0");
}

TEST_F(OrmTest, SearchWithOrderOffsetAndCount) {
    addNotes(6);
    EXPECT_EQ(stamps(OrmNote::searchWithWhere({}, "update_at desc")),
              (std::vector<std::int64_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(stamps(OrmNote::searchWithWhere({}, "update_at", 2, 3)),
              (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(stamps(OrmNote::searchWithWhere({}, "update_at", 4, 0)),
              (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(stamps(OrmNote::searchWithWhere(qx::Dictionary{{"top", Value(0)}}, "update_at")),
              (std::vector<std::int64_t>{1, 3, 5}));
    // Notes 4 and 5 match; the ordering decides that 4 is returned.
    auto single = OrmNote::searchSingleWithWhere(DBWhere("update_at > ?", {Value(3)}), "update_at");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->update_at, 4);
    EXPECT_GT(single->rowid(), 0);

    auto titles = OrmNote::searchColumn(Value("title"), {}, "update_at", 0, 2);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], Value("t0")) << "one column gives texts";
    // An array of names gives partly filled objects instead of plain values.
    auto partial = OrmNote::searchColumn(Value(qx::Array{Value("title"), Value("top")}), {},
                                         "update_at", 0, 1);
    ASSERT_EQ(partial.size(), 1u);
    auto obj = partial[0].objectAs<OrmNote>();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->title.value_or(""), "t0");
    EXPECT_FALSE(obj->note_id.has_value()) << "only the named columns are set";

    // The @t mark is replaced by the class's table name and the star gains rowid, which is why the
    // objects know their row id.
    auto bySql = OrmNote::searchWithSQL("select * from @t where update_at < ? order by update_at",
                                        {Value(2)});
    EXPECT_EQ(stamps(bySql), (std::vector<std::int64_t>{0, 1}));
    EXPECT_GT(bySql[0]->rowid(), 0);
    auto raw = helper().searchWithRAWSQL("select note_id from note_42 order by update_at limit 1",
                                         nullptr);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0]["note_id"], Value("n0"));
    EXPECT_EQ(
        helper().replaceTableNameIfNeeded("select * from @t where a=?", &OrmNote::staticClass()),
        "select *,rowid from note_42 where a=?");
}

TEST_F(OrmTest, RowsRememberTheirTable) {
    addNotes(1);
    auto note = OrmNote::searchSingleWithWhere();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->db_tableName(), "note_42");
    // The table name depends on this id, but the loaded note keeps note_42, so its save updates
    // the old row.
    OrmTestEnv::userId = "77"; // another user signs in
    note->title = "edited";
    ASSERT_TRUE(note->saveToDB());
    EXPECT_EQ(count("note_42"), 1);
    EXPECT_EQ(helper().executeScalarWithSQL("select title from note_42").value_or(""), "edited");
    EXPECT_FALSE(helper().getTableCreatedWithTableName("note_77"));
    EXPECT_EQ(OrmNote::rowCountWithWhere(), 0) << "the new user's table is empty";
}

TEST_F(OrmTest, AsyncSearchAndCountDeliverOnAQueue) {
    addNotes(3);
    // Starts at zero and is signalled once per callback, so two waits cover both in either order.
    // The locals captured by reference are read only afterwards.
    qx::dispatch::Semaphore done(0);
    std::int64_t counted = -1;
    std::size_t found = 0;
    helper().rowCount(OrmNote::staticClass(), {}, [&](std::int64_t n) {
        counted = n;
        done.signal();
    });
    helper().search(OrmNote::staticClass(), {}, "", 0, 0, [&](const qx::Array& rows) {
        found = rows.size();
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(found, 3u);
}
