// One rule for a number of any source form (integer, unsigned, double, text, JSON) going into
// a property of any width: it saturates to the property's range.
#include "platform/runtime/ValueTraits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using qx::Value;
using qx::runtime::ValueTraits;

namespace {

// The target starts at zero, so a failed conversion is recorded as a test failure and still
// returns a defined value. The check also fixes that text without a number and not-a-number count
// as converted: both report success and yield 0.
template <class M> M into(const Value& v) {
    M m{};
    EXPECT_TRUE(ValueTraits<M>::fromValue(v, m)) << v.description();
    return m;
}

// One source value and what it must become in five targets of different width and sign.
struct Case {
    Value source;
    std::int32_t i32;
    std::int64_t i64;
    std::uint32_t u32;
    std::uint64_t u64;
    // Spelled signed because the sign of plain char depends on the platform; the rows rely on the
    // range -128 to 127.
    signed char c;
};

constexpr auto I32MAX = std::numeric_limits<std::int32_t>::max();
constexpr auto I32MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I64MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto U32MAX = std::numeric_limits<std::uint32_t>::max();
constexpr auto U64MAX = std::numeric_limits<std::uint64_t>::max();
// One more than I64MAX: the unsigned 64-bit target holds it exactly while the signed one
// saturates.
constexpr std::uint64_t TWO63 = 1ull << 63;

// Wraps the text in brackets and takes the number back out as the element of a one-item array. If
// parsing fails, the failure is recorded and a nil value returned, so the table can still be
// built.
Value json(const char* text) {
    auto parsed = Value::fromJSON(std::string("[") + text + "]");
    EXPECT_TRUE(parsed && parsed->count() == 1) << text;
    return parsed ? (*parsed)[0] : Value();
}

} // namespace

TEST(NumberIntoProperty, SaturatesForEverySourceForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // Out-of-range numbers stop at the nearest limit instead of wrapping: 2147483648 gives
    // 2147483647 in 32 signed bits, and -1 gives 0 in the unsigned targets. Fractions are cut
    // toward zero, so 3.99 gives 3 and -0.5 gives 0. Text is read up to the first character that
    // does not fit, so "42x" gives 42.
    const Case cases[] = {
        {Value(2147483648LL), I32MAX, 2147483648LL, 2147483648u, 2147483648u, 127},
        {Value("2147483648"), I32MAX, 2147483648LL, 2147483648u, 2147483648u, 127},
        {Value(2147483648.0), I32MAX, 2147483648LL, 2147483648u, 2147483648u, 127},
        {json("2147483648"), I32MAX, 2147483648LL, 2147483648u, 2147483648u, 127},
        {Value(-2147483649LL), I32MIN, -2147483649LL, 0, 0, -128},
        {Value("-2147483649"), I32MIN, -2147483649LL, 0, 0, -128},
        {Value(4294967296LL), I32MAX, 4294967296LL, U32MAX, 4294967296u, 127},
        {Value(qx::Number::uint64(TWO63)), I32MAX, I64MAX, U32MAX, TWO63, 127},
        {Value("9223372036854775808"), I32MAX, I64MAX, U32MAX, TWO63, 127},
        {json("9223372036854775808"), I32MAX, I64MAX, U32MAX, TWO63, 127},
        {Value(9223372036854775808.0), I32MAX, I64MAX, U32MAX, TWO63, 127},
        {json("18446744073709551615"), I32MAX, I64MAX, U32MAX, U64MAX, 127},
        {Value("99999999999999999999"), I32MAX, I64MAX, U32MAX, U64MAX, 127},
        {Value("-99999999999999999999"), I32MIN, I64MIN, 0, 0, -128},
        {Value(1e30), I32MAX, I64MAX, U32MAX, U64MAX, 127},
        {Value(inf), I32MAX, I64MAX, U32MAX, U64MAX, 127},
        {Value(-inf), I32MIN, I64MIN, 0, 0, -128},
        {Value(std::nan("")), 0, 0, 0, 0, 0},
        {Value(-1), -1, -1, 0, 0, -1},
        {Value("-1"), -1, -1, 0, 0, -1},
        {Value(-1.0), -1, -1, 0, 0, -1},
        {json("-1"), -1, -1, 0, 0, -1},
        {Value(-0.5), 0, 0, 0, 0, 0},
        {Value(3.99), 3, 3, 3, 3, 3},
        {Value(" 1e3"), 1000, 1000, 1000, 1000, 127},
        {Value("42x"), 42, 42, 42, 42, 42},
        {Value("abc"), 0, 0, 0, 0, 0},
        {Value(true), 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.description());
        EXPECT_EQ(into<std::int32_t>(c.source), c.i32);
        EXPECT_EQ(into<std::int64_t>(c.source), c.i64);
        EXPECT_EQ(into<std::uint32_t>(c.source), c.u32);
        EXPECT_EQ(into<std::uint64_t>(c.source), c.u64);
        EXPECT_EQ(into<signed char>(c.source), c.c);
    }
}

TEST(NumberIntoProperty, FloatingAndBooleanTargets) {
    // A double cannot hold 2^64 - 1 and rounds it to 2^64. The expected literal rounds the same
    // way, so exact comparison works.
    EXPECT_EQ(into<double>(Value("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(into<double>(Value(qx::Number::uint64(U64MAX))), 18446744073709551615.0);
    EXPECT_EQ(into<double>(Value("1e-3")), 1e-3);
    EXPECT_EQ(into<float>(Value("0.25")), 0.25f);
    // Truth is decided before any cut to an integer, so 0.5 is true. Not-a-number must be false,
    // although a plain C++ cast to bool would make it true.
    EXPECT_TRUE(into<bool>(Value("2")));
    EXPECT_TRUE(into<bool>(Value(0.5)));
    EXPECT_FALSE(into<bool>(Value(std::nan(""))));
    EXPECT_FALSE(into<bool>(Value("0")));
}

// The desktop program runs under the user's locale (Qt sets it): numbers in text still use '.'.
TEST(NumberIntoProperty, TextReadsTheSameUnderACommaLocale) {
    // Copied into a string because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
    // A reader that followed this locale would stop at the point and give 3 for "3.5".
    double d = into<double>(Value("3.5"));
    float f = into<float>(Value("0.75"));
    double viaValue = Value("3.5").doubleOr();
    std::int64_t cut = into<std::int64_t>(Value("2.5e1"));
    // Restored before the checks, so neither their output nor later tests run under the changed
    // locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(d, 3.5);
    EXPECT_EQ(f, 0.75f);
    EXPECT_EQ(viaValue, 3.5);
    EXPECT_EQ(cut, 25);
}
