// The Content-Range reader that decides whether a 206 continues a partial download: only a
// well-formed byte range is taken.
#include "platform/net/ContentRange.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(ContentRange, ReadsOnlyAWellFormedByteRange) {
    const struct {
        const char* text;
        bool valid;
        std::uint64_t first, last;
        std::optional<std::uint64_t> total;
    } table[] = {
        {"bytes 0-9/10", true, 0, 9, 10},
        {" bytes 100-199/1000 ", true, 100, 199, 1000},
        {"bytes 5-9/*", true, 5, 9, std::nullopt},
        {"bytes 0-9/9", false, 0, 0, {}},   // past the total
        {"bytes 9-5/10", false, 0, 0, {}},  // backwards
        {"bytes */10", false, 0, 0, {}},    // an unsatisfied range, no bytes
        {"bytes 0-/10", false, 0, 0, {}},   // no last byte
        {"bytes 0-9", false, 0, 0, {}},     // no total
        {"bytes 0-9/10x", false, 0, 0, {}}, // trailing bytes
        {"bytes -1-9/10", false, 0, 0, {}},
        {"octets 0-9/10", false, 0, 0, {}},
        {"bytes 0-99999999999999999999/1", false, 0, 0, {}}, // no overflow
        {"", false, 0, 0, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        auto range = parseContentRange(row.text);
        ASSERT_EQ(range.has_value(), row.valid);
        if (!range) continue;
        EXPECT_EQ(range->first, row.first);
        EXPECT_EQ(range->last, row.last);
        EXPECT_EQ(range->total, row.total);
    }
    EXPECT_TRUE(parseContentRange("bytes 0-9/10")->coversWhole());
    EXPECT_FALSE(parseContentRange("bytes 0-9/*")->coversWhole());
    EXPECT_TRUE(parseContentRange("bytes 0-9/*")->runsToEnd());
    EXPECT_FALSE(parseContentRange("bytes 0-8/10")->runsToEnd());
}

// A 206 answered to "Range: bytes=1000-" continues a file of 1,000 bytes only from there to the
// end, and only with a body as long as the range.
TEST(ContentRange, ContinuesAPartialFileOnlyFromItsEndToTheResourcesEnd) {
    const struct {
        const char* text;
        std::int64_t contentLength; // -1: none given
        bool continues;
    } table[] = {
        {"bytes 1000-9999/10000", -1, true},
        {"bytes 1000-9999/10000", 9000, true},
        {"bytes 1000-9999/*", -1, true}, // the last byte the server has
        {"bytes 1000-9999/10000", 100, false},
        {"bytes 1000-9999/10000", 9500, false},
        {"bytes 1000-9999/*", 100, false},
        {"bytes 999-9999/10000", -1, false},
        {"bytes 1001-9999/10000", -1, false},
        {"bytes 1000-8999/10000", -1, false}, // stops before the end
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text + std::string(" length ") + std::to_string(row.contentLength));
        auto range = parseContentRange(row.text);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->continues(1000, row.contentLength), row.continues);
    }
    EXPECT_EQ(parseContentRange("bytes 1000-9999/*")->end(), 10000u);
    EXPECT_EQ(parseContentRange("bytes 1000-9999/10000")->length(), 9000u);
}
