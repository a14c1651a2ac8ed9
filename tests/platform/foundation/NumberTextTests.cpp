/*
 * Checks conversion between numbers and text in C-locale notation. scanNumber takes the number at
 * the start of a text and says how far it reached, while the parse functions want the whole text
 * to be a number and answer nullopt otherwise. The format functions go the other way, and the last
 * test repeats some of these checks under a comma-decimal process locale.
 */
#include "platform/foundation/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace qx::numtext;

namespace {

// A length of 0 means no number was found; integral is false once a point or a complete exponent
// has been taken.
struct ScanCase {
    const char* text;
    std::size_t length;
    bool integral;
    double value;
};

TEST(NumberText, ScansLikeCStrtod) {
    const double inf = std::numeric_limits<double>::infinity();
    // An exponent without digits is given back: "1e+" yields 1 with length 1. Values out of range
    // become infinity or 0 but keep their full length. Unlike strtod, "0x10" stops after the first
    // 0.
    const ScanCase cases[] = {
        {"3.5", 3, false, 3.5},    {"  -42abc", 5, true, -42},  {"+7", 2, true, 7},
        {".5", 2, false, 0.5},     {"5.", 2, false, 5},         {"1e3x", 3, false, 1000},
        {"1e", 1, true, 1},        {"1e+", 1, true, 1},         {"abc", 0, false, 0},
        {"", 0, false, 0},         {"-", 0, false, 0},          {".", 0, false, 0},
        {"1e400", 5, false, inf},  {"-1e400", 6, false, -inf},  {"1e-400", 6, false, 0},
        {"0.1e-330", 8, false, 0}, {"Infinity", 8, false, inf}, {"-inf", 4, false, -inf},
        {"3,5", 1, true, 3},       {"0x10", 1, true, 0},
    };
    for (const auto& c : cases) {
        NumberScan scan = scanNumber(c.text);
        EXPECT_EQ(scan.length, c.length) << c.text;
        EXPECT_EQ(scan.integral, c.integral) << c.text;
        EXPECT_EQ(scan.value, c.value) << c.text;
    }
    // NaN compares unequal even to itself, so it cannot sit in the table.
    EXPECT_TRUE(std::isnan(scanNumber("nan").value));
}

TEST(NumberText, IntegralTextsKeepTheirExactMagnitude) {
    NumberScan big = scanNumber("18446744073709551615");
    EXPECT_FALSE(big.magnitudeOverflow);
    EXPECT_EQ(big.magnitude, UINT64_MAX);
    // One past UINT64_MAX: the magnitude no longer fits, yet the sign is still reported.
    NumberScan huge = scanNumber("-18446744073709551616");
    EXPECT_TRUE(huge.magnitudeOverflow);
    EXPECT_TRUE(huge.negative);
    EXPECT_EQ(parseInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseUInt64("9223372036854775808"), 9223372036854775808ULL);
    EXPECT_EQ(parseUInt64("-1"), std::nullopt);
    EXPECT_EQ(parseInt64(" 12 "), 12);
    EXPECT_EQ(parseInt64("12x"), std::nullopt);
    EXPECT_EQ(parseDouble("1.5e3"), 1500.0);
    EXPECT_EQ(parseDouble("1.5 e3"), std::nullopt);
}

TEST(NumberText, WritesLikeTheCLocale) {
    EXPECT_EQ(formatShortest(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(*parseDouble(formatShortest(1.0 / 3)), 1.0 / 3);
    EXPECT_EQ(formatShortest(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
    EXPECT_EQ(formatShortest(-std::numeric_limits<double>::infinity()), "-inf");
    // A float gets its own shortest form; widened to double first it would read
    // 0.10000000149011612.
    EXPECT_EQ(formatShortest(0.1f), "0.1");
    EXPECT_EQ(formatFixed(1.5, 1), "1.5");
    EXPECT_EQ(formatFixed(0.25, 3), "0.250");
    // 2.5 is an exact tie and goes to the even digit, 2.
    EXPECT_EQ(formatFixed(2.5, 0), "2");
    EXPECT_EQ(formatGeneral(0.9, 1), "0.9");
    EXPECT_EQ(formatGeneral(1e20, 3), "1e+20");
    EXPECT_EQ(formatInteger(0), "0");
    EXPECT_EQ(formatInteger(-42), "-42");
    EXPECT_EQ(formatInteger(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(formatInteger(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// Qt sets the C library's locale from the environment; numbers must not follow it.
TEST(NumberText, IgnoresACommaDecimalLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ADD_FAILURE() << "de_DE.UTF-8 is missing (scripts/test generates it)";
        return;
    }
    EXPECT_EQ(parseDouble("3.5"), 3.5);
    EXPECT_EQ(formatFixed(1.5, 1), "1.5");
    EXPECT_EQ(formatGeneral(0.9, 1), "0.9");
    EXPECT_EQ(formatInteger(1234567), "1234567");
    // The locale belongs to the whole process and would otherwise reach later tests.
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
