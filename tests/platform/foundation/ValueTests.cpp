/*
 * Exercises Value through JSON reading and writing, typed numbers, copy-on-write containers and
 * printed descriptions, along with the Dictionary inside it and the text an Error shows. The JSON
 * tests parse a text, look into the result by key and index, and write it back, so reader and
 * writer check each other. Refused input or output comes back as an empty result, with the reason
 * in the Error passed by pointer. The tests share no state, so their order does not matter.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

using qx::Array;
using qx::Dictionary;
using qx::Value;

TEST(Value, NumbersKeepTheirTypeCode) {
    struct Case {
        Value v;
        char type;
        bool boolean;
        std::string text;
    } cases[] = {
        {Value(true), 'c', true, "1"},
        {Value(42), 'q', false, "42"},
        {Value(42u), 'Q', false, "42"},
        {Value(3.5), 'd', false, "3.5"},
        {Value(0.1f), 'f', false, "0.1"},
        {Value(18446744073709551615ull), 'Q', false, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.v.isNumber());
        EXPECT_EQ(c.v.number()->typeCode(), c.type) << c.text;
        EXPECT_EQ(c.v.number()->isBoolean(), c.boolean) << c.text;
        // The float 0.1f must print as "0.1". Widened to double first, it would show digits such
        // as 0.10000000149.
        EXPECT_EQ(c.v.description(), c.text);
    }
    // Equality goes by numeric value, not by type code: a 'q' 1 equals a 'd' 1.0.
    EXPECT_EQ(Value(1), Value(1.0));
    // Cast to unsigned 64-bit, -1 becomes 18446744073709551615, so a comparison by plain cast
    // would wrongly find these equal.
    EXPECT_FALSE(Value(-1) == Value(18446744073709551615ull));
}

TEST(Value, JsonKeepsIntegersFloatsAndKeyOrder) {
    auto v = Value::fromJSON(R"({"z":1,"a":2.5,"m":[true,null,"x"],"big":18446744073709551615})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["z"].number()->typeCode(), 'q');
    EXPECT_TRUE((*v)["a"].number()->isFloatingPoint());
    EXPECT_TRUE((*v)["m"][0].number()->isBoolean());
    EXPECT_TRUE((*v)["m"][1].isNull());
    // 2^64 - 1 does not fit a signed 64-bit integer, so the reader has to switch from 'q' to 'Q'
    // instead of rounding to a double.
    EXPECT_EQ((*v)["big"].number()->typeCode(), 'Q');
    EXPECT_EQ(v->dictionary()->keys(), (std::vector<std::string>{"z", "a", "m", "big"}));
    EXPECT_EQ(*v->toJSON(), R"({"z":1,"a":2.5,"m":[true,null,"x"],"big":18446744073709551615})");
}

// Each member lands in its own object, also after a nested one closes and past ten levels.
TEST(Value, JsonNestedMembersKeepTheirObjects) {
    const std::string text =
        R"({"a":{"b":{"c":[1,{"d":2}]},"e":3},"f":[[[[[[[[[{"g":4,"i":[]}]]]]]]]]],"h":5})";
    auto v = Value::fromJSON(text);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"]["b"]["c"][1]["d"], Value(2));
    EXPECT_EQ((*v)["a"]["e"], Value(3));
    // The root object is level 1, the nine arrays are levels 2 to 10, and the object holding "g"
    // is level 11.
    EXPECT_EQ((*v)["f"][0][0][0][0][0][0][0][0][0]["g"], Value(4));
    // "h" follows all those closing brackets, so it is found here only if the reader has climbed
    // back to the root.
    EXPECT_EQ((*v)["h"], Value(5));
    EXPECT_EQ(*v->toJSON(), text);
}

TEST(Value, JsonEscapesAndRoundTripsText) {
    Value v(Dictionary{{"t", Value("line\n\"q\" 便签\x01")}});
    auto text = v.toJSON();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"t\":\"line\\n\\\"q\\\" 便签\\u0001\"}");
    EXPECT_EQ(*Value::fromJSON(*text), v);
}

TEST(Value, JsonRefusesBadDeepAndHugeInput) {
    qx::Error err;
    EXPECT_FALSE(Value::fromJSON("{\"a\":", &err));
    EXPECT_EQ(err.code, 3840);
    // A reader that recursed without a limit could exhaust the stack on 100,000 open brackets; it
    // must stop with an error that mentions the depth.
    std::string deep(100000, '[');
    EXPECT_FALSE(Value::fromJSON(deep, &err));
    EXPECT_NE(err.localizedDescription().find("deep"), std::string::npos);
    qx::JsonLimits small;
    // The seven-byte text below is valid JSON, so the size limit alone can refuse it.
    small.maxBytes = 4;
    EXPECT_FALSE(Value::fromJSON("[1,2,3]", &err, small));
    EXPECT_FALSE(Value::fromJSON("", &err));
}

TEST(Value, JsonWriteRefusesWhatJsonCannotHold) {
    qx::Error err;
    EXPECT_FALSE(Value(Array{Value(qx::Data{1, 2})}).toJSON(false, &err));
    EXPECT_FALSE(Value(std::numeric_limits<double>::infinity()).toJSON(false, &err));
    // A nil Value has no JSON form, unlike Value::null(), which stands for JSON's null.
    EXPECT_FALSE(Value().toJSON(false, &err));
    // Text that is not UTF-8 would make JSON that no reader accepts.
    EXPECT_FALSE(Value(Array{Value(std::string("caf\xC3", 4))}).toJSON(false, &err));
    // Keys are checked as well as values; the byte 0xFF cannot occur in UTF-8.
    EXPECT_FALSE(Value(qx::Dictionary{{std::string("\xFF"), Value(1)}}).toJSON(false, &err));
}

TEST(Value, ContainersCopyOnWrite) {
    Value a(Array{Value(1)});
    Value b = a;
    // Asking for the mutable array must give b its own storage, or the new element would appear in
    // a too.
    b.mutableArray()->push_back(Value(2));
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 2u);
}

TEST(Dictionary, KeepsInsertionOrderAcrossIndexThreshold) {
    Dictionary d;
    // Counting down makes insertion order differ from ascending order, so a sorted container would
    // fail the checks on the first key.
    for (int i = 40; i > 0; --i)
        d.set("k" + std::to_string(i), Value(i));
    d.set("k20", Value("replaced"));
    EXPECT_EQ(d.keys().front(), "k40");
    EXPECT_EQ(d.get("k20"), Value("replaced"));
    // Removing the first entry shifts all later ones; a lookup that kept old positions would then
    // miss k1, the last.
    EXPECT_TRUE(d.remove("k40"));
    EXPECT_EQ(d.keys().front(), "k39");
    EXPECT_EQ(d.get("k1"), Value(1));
    EXPECT_TRUE(d.get("missing").isNil());
}

TEST(Value, DescriptionOfCollections) {
    Value v(Dictionary{{"name", Value("a b")}, {"list", Value(Array{Value(1), Value("x")})}});
    // A string with a space is quoted, a plain word such as x is not, and each nesting level
    // indents by four spaces.
    EXPECT_EQ(v.description(),
              "{\n    name = \"a b\";\n    list = (\n        1,\n        x\n    );\n}");
    EXPECT_EQ(Value::null().description(), "<null>");
    EXPECT_EQ(Value(qx::Date(0)).description(), "1970-01-01 00:00:00 +0000");
}

TEST(Error, LocalizedDescription) {
    auto e = qx::Error::withDescription("SQLDatabase", 5, "database is locked");
    EXPECT_EQ(e.localizedDescription(), "database is locked");
    // With no description given, the text is built from the domain and the code.
    EXPECT_EQ(qx::Error("X", 7).localizedDescription(),
              "The operation couldn\u2019t be completed. (X error 7.)");
}
