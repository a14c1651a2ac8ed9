/*
 * Checks number scanning whose decimal and grouping signs come from a locale id given as text.
 * scanNumber reads the number at the start of a text and reports its value, its length and, for
 * whole numbers, an exact magnitude. The empty id stands for a decimal point and no grouping, even
 * while the process itself runs under a comma locale.
 */
#include "platform/foundation/LocaleNumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using qx::LocaleNumber;

TEST(LocaleNumber, ReadsWithTheNamedLocalesSeparators) {
    struct Case {
        const char* text;
        const char* locale;
        double value;
        std::size_t length; // 0: no number
    };
    // Lengths count bytes from the start, leading blanks included: two spaces and "-2,5e3" make 8,
    // and the one character U+202F takes three.
    const Case cases[] = {
        {"3,5", "de_DE", 3.5, 3},
        {"3.5", "", 3.5, 3},
        {"3,5", "", 3, 1},
        {"1.234,5", "de_DE", 1234.5, 7},
        {"1.234.567", "de_DE", 1234567, 9},
        {"3.5", "de_DE", 3, 1},         // "." parts no group of three under de_DE
        {"12.3456", "de_DE", 12, 2},    // nor here
        {"1234.567", "de_DE", 1234, 4}, // a first group longer than three
        {"1,234.5", "en_US", 1234.5, 7},
        {"12,34", "en_US", 12, 2},
        {"  -2,5e3 Euro", "de_DE", -2500, 8},
        {"+,5", "de_DE", 0.5, 3},
        {"1\u202f234,5", "fr_FR", 1234.5, 9}, // narrow no-break space groups
        {"abc", "de_DE", 0, 0},
        {",", "de_DE", 0, 0},
        {"-", "", 0, 0},
        {"inf", "", 0, 0},
        {"nan", "de_DE", 0, 0},
    };
    for (const Case& c : cases) {
        auto scan = LocaleNumber::scanNumber(c.text, c.locale);
        EXPECT_EQ(scan.length, c.length) << c.text << " / " << c.locale;
        if (c.length) {
            EXPECT_DOUBLE_EQ(scan.value, c.value) << c.text << " / " << c.locale;
        }
    }
}

TEST(LocaleNumber, KeepsIntegersExact) {
    // This is 2^53 + 1, which a double rounds to 9007199254740992, so only the magnitude can hold
    // it.
    auto scan = LocaleNumber::scanNumber("9.007.199.254.740.993", "de_DE");
    EXPECT_TRUE(scan.integral);
    EXPECT_EQ(scan.magnitude, 9007199254740993ULL);
    EXPECT_FALSE(LocaleNumber::scanNumber("1,5", "de_DE").integral);
}

TEST(LocaleNumber, SymbolsComeFromTheIdNotTheProcess) {
    // Copied, because a later setlocale may overwrite the string this returns.
    std::string old = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    auto plain = LocaleNumber::symbols("");
    auto us = LocaleNumber::symbols("en_US");
    auto de = LocaleNumber::symbols("de_DE");
    EXPECT_EQ(LocaleNumber::scanNumber("3.5", "").value, 3.5);
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(plain.decimal, ".");
    EXPECT_EQ(plain.grouping, "");
    EXPECT_EQ(us.decimal, ".");
    EXPECT_EQ(us.grouping, ",");
    EXPECT_EQ(de.decimal, ",");
    EXPECT_EQ(de.grouping, ".");
}
