/*
 * Pins down how far the null-cleaning helpers reach and how escaped Unicode becomes readable text
 * again. Expected results are written as JSON and parsed by the same helper as the inputs, so
 * value trees are compared, not strings. Key order and the boolean type are then checked by direct
 * inspection.
 */
#include "model/QXDictionary.h"
#include "model/QXReadableDescription.h"

#include <gtest/gtest.h>

using qx::Array;
using qx::Dictionary;
using qx::Value;

namespace {
// The parse result is dereferenced without a test, so each text passed in must be valid JSON.
Value json(const char* text) {
    return *Value::fromJSON(text);
}
} // namespace

TEST(QXNullCleaning, Table) {
    struct Case {
        const char* name;
        Value (*clean)(const Value&);
        const char* input;
        const char* expected;
    };
    // Depth separates the helpers: deleteNull leaves b.c null, while deleteEmpty reaches into
    // nested maps and lists. Nulls in arrays become empty strings instead of being dropped, so
    // later elements keep their index.
    const Case cases[] = {
        {"deleteNull one level",
         [](const Value& v) { return Value(QXDictionary::deleteNull(*v.dictionary())); },
         R"({"a":null,"b":{"c":null},"d":1})", R"({"a":"","b":{"c":null},"d":1})"},
        {"deleteEmpty every depth",
         [](const Value& v) { return Value(QXDictionary::deleteEmpty(*v.dictionary())); },
         R"({"a":null,"b":{"c":null},"l":[null,{"x":null},[null]],"d":"t"})",
         R"({"a":"","b":{"c":""},"l":["",{"x":""},[""]],"d":"t"})"},
        {"deleteEmptyArr positions",
         [](const Value& v) { return Value(QXDictionary::deleteEmptyArr(*v.array())); },
         R"([null,1,null])", R"(["",1,""])"},
        {"replace map", QXDictionary::dictionaryReplaceNullByObj,
         R"({"a":null,"b":[null,{"c":null}],"n":2.5})", R"({"a":"","b":["",{"c":""}],"n":2.5})"},
        {"replace number", QXDictionary::dictionaryReplaceNullByObj, "7", "7"},
        {"replace null", QXDictionary::dictionaryReplaceNullByObj, "null", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.clean(json(c.input)), json(c.expected)) << c.name;
}

TEST(QXNullCleaning, KeepsKeyOrderAndNumberTypes) {
    Value out = QXDictionary::dictionaryReplaceNullByObj(json(R"({"z":null,"a":1,"m":true})"));
    EXPECT_EQ(out.dictionary()->keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_TRUE(out["m"].number()->isBoolean());
}

TEST(QXReadableDescription, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\U4fbf\\U7b7e", "便签"},
        {"\\u4fbf\\u7b7e", "便签"},
        {"(\n    \"\\U4fbf\"\n)", "(\n    \"便\"\n)"},
        {"plain ascii", "plain ascii"},
        {"\\u12", "\\u12"},
        {"\\ud83d\\ude00", "😀"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(QXReadableDescription::stringByReplaceUnicode(in), out) << in;
    Value array(Array{Value("便签"), Value(1)});
    std::string text = QXReadableDescription::description(array);
    EXPECT_NE(text.find("便签"), std::string::npos) << text;
}
