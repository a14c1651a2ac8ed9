// Values read back exactly as saved, and values the table cannot hold are refused.
#include "OrmTestSupport.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

using qx::Value;

namespace {

// The fixed key makes each save replace the row of the previous loop pass, so exactly one row is
// expected. Any other number gives null, which the callers assert on.
std::shared_ptr<OrmNumbers> saveAndReload(OrmNumbers& numbers) {
    numbers.key = "k";
    EXPECT_TRUE(numbers.saveToDB());
    auto rows = OrmNumbers::searchWithWhere();
    return rows.size() == 1 ? rows[0] : nullptr;
}

} // namespace

TEST_F(OrmTest, DoublesReadBackBitForBit) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // (-0.0 is left out: SQLite itself stores it as 0.)
    const double cases[] = {1.0 / 3, 0.1, DBL_MAX, -DBL_MAX, DBL_MIN,
                            5e-324,  inf, -inf,    1e300,    123456789.123456789,
                            0.0};
    // Each value goes through both a plain double and a boxed number. Bits are compared because ==
    // would accept -0.0 in place of 0.0.
    for (double d : cases) {
        OrmNumbers n;
        n.real = d;
        n.boxed = qx::Number::real(d);
        auto read = saveAndReload(n);
        ASSERT_TRUE(read) << d;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read->real), std::bit_cast<std::uint64_t>(d)) << d;
        ASSERT_TRUE(read->boxed) << d;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read->boxed->doubleValue()),
                  std::bit_cast<std::uint64_t>(d))
            << d;
    }
}

TEST_F(OrmTest, NaNAndFloatsReadBack) {
    OrmNumbers n;
    // SQLite stores a bound NaN as NULL, so NaN needs a form of its own in the table to come back
    // as NaN in both fields.
    n.real = std::nan("");
    n.single = 1.0f / 3;
    n.boxed = qx::Number::real(std::nan(""));
    auto read = saveAndReload(n);
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::isnan(read->real)) << "NaN is kept, not stored as NULL";
    EXPECT_EQ(read->single, 1.0f / 3);
    ASSERT_TRUE(read->boxed);
    EXPECT_TRUE(std::isnan(read->boxed->doubleValue()));
}

TEST_F(OrmTest, SixtyFourBitIntegersReadBack) {
    // SQLite integers are signed 64-bit, so values from 1 << 63 up do not fit as they are.
    // UINT64_MAX and UINT64_MAX - 1 would both round to the same double, so a detour through
    // floating point would show.
    const std::uint64_t unsignedCases[] = {0, 1, 1ull << 63, UINT64_MAX, UINT64_MAX - 1};
    for (std::uint64_t u : unsignedCases) {
        OrmNumbers n;
        n.ubig = u;
        n.big = INT64_MIN;
        n.boxed = qx::Number::uint64(u);
        auto read = saveAndReload(n);
        ASSERT_TRUE(read) << u;
        EXPECT_EQ(read->ubig, u);
        EXPECT_EQ(read->big, INT64_MIN);
        ASSERT_TRUE(read->boxed);
        EXPECT_EQ(read->boxed->uint64Value(), u);
    }
}

TEST_F(OrmTest, ContainerThatJsonCannotHoldIsRefused) {
    // JSON has no NaN or infinity, and the text ends in the first byte of a two-byte UTF-8
    // sequence.
    const Value bad[] = {Value(std::nan("")), Value(std::numeric_limits<double>::infinity()),
                         Value(std::string("caf\xC3", 4))};
    for (const Value& element : bad) {
        OrmNumbers stored;
        stored.key = "k";
        stored.list = {Value("fine")};
        ASSERT_TRUE(stored.saveToDB());

        // n shares its key with the stored row, so an accepted save would replace that row. The
        // check at the end therefore shows that the refusal comes before anything is written.
        OrmNumbers n;
        n.key = "k";
        n.list = {Value(1), element};
        EXPECT_FALSE(n.saveToDB()) << element.description();
        // The list is made valid again so that the map alone causes the refusal.
        n.list = {Value(1)};
        n.map = qx::Dictionary{{"x", element}};
        EXPECT_FALSE(n.saveToDB()) << element.description();
        stored.list = {element};
        EXPECT_FALSE(stored.updateToDB()) << element.description();

        auto rows = OrmNumbers::searchWithWhere();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->list, qx::Array{Value("fine")}) << "the stored row is untouched";
    }
}
