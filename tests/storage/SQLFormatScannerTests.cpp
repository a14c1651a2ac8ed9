// The one scanner of "%" formats, under the connection's letters and under printf's rules with
// quoted literals joined around their placeholders.
#include "storage/sql/SQLFormatScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rules = SQLFormatScanner::Rules;

struct Scanned {
    std::string sql;
    std::vector<std::string> specs;
};

// Binds every conversion, or only the first `bound` of them.
Scanned scan(std::string_view format, Rules rules, std::size_t bound = SIZE_MAX) {
    Scanned out;
    out.sql = SQLFormatScanner::scan(format, rules, [&](std::string_view spec) {
        out.specs.emplace_back(spec);
        return out.specs.size() <= bound;
    });
    return out;
}

struct Case {
    const char* format;
    const char* sql;
    std::vector<std::string> specs;
};

TEST(SQLFormatScanner, ConnectionLetters) {
    const Case cases[] = {
        {"", "", {}},
        {"plain text", "plain text", {}},
        {"a=%@ and b=%d", "a=? and b=?", {"@", "d"}},
        {"%c%s%D%i%u%U%f%g", "????????", {"c", "s", "D", "i", "u", "U", "f", "g"}},
        {"%hi %hu %qi %qu", "? ? ? ?", {"hi", "hu", "qi", "qu"}},
        {"%ld %lu %lld %llu", "? ? ? ?", {"ld", "lu", "lld", "llu"}},
        {"100%% and '%%'", "100% and '%'", {}},
        {"%%d", "%d", {}},
        // Quotes are plain text: the conversion stays inside the literal.
        {"a='%@'", "a='?'", {"@"}},
        // Any other letter is copied without its "%"; printf's widths are no conversions.
        {"%x %5d %hx %q", "x 5d hx q", {}},
        // Of "ll" followed by neither "d" nor "u" only the first "l" is copied.
        {"%llx", "lx", {}},
        {"%ll", "ll", {}},
        {"end%", "end", {}},
    };
    for (const Case& c : cases) {
        Scanned s = scan(c.format, Rules::ConnectionLetters);
        EXPECT_EQ(s.sql, c.sql) << c.format;
        EXPECT_EQ(s.specs, c.specs) << c.format;
    }
}

TEST(SQLFormatScanner, QuotedLiterals) {
    const Case cases[] = {
        {"a=%@ and b=%d", "a=? and b=?", {"@", "d"}},
        {"n=%5.2f or m=%-lld", "n=? or m=?", {"5.2f", "-lld"}},
        {"note_id='%@'", "note_id=?", {"@"}},
        {"title like '%%%@%%'", "title like '%' || ? || '%'", {"@"}},
        {"title like 'a%@b%@c'", "title like 'a' || ? || 'b' || ? || 'c'", {"@", "@"}},
        {"t='%@%@'", "t=? || ?", {"@", "@"}},
        {"t = 'it''s %@'", "t = 'it''s ' || ?", {"@"}},
        {"t = '%@''s'", "t = ? || '''s'", {"@"}},
        {"pct=100%% and '%%'=x", "pct=100% and '%'=x", {}},
        // A "%" that starts no conversion is text.
        {"end%", "end%", {}},
        {"end%5", "end%5", {}},
    };
    for (const Case& c : cases) {
        Scanned s = scan(c.format, Rules::QuotedLiterals);
        EXPECT_EQ(s.sql, c.sql) << c.format;
        EXPECT_EQ(s.specs, c.specs) << c.format;
    }
}

TEST(SQLFormatScanner, AConversionWithoutAValueIsNull) {
    EXPECT_EQ(scan("a=%@ and b=%d", Rules::ConnectionLetters, 1).sql, "a=? and b=NULL");
    EXPECT_EQ(scan("t like 'x%@y'", Rules::QuotedLiterals, 0).sql, "t like 'x' || NULL || 'y'");
}

} // namespace
