/*
 * Checks the helpers under the storage layer: dates and numbers turned into text and back, blank
 * checks and trimming, and file and path handling. The exact texts matter because a value written
 * in one form has to be read back from it, so most conversions are tried in both directions. The
 * date tests rely on a time zone that a global test environment sets before any test runs. The
 * file and path tests each work in a temporary home of their own, and the path test also sets an
 * environment variable for its duration.
 */
#include "StorageTestSupport.h"
#include "platform/foundation/Utf16.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// The shared date formatter takes the local zone when first used: set it for this program.
class ShanghaiTime : public ::testing::Environment {
public:
    // GoogleTest calls this after main() has started the run and before the first test, so no test
    // can make the formatter earlier. tzset() makes the C library take up the new TZ value.
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
};
// The variable is there so that the registration runs during static initialisation. GoogleTest
// takes ownership of the environment, so it must not be deleted here.
const auto* const kShanghai = ::testing::AddGlobalTestEnvironment(new ShanghaiTime);

TEST(DBDateFormatterTest, StoresLocalTimeInTheFixedPattern) {
    // 2024-03-05 14:07:09 in Shanghai (UTC+8) is 06:07:09 UTC.
    const qx::Date date(1709618829);
    EXPECT_EQ(DBUtils::stringWithDate(date), "2024-03-05 14:07:09");
    EXPECT_EQ(DBUtils::dateWithString("2024-03-05 14:07:09"), date);
    // The fraction is dropped, not rounded: 9.75 seconds are written as 09. A stored date is
    // therefore exact only to the second.
    EXPECT_EQ(DBUtils::stringWithDate(qx::Date(1709618829.75)), "2024-03-05 14:07:09");
    EXPECT_EQ(DBUtils::getDBDateFormat().pattern(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(DBUtils::getDBDateFormat().locale(), "en_US_POSIX");
    EXPECT_EQ(DBUtils::getDBDateFormat().timeZoneName(), "Asia/Shanghai");
    // The text has to fit the whole pattern. A date without a time, another layout and an empty
    // string all give no value instead of a guessed date.
    EXPECT_FALSE(DBUtils::dateWithString("2024-03-05").has_value());
    EXPECT_FALSE(DBUtils::dateWithString("05/03/2024 2:07 PM").has_value());
    EXPECT_FALSE(DBUtils::dateWithString("").has_value());
    // Compares addresses: each call must hand out the same shared formatter.
    EXPECT_EQ(&DBUtils::getDBDateFormat(), &DBUtils::getDBDateFormat());
}

// The same instant as in the test above reads eight hours earlier here, 06:07:09 instead of
// 14:07:09, since this formatter uses GMT whatever the local zone is.
TEST(DBDateFormatterTest, GmtFormatterOfTheDatabase) {
    auto gmt = SQLDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss");
    // Written without the header's include order mattering: the type is the platform's.
    EXPECT_EQ(gmt->stringFromDate(qx::Date(1709618829)), "2024-03-05 06:07:09");
    EXPECT_EQ(gmt->timeZoneName(), "GMT");
}

// A decimal point is what makes a text a floating-point number. Without one the leading digits are
// read as a 64-bit integer (type code 'q') and the rest is ignored, so "1e5" gives 1 and "abc"
// gives 0. Twenty nines are too large for any 64-bit type and stop at INT64_MAX.
TEST(DBNumberFormatterTest, TextAndBack) {
    const auto& f = DBUtils::numberFormatter();
    auto a = f.numberFromString("3.50");
    EXPECT_TRUE(a.isFloatingPoint());
    EXPECT_DOUBLE_EQ(a.doubleValue(), 3.5);
    auto b = f.numberFromString("42");
    EXPECT_EQ(b.typeCode(), 'q');
    EXPECT_EQ(b.int64Value(), 42);
    auto c = f.numberFromString("1e5");
    EXPECT_EQ(c.typeCode(), 'q');
    EXPECT_EQ(c.int64Value(), 1);
    EXPECT_EQ(f.numberFromString("abc").int64Value(), 0);
    EXPECT_EQ(f.numberFromString(" -7").int64Value(), -7);
    EXPECT_EQ(f.numberFromString("99999999999999999999").int64Value(), INT64_MAX);
    EXPECT_DOUBLE_EQ(f.numberFromString("-.25").doubleValue(), -0.25);
    EXPECT_EQ(f.stringFromNumber(qx::Number::int64(42)), "42");
    EXPECT_EQ(f.stringFromNumber(qx::Number::real(3.5)), "3.5");
}

TEST(DBNumberFormatterTest, EveryNumberReadsBackExactly) {
    const auto& f = DBUtils::numberFormatter();
    // Values at the edges of their types: the smallest denormal, a fraction with no exact decimal
    // form, both infinities, and unsigned numbers above INT64_MAX, which must come back without
    // being cut to the signed range.
    const qx::Number cases[] = {qx::Number::real(1e300),        qx::Number::real(-5e-324),
                                qx::Number::real(1.0 / 3),      qx::Number::real(INFINITY),
                                qx::Number::real(-INFINITY),    qx::Number::uint64(UINT64_MAX),
                                qx::Number::uint64(1ull << 63), qx::Number::int64(INT64_MIN)};
    for (const auto& n : cases) {
        std::string text = f.stringFromNumber(n);
        auto back = f.numberFromString(text);
        // The kind is checked apart from the value, so a real number that came back as an equal
        // integer would still fail.
        EXPECT_EQ(back.isFloatingPoint(), n.isFloatingPoint()) << text;
        EXPECT_TRUE(back == n) << text;
    }
    // The ".0" is needed for the way back: as the test above shows with "1e5", a text without a
    // point would be read as the integer before the e, here 1.
    EXPECT_EQ(f.stringFromNumber(qx::Number::real(1e300)), "1.0e+300");
    // NaN is unequal even to itself, so it cannot join the table above, which compares with ==.
    EXPECT_TRUE(std::isnan(f.numberFromString("nan").doubleValue()));
    EXPECT_EQ(f.numberFromString("infinite").int64Value(), 0) << "only the writer's own words";
}

// A missing value, a null and a number count as empty just like a blank string: only a string with
// something besides white space is not. The ideographic space U+3000 and the no-break space U+00A0
// are white space here too.
TEST(DBUtilsTest, BlankStrings) {
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value()));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value::null()));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value(42)));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value("")));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value("  \n\t ")));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value("\u3000\u00a0")));
    EXPECT_FALSE(DBUtils::checkStringIsEmpty(qx::Value(" x ")));
    EXPECT_FALSE(DBUtils::checkStringIsEmpty(qx::Value("x")));
    EXPECT_FALSE(DBUtils::checkStringIsEmpty(qx::Value("~\u3000")));
    EXPECT_FALSE(DBUtils::checkStringIsEmpty(qx::Value("\u3000便签")));
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value("\u2028\u3000")));
    EXPECT_EQ(DBUtils::getTrimStringWithString("\u3000 便签 \n"), "便签");
    EXPECT_EQ(DBUtils::getTrimStringWithString("a b"), "a b");
    EXPECT_EQ(DBUtils::getTrimStringWithString(" \n "), "");
}

// The layer trims through the platform's one implementation: Unicode's white space at both
// ends, every other byte (malformed UTF-8 included) kept as it is.
TEST(DBUtilsTest, TrimsUnicodeWhiteSpaceAndKeepsMalformedBytes) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Trimming must work on whole characters, not on bytes. In "\xe3\x80 x" the space is inside
    // the text and stays, while in " \xc2 " both spaces go and the broken byte between them is
    // kept.
    const Case cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" ascii text \n", "ascii text"},
        {"\u3000便签\u3000", "便签"},
        {"\u00a0x\u00a0\u2028", "x"},
        {"\u0085\u1680a\u2000\u200a\u202f\u205f", "a"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"}, // no white space
        {"\xa0x\x85", "\xa0x\x85"},                           // stray continuation bytes
        {" \xc2 ", "\xc2"},                                   // a cut sequence before a space
        {"\xe3\x80 x", "\xe3\x80 x"},                         // U+3000 cut short
        {"\xc0\xa0", "\xc0\xa0"},                             // an overlong space
        {"\xff\xfe ", "\xff\xfe"},
    };
    for (const Case& c : cases) {
        // Both entry points are held to the same results, so a change to one that the other does
        // not follow fails here.
        EXPECT_EQ(DBUtils::getTrimStringWithString(c.text), c.trimmed) << c.text;
        EXPECT_EQ(qx::utf16::trimWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
    }
    EXPECT_TRUE(DBUtils::checkStringIsEmpty(qx::Value(" \u3000\u00a0\n")));
    // U+00A0 is white space, but the single byte A0 is not its UTF-8 form, so this string counts
    // as having content.
    EXPECT_FALSE(DBUtils::checkStringIsEmpty(qx::Value("\xa0")));
}

TEST(DBUtilsTest, FileOperations) {
    qx::test::TempHome home;
    const std::string file = home.file("a/b/c.txt");
    // Makes the folders above the file, not the file itself. It succeeds again when they exist,
    // but a bare name such as "c.txt" has no folder part and gives false.
    EXPECT_TRUE(DBUtils::createDirectoryWithFilePath(file));
    EXPECT_TRUE(std::filesystem::is_directory(home.file("a/b")));
    EXPECT_TRUE(DBUtils::createDirectoryWithFilePath(file)); // exists already
    EXPECT_FALSE(DBUtils::createDirectoryWithFilePath("c.txt"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next check.
    std::ofstream(file) << "x";
    EXPECT_TRUE(DBUtils::isFileExists(file));
    auto names = DBUtils::getFilenamesWithDir(home.file("a/b"));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"c.txt"});
    EXPECT_FALSE(DBUtils::getFilenamesWithDir(home.file("nope")).has_value());
    // Deletes the folder with everything in it. The second call below finds nothing left to delete
    // and reports false.
    EXPECT_TRUE(DBUtils::deleteWithFilepath(home.file("a")));
    EXPECT_FALSE(DBUtils::isFileExists(file));
    EXPECT_FALSE(DBUtils::deleteWithFilepath(home.file("a")));
}

TEST(DBUtilsTest, DocumentPaths) {
    qx::test::TempHome home;
    const std::string documents = home.file("docs");
    // This variable decides the documents folder for the whole process, so it is cleared at the
    // end of the test. The checks in between are EXPECTs, which let the test run on to that line
    // even when one fails.
    setenv("QX_RESOURCES_DIR", documents.c_str(), 1);
    EXPECT_EQ(DBUtils::getDocumentPath(), documents);
    EXPECT_EQ(DBUtils::getPathForDocuments("n.db"), documents + "/n.db");
    // Naming a subfolder also creates it, as the next check shows, so the returned path can be
    // written to directly.
    EXPECT_EQ(DBUtils::getPathForDocuments("n.db", "sub"), documents + "/sub/n.db");
    EXPECT_TRUE(std::filesystem::is_directory(documents + "/sub"));
    unsetenv("QX_RESOURCES_DIR");
}

} // namespace
