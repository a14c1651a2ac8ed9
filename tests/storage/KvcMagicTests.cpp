#include "platform/runtime/Declare.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace {

class KvcThing : public qx::Object {
    QX_OBJECT(KvcThing, qx::Object)
public:
    std::string Name = "unset";
    std::int64_t Id = 0;
    double Score = 0;
    std::optional<std::string> Absent = std::string("kept");
};

} // namespace

QX_DEFINE_CLASS(KvcThing, QX_PROPERTY(Name), QX_PROPERTY(Id), QX_PROPERTY(Score),
                QX_PROPERTY(Absent))

TEST(SQLResultSetKvcMagic, SetsPropertiesNamedAsColumnsFromTheirText) {
    qx::test::TempHome home;
    auto db = SQLDatabase::databaseWithPath(home.file("kvc.db"));
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeUpdate(
        "create table t (Id integer, Name text, Score real, Absent text, Unknown text)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?, ?, ?, ?)",
                                  {42, "Alpha", 2.5, qx::Value(), "ignored"}));
    auto rs = db->executeQuery("select *, 'lower' as name from t");
    ASSERT_TRUE(rs && rs->next());
    KvcThing thing;
    rs->kvcMagic(thing);
    rs->close();
    // Exact names only ("name" is not "Name"); numbers come from the column's text; a NULL
    // column and a column without a property leave the object as it was.
    EXPECT_EQ(thing.Name, "Alpha");
    EXPECT_EQ(thing.Id, 42);
    EXPECT_DOUBLE_EQ(thing.Score, 2.5);
    EXPECT_EQ(thing.Absent, "kept");
}
