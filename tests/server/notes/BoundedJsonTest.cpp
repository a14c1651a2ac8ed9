// The bounded parse of request bodies: within its bounds it builds what a plain parse builds;
// past them it refuses, and stops building at the first value past the bound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AllocationMeter.h"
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

// The most the parse of `text` held at once beyond what was held before it, `parsed` kept.
std::size_t parsePeak(const std::string& text, const JsonBounds& bounds, BoundedParse& parsed,
                      BodyBudget::Share* share = nullptr) {
    const std::size_t before = AllocationMeter::held();
    AllocationMeter::mark();
    parsed = parseBounded(text, bounds, share);
    return AllocationMeter::peak() - before;
}

TEST(BoundedJson, ALongTokenIsRefusedBeforeTheParserCopiesIt) {
    // The parser keeps the token it reads in two growing buffers and copies it into its error
    // several times: one 8 MiB number took 74 MB to refuse. Before sign-in the bound is 64 KiB.
    const std::size_t eight = 8 * 1024 * 1024;
    const struct {
        const char* name;
        std::string text;
        JsonBounds bounds;
    } cases[] = {
        {"a long number", R"({"a":)" + std::string(eight, '7') + "}", kOpenBodyBounds},
        {"a long number, signed in", R"({"a":)" + std::string(eight, '7') + "}", kSignedBodyBounds},
        {"a long text", R"({"a":")" + std::string(eight, 'x') + R"("})", kOpenBodyBounds},
        {"a long text where a colon belongs", R"({"a" ")" + std::string(eight, 'x') + R"("})",
         kSignedBodyBounds},
        {"a long text never closed", R"({"a":")" + std::string(eight, 'x'), kSignedBodyBounds},
        {"a long text with a bare control at its end",
         R"({"a":")" + std::string(eight, 'x') + "\x01\"}", kSignedBodyBounds},
        {"8 MiB of [", std::string(eight, '['), kSignedBodyBounds},
    };
    for (const auto& c : cases) {
        BoundedParse parsed;
        const std::size_t peak = parsePeak(c.text, c.bounds, parsed);
        EXPECT_FALSE(parsed.refusal.empty()) << c.name;
        EXPECT_LT(peak, 1024u * 1024) << c.name << ": " << parsed.refusal;
    }
}

TEST(BoundedJson, WhatIsCountedCoversWhatTheParseHolds) {
    // Shapes that cost far more than their text, each held whole after the parse: the memory
    // the parse took at its peak is no more than it counted.
    std::string escapes = R"({"a":")";
    for (int i = 0; i < 200'000; ++i)
        escapes += "\\u0041";
    escapes += "\"}";
    std::string shortTexts = "[";
    for (int i = 0; i < 200'000; ++i)
        shortTexts += std::string(i ? "," : "") + "\"" + std::string(20, 'a') + "\"";
    shortTexts += "]";
    std::string longKeys = "{";
    for (int i = 0; i < 20'000; ++i)
        longKeys += std::string(i ? "," : "") + "\"" + std::to_string(i) + std::string(40, 'k') +
                    "\":[" + std::to_string(i) + ",1.5,true,null]";
    longKeys += "}";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty objects", emptyObjects(300'000)},
        {"one long text", R"({"a":")" + std::string(5'000'000, 'x') + R"("})"},
        {"a text of escapes", escapes},
        {"many short texts", shortTexts},
        {"long keys and scalars", longKeys},
        {"nested arrays", nested(32)},
    };
    for (const auto& c : cases) {
        BoundedParse parsed;
        const std::size_t peak = parsePeak(c.text, kSignedBodyBounds, parsed);
        ASSERT_EQ(parsed.refusal, "") << c.name;
        EXPECT_LE(peak, parsed.bytes + 4096) << c.name;
    }
}

TEST(BoundedJson, ParsesDrawOnTheBudgetTheBodiesShare) {
    BodyBudget budget(8 * 1024 * 1024);
    {
        // About 29 MB as a document: within its own bound, not within what the budget has.
        BodyBudget::Share share(&budget);
        const BoundedParse parsed = parseBounded(emptyObjects(300'000), kSignedBodyBounds, &share);
        EXPECT_TRUE(parsed.busy);
        EXPECT_TRUE(parsed.document.is_null());
        EXPECT_LE(budget.highest(), 8u * 1024 * 1024);
        try {
            parseBodyObject(emptyObjects(300'000), kSignedBodyBounds, &share);
            ADD_FAILURE() << "accepted past the budget";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code, kServerBusyCode);
        }
    }
    EXPECT_EQ(budget.inFlight(), 0u);
    {
        // A document that fits holds its count of the budget for as long as it lives.
        BodyBudget::Share share(&budget);
        const BoundedParse parsed = parseBounded(emptyObjects(10'000), kSignedBodyBounds, &share);
        ASSERT_EQ(parsed.refusal, "");
        EXPECT_GE(budget.inFlight(), parsed.bytes);
    }
    EXPECT_EQ(budget.inFlight(), 0u);
}

} // namespace
} // namespace qx::server::test
