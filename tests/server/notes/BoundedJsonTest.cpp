// The bounded parse of request bodies: within its bounds it builds what a plain parse builds;
// past them it refuses, and stops building at the first value past the bound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ApiError.h"
#include "BoundedJson.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

// {"a":[{},{},…]}: two bytes of text an element, far more as a document.
std::string emptyObjects(std::size_t count) {
    std::string text = R"({"a":[{})";
    for (std::size_t i = 1; i < count; ++i)
        text += ",{}";
    return text + "]}";
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BoundedJson, BuildsWhatAPlainParseBuildsOrRefuses) {
    constexpr JsonBounds small{32, 16 * 1024};
    const std::string longText = R"({"content":")" + std::string(1024 * 1024, 'x') + R"("})";
    const struct {
        const char* name;
        std::string text;
        JsonBounds bounds;
        const char* refusal; // empty: parsed
    } cases[] = {
        {"a sign-in form", R"({"username":"13800000001","kickout":"on","password":"0a1b2c3d4e5f"})",
         small, ""},
        {"every kind of value",
         R"({"s":"t\u00e9\ud83d\ude00","i":-12,"u":18446744073709551615,"f":1.5e3,"b":true,)"
         R"("n":null,"a":[1,[2,{"k":[]}]],"o":{}, "s":"repeated key: the last one"})",
         small, ""},
        {"32 levels deep", nested(32), small, ""},
        {"33 levels deep", nested(33), small, "body nested too deep"},
        {"past the bound by its count of elements", emptyObjects(1000), small,
         "body too large as a document"},
        {"the same within a larger bound", emptyObjects(1000), {32, 256 * 1024}, ""},
        {"a long text past a small bound", longText, small, "body too large as a document"},
        {"a long text within the signed routes' bound", longText, kSignedBodyBounds, ""},
        {"not JSON", R"({"title": )", small, "body is not JSON"},
        {"trailing bytes", R"({} {})", small, "body is not JSON"},
        {"invalid UTF-8", "{\"title\": \"\xff\xfe\"}", small, "body is not JSON"},
    };
    for (const auto& c : cases) {
        const BoundedParse parsed = parseBounded(c.text, c.bounds);
        EXPECT_EQ(parsed.refusal, c.refusal) << c.name;
        if (*c.refusal)
            EXPECT_TRUE(parsed.document.is_null()) << c.name;
        else
            EXPECT_EQ(parsed.document, json::parse(c.text)) << c.name;
    }
}

TEST(BoundedJson, StopsAtTheFirstValuePastItsBound) {
    constexpr JsonBounds bounds{32, 64 * 1024};
    const BoundedParse parsed = parseBounded(emptyObjects(100'000), bounds);
    EXPECT_EQ(parsed.refusal, "body too large as a document");
    // Counted up to the bound and one value past it, not through the hundred thousand.
    EXPECT_GT(parsed.bytes, bounds.maxBytes);
    EXPECT_LT(parsed.bytes, bounds.maxBytes + 1024);
    EXPECT_LT(parsed.values, 1'000u);

    // An empty object in an array takes its slot and its own map: tens of bytes, for two of
    // text. The count grows with what is built, not with the text.
    const BoundedParse within = parseBounded(emptyObjects(100), {32, 1024 * 1024});
    ASSERT_EQ(within.refusal, "");
    EXPECT_EQ(within.values, 102u);
    EXPECT_GE(within.bytes, 100u * 64);
    const BoundedParse text =
        parseBounded(R"({"a":")" + std::string(100'000, 'x') + R"("})", {32, 1024 * 1024});
    // A long text counts the parser's buffers for it as well: the text as read and as decoded
    // (each grown by doubling), then the value that takes the decoded one over.
    EXPECT_GE(text.bytes, 3 * 100'000u);
    EXPECT_LT(text.bytes, 4 * 100'000u);
}

TEST(BoundedJson, BodyObjectsAreRefusedWithParamsError) {
    EXPECT_EQ(parseBodyObject("", kOpenBodyBounds), json::object());
    EXPECT_EQ(parseBodyObject(R"({"a":1})", kOpenBodyBounds), json({{"a", 1}}));
    for (const std::string& body :
         {std::string("[1, 2]"), std::string("\"text\""), std::string("{"), emptyObjects(10'000)}) {
        try {
            parseBodyObject(body, kOpenBodyBounds);
            ADD_FAILURE() << body.substr(0, 40) << ": accepted";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code, "ParamsError") << body.substr(0, 40);
        }
    }
}

} // namespace
} // namespace qx::server::test
