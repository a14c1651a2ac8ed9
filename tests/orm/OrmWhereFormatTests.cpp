// Printf-style wheres bind every value, inside quoted literals too, and refuse what they cannot
// bind; SQL text after the first statement is refused, never dropped.
#include "OrmTestSupport.h"

using qx::Value;

TEST(DBWhereFormat, ConversionsBecomeBoundPlaceholders) {
    struct Case {
        const char* format;
        std::vector<Value> arguments;
        const char* sql;
    };
    // A conversion inside a quoted literal splits it into joined pieces. In '%%%@%%' the first %%
    // gives '%', %@ gives ?, and the last %% gives '%', so the result is '%' || ? || '%'. A
    // literal holding just the conversion becomes a bare ?, and a doubled quote stays doubled.
    const Case cases[] = {
        {"note_id='%@' and top=%d", {Value("n"), Value(1)}, "note_id=? and top=?"},
        {"title like '%%%@%%'", {Value("x")}, "title like '%' || ? || '%'"},
        {"title like '%@%%'", {Value("x")}, "title like ? || '%'"},
        {"title like '%%%@'", {Value("x")}, "title like '%' || ?"},
        {"title = 'it''s %@'", {Value("x")}, "title = 'it''s ' || ?"},
        {"a='%@' or b='%@ and %ld'", {Value(1), Value(2), Value(3)}, "a=? or b=? || ' and ' || ?"},
        {"pct=100%% and '%%'=x", {}, "pct=100% and '%'=x"},
    };
    for (const Case& c : cases) {
        DBWhere where = DBWhere::format(c.format, c.arguments);
        EXPECT_FALSE(where.error()) << c.format;
        EXPECT_EQ(where.text(), c.sql) << c.format;
        // The values pass through unchanged: Value(1) stays a number even where the format had it
        // in quotes.
        EXPECT_EQ(where.arguments(), c.arguments) << c.format;
    }
}

TEST(DBWhereFormat, ArgumentCountMismatchIsRefused) {
    // Too few and too many arguments are both errors, so a placeholder never goes unbound and a
    // value is never ignored.
    EXPECT_TRUE(DBWhere::format("a=%@ and b=%@", {Value(1)}).error());
    EXPECT_TRUE(DBWhere::format("a=%@", {Value(1), Value(2)}).error());
    DBWhere refused = DBWhere::format("a=%d", {});
    EXPECT_FALSE(refused.isEmpty()) << "a refused where is never 'no condition'";
}

TEST_F(OrmTest, SearchInsideQuotedLiteralMatchesTheArgument) {
    for (const char* title : {"alpha", "beta?", "gamma"}) {
        OrmNote n;
        n.note_id = title;
        n.title = title;
        ASSERT_TRUE(n.saveToDB());
    }
    // The where becomes title like '%' || ? || '%' with "mm" bound, which matches gamma alone.
    auto found = OrmNote::searchWithWhere(DBWhere::format("title like '%%%@%%'", {Value("mm")}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->title.value_or(""), "gamma");

    // Refused wheres fail the operation and touch nothing (never "every row").
    EXPECT_FALSE(OrmNote::deleteWithWhere(DBWhere::format("title='%@'", {})));
    // Without the refusal, "or 1" would match all three rows.
    EXPECT_TRUE(OrmNote::searchWithWhere(DBWhere::format("title=%@ or 1", {})).empty());
    EXPECT_FALSE(OrmNote::updateToDBWithSet(DBWhere("update_at=1"),
                                            DBWhere::format("title=%@", {Value(1), Value(2)})));
    // Three rows left, none with update_at 1, show that neither the delete nor the update ran.
    EXPECT_EQ(count("note_42"), 3);
    EXPECT_EQ(OrmNote::rowCountWithWhere(DBWhere("update_at=1")), 0);
}

TEST_F(OrmTest, TextAfterTheFirstStatementIsRefused) {
    for (const char* title : {"a", "b"}) {
        OrmNote n;
        n.note_id = title;
        n.title = title;
        ASSERT_TRUE(n.saveToDB());
    }
    // The first statement alone would have deleted b, so the count of 2 below proves that the
    // whole text is refused before its valid part runs.
    EXPECT_FALSE(OrmNote::deleteWithWhere(DBWhere("title='b'; drop table note_42")));
    EXPECT_FALSE(OrmNote::deleteWithWhere(DBWhere("title='b'; delete from note_42")));
    EXPECT_EQ(count("note_42"), 2) << "nothing ran";
    // A trailing semicolon or comment is no second statement.
    EXPECT_TRUE(OrmNote::deleteWithWhere(DBWhere("title='b'; -- gone\n;")));
    EXPECT_EQ(count("note_42"), 1);
}
