/*
 * Checks the mapping between JSON-like values and record objects in both directions, along with
 * the property types, key paths, archiving and name helpers it rests on. Most tests feed a
 * dictionary, JSON text or bytes to a record class, look at the members, and often turn the record
 * back into key values to compare. A bad value for one property is absorbed by conversion rules,
 * while input of the wrong overall shape gives no record and sets an error kept per class. That
 * error and the run-time class configuration outlive a single call, so tests that change the
 * configuration remove it again.
 */
#include "TestRecords.h"
#include "storage/kv/KVClass.h"
#include "storage/kv/KVPropertyType.h"
#include "storage/kv/KVString.h"

#include <gtest/gtest.h>

#include <clocale>

using qx::Value;

namespace {
// Maps onto an object that already holds values, so that a property left alone (still 9 or
// "before") can be told from one overwritten with 0 or an empty text.
std::shared_ptr<KvUser> userFrom(const std::string& json) {
    auto user = std::make_shared<KvUser>();
    user->nickname = "before";
    user->age = 9;
    user->user_id = "before";
    user->kv_setKeyValues(Value(json));
    return user;
}
} // namespace

// The table fixes three outcomes. Null or a value of the wrong kind leaves a number or text
// property as it was; text that is no number gives 0; and a number out of range goes to the
// nearest limit, so 300 in the signed char isVip becomes 127 and -300 becomes -128. Fractions are
// cut, not rounded: 12.9 gives 12.
TEST(KVMapping, NumberAndTextRules) {
    struct Case {
        const char* json;
        std::function<void(const KvUser&)> check;
    };
    // Integer text must not pass through a double: 9007199254740993 is 2^53 + 1, which a double
    // would turn into 9007199254740992. The same holds for the largest unsigned values of points,
    // where 18446744073709551614 and 18446744073709551615 have to stay distinct.
    std::vector<Case> cases = {
        {R"({"age":"12.5"})", [](const KvUser& u) { EXPECT_EQ(u.age, 12); }},
        {R"({"age":"abc"})", [](const KvUser& u) { EXPECT_EQ(u.age, 0); }},
        {R"({"age":12.9})", [](const KvUser& u) { EXPECT_EQ(u.age, 12); }},
        {R"({"age":"9007199254740993"})",
         [](const KvUser& u) { EXPECT_EQ(u.age, 9007199254740993LL); }},
        {R"({"age":null})", [](const KvUser& u) { EXPECT_EQ(u.age, 9) << "null leaves it"; }},
        {R"({"age":{"x":1}})",
         [](const KvUser& u) { EXPECT_EQ(u.age, 9) << "wrong kind leaves it"; }},
        {R"({"points":"18446744073709551615"})",
         [](const KvUser& u) { EXPECT_EQ(u.points, 18446744073709551615ULL); }},
        {R"({"isVip":"true"})", [](const KvUser& u) { EXPECT_EQ(u.isVip, 1); }},
        {R"({"isVip":"NO"})", [](const KvUser& u) { EXPECT_EQ(u.isVip, 0); }},
        {R"({"active":"yes"})", [](const KvUser& u) { EXPECT_TRUE(u.active); }},
        {R"({"active":1})", [](const KvUser& u) { EXPECT_TRUE(u.active); }},
        {R"({"score":"3.25"})", [](const KvUser& u) { EXPECT_DOUBLE_EQ(u.score, 3.25); }},
        {R"({"ratio":2})", [](const KvUser& u) { EXPECT_FLOAT_EQ(u.ratio, 2.0f); }},
        {R"({"badge":"7"})", [](const KvUser& u) { EXPECT_EQ(u.badge->doubleValue(), 7); }},
        {R"({"user_id":5})", [](const KvUser& u) { EXPECT_EQ(u.user_id.value_or(""), "5"); }},
        {R"({"user_id":true})", [](const KvUser& u) { EXPECT_EQ(u.user_id.value_or(""), "1"); }},
        {R"({"user_id":{"a":1}})",
         [](const KvUser& u) { EXPECT_EQ(u.user_id.value_or(""), "before"); }},
        {R"({"user_id":[1]})",
         [](const KvUser& u) { EXPECT_EQ(u.user_id.value_or(""), "before"); }},
        {R"({"nickname":null})", [](const KvUser& u) { EXPECT_EQ(u.nickname, "before"); }},
        {R"({"tags":"not a list"})", [](const KvUser& u) { EXPECT_TRUE(u.tags.empty()); }},
        {R"({"tags":[1,{"k":"v"}]})",
         [](const KvUser& u) { EXPECT_EQ(u.tags[1]["k"], Value("v")); }},
        {R"({"anything":{"deep":[1]}})",
         [](const KvUser& u) { EXPECT_TRUE(u.anything.isDictionary()); }},
        {R"({"homepage":"http://x.test/a b/便签"})",
         [](const KvUser& u) {
             // The blank becomes %20 and the two Chinese characters become their UTF-8 bytes in
             // percent form, three bytes each; the scheme and slashes stay as they are.
             EXPECT_EQ(u.homepage.value_or(""), "http://x.test/a%20b/%E4%BE%BF%E7%AD%BE");
         }},
        {R"({"unknown":1})", [](const KvUser& u) { EXPECT_EQ(u.age, 9); }},
        {R"({"age":1e300})", [](const KvUser& u) { EXPECT_EQ(u.age, INT64_MAX) << "saturates"; }},
        {R"({"age":-1e300})", [](const KvUser& u) { EXPECT_EQ(u.age, INT64_MIN); }},
        {R"({"age":"-1e300"})", [](const KvUser& u) { EXPECT_EQ(u.age, INT64_MIN); }},
        {R"({"age":true})", [](const KvUser& u) { EXPECT_EQ(u.age, 1); }},
        {R"({"active":"0"})", [](const KvUser& u) { EXPECT_FALSE(u.active); }},
        {R"({"score":"x"})", [](const KvUser& u) { EXPECT_EQ(u.score, 0); }},
        {R"({"address":"not a record"})", [](const KvUser& u) { EXPECT_FALSE(u.address); }},
        {R"({"places":{"a":1}})", [](const KvUser& u) { EXPECT_TRUE(u.places.empty()); }},
        // Out of a property's range, every source form saturates the same way.
        {R"({"points":-1})", [](const KvUser& u) { EXPECT_EQ(u.points, 0u); }},
        {R"({"points":"-1"})", [](const KvUser& u) { EXPECT_EQ(u.points, 0u); }},
        {R"({"points":-1.0})", [](const KvUser& u) { EXPECT_EQ(u.points, 0u); }},
        {R"({"points":"18446744073709551614"})",
         [](const KvUser& u) { EXPECT_EQ(u.points, 18446744073709551614ULL); }},
        {R"({"age":9223372036854775808})", [](const KvUser& u) { EXPECT_EQ(u.age, INT64_MAX); }},
        {R"({"age":"9223372036854775808"})", [](const KvUser& u) { EXPECT_EQ(u.age, INT64_MAX); }},
        {R"({"isVip":300})", [](const KvUser& u) { EXPECT_EQ(u.isVip, 127); }},
        {R"({"isVip":"300"})", [](const KvUser& u) { EXPECT_EQ(u.isVip, 127); }},
        {R"({"isVip":300.0})", [](const KvUser& u) { EXPECT_EQ(u.isVip, 127); }},
        {R"({"isVip":-300})", [](const KvUser& u) { EXPECT_EQ(u.isVip, -128); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto user = userFrom(c.json);
        // A value that does not fit its property is no conversion error, so the class error stays
        // unset in each of these cases.
        EXPECT_FALSE(KvUser::kv_error());
        c.check(*user);
    }
}

// The desktop program runs under the user's locale (Qt sets it): numbers in text still use '.'.
TEST(KVMapping, NumbersInTextReadTheSameUnderACommaLocale) {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // The test needs this locale on the machine; without it the comma rules would not be in force
    // and a pass would prove nothing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
    auto user = userFrom(R"({"score":"3.5","ratio":"0.25","badge":"1.5","age":"2.5e1"})");
    // Restored before the first check, so that a failing ASSERT cannot leave later tests under the
    // German locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(user->score, 3.5);
    EXPECT_EQ(user->ratio, 0.25f);
    ASSERT_TRUE(user->badge);
    EXPECT_EQ(user->badge->doubleValue(), 1.5);
    // An exponent is honoured for integer properties too: "2.5e1" is 25, not 2.
    EXPECT_EQ(user->age, 25);
}

TEST(KVMapping, NestedRecordsAndArraysOfRecords) {
    auto user = KvUser::kv_objectWithKeyValues(Value(
        R"({"user_id":"u1","address":{"city":"Hangzhou","zip":"310000"},
            "places":[{"city":"A"},{"city":"B","zip":2},"skip me",[{"city":"C"}]]})"));
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->address);
    EXPECT_EQ(user->address->city.value_or(""), "Hangzhou");
    EXPECT_EQ(user->address->zip, 310000);
    // Of the four entries two are dictionaries; the text and the nested list are dropped without
    // failing the conversion.
    ASSERT_EQ(user->places.size(), 2u)
        << "a member typed as a list of records names its element class";
    EXPECT_EQ(user->places[1]->zip, 2);

    // Back to key values: records become dictionaries, nil properties are left out.
    Value kv = user->kv_keyValues();
    ASSERT_TRUE(kv.isDictionary());
    EXPECT_EQ(kv["address"]["city"], Value("Hangzhou"));
    EXPECT_EQ(kv["places"][1]["zip"], Value(2));
    // badge was never set, so its key is absent and not present with a null.
    EXPECT_FALSE(kv.dictionary()->contains("badge"));
    // The number keeps the member's own C type, a signed char, and is not widened on the way out.
    EXPECT_EQ(kv["isVip"].number()->typeCode(), 'c');
    auto text = user->kv_JSONString();
    ASSERT_TRUE(text);
    // JSON text is accepted wherever a dictionary is, and so are its UTF-8 bytes below; both are
    // parsed first.
    auto again = KvUser::kv_objectWithKeyValues(Value(*text));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kv_keyValues(), kv) << "JSON text round-trips";
    auto bytes = KvUser::kv_objectWithKeyValues(Value(qx::dataFromString(*text)));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->user_id.value_or(""), "u1");

    auto list =
        KvUser::kv_objectArrayWithKeyValuesArray(Value(R"([{"user_id":"a"},{"user_id":"b"},3])"));
    ASSERT_TRUE(list);
    // The bare 3 is skipped, as stray entries are in a nested list of records.
    EXPECT_EQ(list->size(), 2u);
    auto dicts = KvUser::kv_keyValuesArrayWithObjectArray(*list);
    ASSERT_TRUE(dicts);
    EXPECT_EQ((*dicts)[1]["user_id"], Value("b"));
}

TEST(KVMapping, WrongInputSetsTheClassErrorAndAnswersNone) {
    struct Case {
        const char* name;
        Value input;
        // The Chinese text says that the keyValues argument is not a dictionary. It is the same
        // whatever made the input unusable, and it is compared as a whole, so rewording it breaks
        // these checks.
        const char* domain;
    };
    // Both deep texts are opened and never closed. They have to end as an ordinary error and must
    // not exhaust the stack: 100000 nested lists here, 5000 nested objects below.
    std::string deep(100000, '[');
    std::string deepObject;
    for (int i = 0; i < 5000; ++i)
        deepObject += "{\"a\":";
    // The last entry is a well-formed object with 65 MiB of text in it, so it is refused for its
    // size and not for its syntax.
    std::vector<Case> cases = {
        {"JSON array text", Value("[1,2]"), "keyValues参数不是一个字典"},
        {"not JSON", Value("{oops"), "keyValues参数不是一个字典"},
        {"a number", Value(5), "keyValues参数不是一个字典"},
        {"deeply nested", Value(deep), "keyValues参数不是一个字典"},
        {"deeply nested object", Value(deepObject), "keyValues参数不是一个字典"},
        {"invalid bytes", Value(qx::Data{0xff, 0xfe, 0x00}), "keyValues参数不是一个字典"},
        {"huge", Value("{\"a\":\"" + std::string(65u << 20, 'x') + "\"}"),
         "keyValues参数不是一个字典"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(KvUser::kv_objectWithKeyValues(c.input)) << c.name;
        auto error = KvUser::kv_error();
        // An ASSERT, because the lines after it dereference the error.
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, 250);
    }
    // "{}" parses, but it is not a list, so the array call reports its own message instead of the
    // one above.
    EXPECT_FALSE(KvUser::kv_objectArrayWithKeyValuesArray(Value("{}")));
    EXPECT_EQ(KvUser::kv_error()->domain, "keyValuesArray参数不是一个数组");
    // An empty dictionary is valid input and gives a record with its default values.
    EXPECT_TRUE(KvUser::kv_objectWithKeyValues(Value("{}")));
    EXPECT_FALSE(KvUser::kv_error()) << "the next conversion clears the error";

    // Base values pass through unchanged.
    EXPECT_EQ(KVKeyValue::kv_keyValues(Value("text")), Value("text"));
    // Text is handed back as it stands, without checking that it is JSON, whereas a date has no
    // JSON form and gives none.
    EXPECT_EQ(KVKeyValue::kv_JSONString(Value("{not parsed")).value_or(""), "{not parsed");
    EXPECT_FALSE(KVKeyValue::kv_JSONData(Value(qx::Date(1))));
}

// KvConfigured reads name from "info.name" and second from "list[1]", ignores secret, and has
// KvAddress as the element class of friends. The second half changes the configuration of
// KvAddress while the program runs.
TEST(KVMapping, KeyPathsIgnoredNamesAndElementClasses) {
    auto c = KvConfigured::kv_objectWithKeyValues(Value(
        R"({"info":{"name":"deep"},"secret":"s","list":["zero","one"],"friends":[{"city":"X"}]})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name.value_or(""), "deep");
    EXPECT_FALSE(c->secret.has_value()) << "ignored";
    EXPECT_EQ(c->second.value_or(""), "one");
    ASSERT_EQ(c->friends.size(), 1u);
    // The list holds plain Values, so the record inside has to be taken out by class; the null
    // check guards the line after it.
    auto f = c->friends[0].objectAs<KvAddress>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->city.value_or(""), "X");

    Value kv = c->kv_keyValues();
    EXPECT_EQ(kv["info"]["name"], Value("deep")) << "written back under the key path";
    // Writing to index 1 of a new list fills index 0 with null. The "zero" of the input belonged
    // to no property and does not come back.
    EXPECT_TRUE(kv["list"][0].isNull());
    EXPECT_EQ(kv["list"][1], Value("one"));
    EXPECT_EQ(kv["friends"][0]["city"], Value("X"));

    // Splits into a, b, 0, 2 and c: a bracketed index is a step of its own, with the array type
    // and its digits as the name.
    auto path = KVProperty::propertyKeysWithStringKey("a.b[0][2].c");
    ASSERT_EQ(path.size(), 5u);
    EXPECT_EQ(path[2].type, KVPropertyKey::KVPropertyKeyTypeArray);
    EXPECT_EQ(path[3].name, "2");
    EXPECT_EQ(path[4].name, "c");
    auto one = KVProperty::propertyKeysWithStringKey("list[1]");
    ASSERT_EQ(one.size(), 2u);
    // Index 1 is past the end of a list of one, which gives none and does not read out of bounds.
    EXPECT_FALSE(one[1].valueInObject(Value(qx::Array{Value(1)})));

    // Configuration at run time, then removed again.
    KVClass::kv_setupAllowedPropertyNames(KvAddress::staticClass(),
                                          [] { return std::vector<std::string>{"city"}; });
    auto a = KvAddress::kv_objectWithKeyValues(Value(R"({"city":"c","zip":5})"));
    // zip is not on the allowed list, so it keeps its default although the input has a 5.
    EXPECT_EQ(a->zip, 0);
    // A null function removes the setting. It is stored per class, so leaving it would change how
    // later tests read KvAddress.
    KVClass::kv_setupAllowedPropertyNames(KvAddress::staticClass(), nullptr);
    a = KvAddress::kv_objectWithKeyValues(Value(R"({"city":"c","zip":5})"));
    EXPECT_EQ(a->zip, 5);
    KVClass::kv_setupNewValueFromOldValue(KvAddress::staticClass(),
                                          [](qx::Object&, const Value& old, const KVProperty& p) {
                                              // What the hook returns is stored in place of the
                                              // value read; returning old leaves the other
                                              // properties unchanged.
                                              return p.name() == "city" ? Value("filtered") : old;
                                          });
    a = KvAddress::kv_objectWithKeyValues(Value(R"({"city":"c"})"));
    EXPECT_EQ(a->city.value_or(""), "filtered");
    KVClass::kv_setupNewValueFromOldValue(KvAddress::staticClass(), nullptr);
}

// A record dictionary is read in one walk over its entries, or by a lookup per property
// when it holds far more keys than the class reads; both must read the same values.
TEST(KVMapping, SharedAlternativeAndPathKeysReadTheSameInSmallAndLargeDictionaries) {
    struct Case {
        const char* json;
        // "-" stands for a property that was not set, matching the value_or("-") in the checks.
        const char *id, *alias, *title, *city;
        std::int64_t count;
    };
    // One key can feed two properties, as "id" fills both id and alias. title prefers "name" and
    // falls back to "title", so {"title":"t","name":"n"} gives "n". city comes from "home.city"
    // alone, and a flat "city" is not used.
    const Case cases[] = {
        {R"({"id":"7","count":3})", "7", "7", "-", "-", 3},
        {R"({"count":4,"id":"8"})", "8", "8", "-", "-", 4},
        {R"({"title":"t","name":"n"})", "-", "-", "n", "-", 0},
        {R"({"title":"t"})", "-", "-", "t", "-", 0},
        {R"({"home":{"city":"c"},"city":"flat"})", "-", "-", "-", "c", 0},
        {R"({"id":null,"count":null,"alias":"not a key of this class"})", "-", "-", "-", "-", 0},
        {R"({})", "-", "-", "-", "-", 0},
    };
    for (const Case& c : cases) {
        Value small = *Value::fromJSON(c.json);
        Value large = small;
        // The added keys match no property, so they may change how the dictionary is searched but
        // not what is read from it.
        for (int i = 0; i < 100; ++i)
            large.mutableDictionary()->set("extra" + std::to_string(i), Value(i));
        for (const Value* input : {&small, &large}) {
            SCOPED_TRACE(std::string(c.json) + (input == &large ? " with 100 more keys" : ""));
            auto k = KvKeyed::kv_objectWithKeyValues(*input);
            ASSERT_TRUE(k);
            EXPECT_EQ(k->id.value_or("-"), c.id);
            EXPECT_EQ(k->alias.value_or("-"), c.alias);
            EXPECT_EQ(k->title.value_or("-"), c.title);
            EXPECT_EQ(k->city.value_or("-"), c.city);
            EXPECT_EQ(k->count, c.count);
        }
    }
}

TEST(KVMapping, PropertyTypesAndListing) {
    // These codes follow Objective-C type encodings. An object type carries its class name in
    // quotes, and code() gives the bare name.
    auto string = KVPropertyType::cachedTypeWithCode(std::string("@\"NSString\""));
    EXPECT_EQ(string->code(), "NSString");
    EXPECT_TRUE(string->fromFoundation());
    EXPECT_FALSE(string->numberType());
    auto q = KVPropertyType::cachedTypeWithCode(std::string("q"));
    EXPECT_TRUE(q->numberType());
    EXPECT_FALSE(q->boolType());
    EXPECT_TRUE(KVPropertyType::cachedTypeWithCode(std::string("B"))->boolType());
    // A char counts as a boolean as well as "B" does, since BOOL is a signed char on some Apple
    // platforms.
    EXPECT_TRUE(KVPropertyType::cachedTypeWithCode(std::string("c"))->boolType());
    // A block has neither a class nor a number type, and a selector (":") cannot be set through
    // key-value coding.
    auto block = KVPropertyType::cachedTypeWithCode(std::string("@?"));
    EXPECT_FALSE(block->typeClass());
    EXPECT_FALSE(block->numberType());
    EXPECT_TRUE(KVPropertyType::cachedTypeWithCode(std::string(":"))->KVCDisabled());
    // Compares pointers, not contents: asking twice for a code must give the same object.
    EXPECT_EQ(KVPropertyType::cachedTypeWithCode(std::string("q")), q) << "shared per code";
    auto props = KVClass::kv_properties(KvUser::staticClass());
    // front() on an empty list is undefined, so the test stops here first.
    ASSERT_FALSE(props.empty());
    EXPECT_EQ(props.front()->name(), "user_id");
}

TEST(KVMapping, ArchivingByProperties) {
    KvUser user;
    user.user_id = "u";
    user.age = 3;
    user.tags = qx::Array{Value("t")};
    qx::DictionaryCoder coder;
    user.kv_encode(coder);
    EXPECT_FALSE(coder.values().contains("badge")) << "nil values are not archived";
    EXPECT_EQ(coder.values().get("age"), Value(3));
    KvUser back;
    // Decoding into a new object shows that the values come from the archive; badge has no entry
    // there and stays empty.
    back.kv_decode(coder);
    EXPECT_EQ(back.user_id.value_or(""), "u");
    EXPECT_EQ(back.age, 3);
    EXPECT_EQ(back.tags, user.tags);
    EXPECT_FALSE(back.badge.has_value());

    // A value stored under the property's name with a leading underscore is found as well:
    // "_user_id" fills user_id, next to the plain "age". nickname has no entry under either name
    // and keeps its value.
    qx::DictionaryCoder legacy(qx::Dictionary{{"_user_id", Value("from ivar")}, {"age", Value(4)}});
    KvUser old;
    old.nickname = "kept";
    old.kv_decode(legacy);
    EXPECT_EQ(old.user_id.value_or(""), "from ivar");
    EXPECT_EQ(old.age, 4);
    EXPECT_EQ(old.nickname, "kept");
}

TEST(KVMapping, StringHelpers) {
    // Each capital becomes '_' and its small letter, even at the start, so "URL" gives "_u_r_l".
    // The way back raises the letter after a '_', which is why "_user" becomes "User".
    EXPECT_EQ(KVString::kv_underlineFromCamel("userName"), "user_name");
    EXPECT_EQ(KVString::kv_underlineFromCamel("URL"), "_u_r_l");
    EXPECT_EQ(KVString::kv_underlineFromCamel("plain"), "plain");
    EXPECT_EQ(KVString::kv_camelFromUnderline("user_name"), "userName");
    EXPECT_EQ(KVString::kv_camelFromUnderline("_user"), "User");
    EXPECT_EQ(KVString::kv_camelFromUnderline("plain"), "plain");
    EXPECT_EQ(KVString::kv_firstCharLower("Abc"), "abc");
    EXPECT_EQ(KVString::kv_firstCharUpper("abc"), "Abc");
    EXPECT_EQ(KVString::kv_firstCharUpper(""), "");
    struct Int {
        const char* text;
        bool pure;
    };
    // Blanks before or after the digits are allowed, but a fraction is not, even when it is zero,
    // and neither is an empty text.
    for (auto [text, pure] : std::vector<Int>{
             {"-42", true}, {"7 ", true}, {" 8", true}, {"4.0", false}, {"", false}, {"x1", false}})
        EXPECT_EQ(KVString::kv_isPureInt(text), pure) << text;
    // An escape that is already there stays as it is; encoding its '%' again would turn %41 into
    // %2541. "%zz" is no valid escape, and that address is refused.
    EXPECT_EQ(KVString::kv_url("http://a.test/x?q=1&b=%41#f").value_or(""),
              "http://a.test/x?q=1&b=%41#f");
    EXPECT_FALSE(KVString::kv_url("http://a.test/%zz"));
}
