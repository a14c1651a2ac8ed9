/*
 * Checks what the request serializers produce from a method, a URL string and a parameter Value:
 * the query string or body, the headers, the timeout and the errors. The tests make their own
 * serializers and compare exact text, and they open no connection. The query rules are tested
 * first on the free functions, then through whole requests, where form, JSON and property list
 * serializers differ mainly in how they fill a body. The Accept-Language tests change the process
 * environment, and one also changes the C locale; both put back what they found, because that
 * state is shared with the tests that run after them.
 */
#include "http/NetJSONRequestSerializer.h"
#include "http/NetPropertyListRequestSerializer.h"
#include "http/NetQueryString.h"

#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <regex>

using namespace qx;

namespace {

// The entries keep the order in which they are written. The JSON test depends on that, while the
// query string tests use it to hand over keys out of order.
Value dict(std::initializer_list<Dictionary::Entry> entries) {
    return Value(Dictionary(entries));
}

// Sets an environment variable for the length of a scope. The old value is copied into a string
// because a later setenv may invalidate the pointer that getenv returned. A variable that was not
// set before leaves old_ without a value, and the destructor then unsets it instead of leaving it
// defined.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Held as a bare pointer, so the name must outlive this object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(QueryString, FlattensNestedParametersInSortedOrder) {
    struct Case {
        Value parameters;
        std::string expected;
    };
    // Keys are sorted at each level: "a" goes before "b", and inside it "x" before "y". A nested
    // key becomes a[x], and array elements share the key b[] and keep their order. A null leaves
    // its key without an equals sign. A set has no order of its own, so its values are sorted: 2
    // and 1 give s=1, then s=2.
    std::vector<Case> cases = {
        {dict({{"b", Value(Array{Value(1), Value(2)})},
               {"a", dict({{"y", Value("1 2")}, {"x", Value::null()}})}}),
         "a%5Bx%5D&a%5By%5D=1%202&b%5B%5D=1&b%5B%5D=2"},
        {dict({{"user",
                dict({{"name", Value("x")}, {"tags", Value(Array{Value("p"), Value("q")})}})}}),
         "user%5Bname%5D=x&user%5Btags%5D%5B%5D=p&user%5Btags%5D%5B%5D=q"},
        {dict({{"s", Value(std::make_shared<NetParameterSet>(Array{Value(2), Value(1)}))}}),
         "s=1&s=2"},
        {dict({{"k", Value::null()}}), "k"},
        {dict({}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queryStringFromParameters(c.parameters), c.expected);
}

TEST(QueryString, EscapesReservedCharactersButKeepsSlashAndQuestionMark) {
    EXPECT_EQ(percentEscapedQueryString(":#[]@"), "%3A%23%5B%5D%40");
    EXPECT_EQ(percentEscapedQueryString("!$&'()*+,;="), "%21%24%26%27%28%29%2A%2B%2C%3B%3D");
    EXPECT_EQ(percentEscapedQueryString("a/b?c"), "a/b?c");
    // Text outside ASCII is escaped byte by byte in UTF-8, so the last letter gives its two bytes,
    // C3 and A9. A space becomes %20 and not a plus sign.
    EXPECT_EQ(percentEscapedQueryString("便签 é"), "%E4%BE%BF%E7%AD%BE%20%C3%A9");
    EXPECT_EQ(percentEscapedQueryString(""), "");
}

TEST(QueryString, LongTextWithSurrogatePairsEncodesAsOnePiece) {
    // 120 UTF-16 units with emoji straddling the 50th and 100th unit.
    std::string text(49, 'a');
    text += "\U0001F600";
    text += std::string(48, 'b');
    // Before this come 49 + 2 + 48 = 99 units, so the thumb takes units 100 and 101 and its skin
    // tone 102 and 103; 17 more make 120. Cutting after unit 100 would leave half a surrogate
    // pair, which has no valid UTF-8 form.
    text += "\U0001F44D\U0001F3FD";
    text += std::string(17, 'c');
    std::string expected = std::string(49, 'a') + "%F0%9F%98%80" + std::string(48, 'b') +
                           "%F0%9F%91%8D%F0%9F%8F%BD" + std::string(17, 'c');
    EXPECT_EQ(percentEscapedQueryString(text), expected);
}

TEST(RequestSerializer, GetAppendsQueryAndNeverSetsBody) {
    auto s = NetHTTPRequestSerializer::serializer();
    Value params = dict({{"a", Value("b c")}});
    auto plain = s->requestWithMethod("GET", "http://h/p", params, nullptr);
    ASSERT_TRUE(plain && plain->url);
    EXPECT_EQ(plain->url->absoluteString(), "http://h/p?a=b%20c");
    EXPECT_FALSE(plain->httpBody);
    EXPECT_FALSE(plain->valueForHTTPHeaderField("Content-Type"));
    // A URL that has a query already is extended with an ampersand. Empty parameters, below, add
    // nothing, not even a question mark.
    auto withQuery = s->requestWithMethod("GET", "http://h/p?x=1", params, nullptr);
    EXPECT_EQ(withQuery->url->absoluteString(), "http://h/p?x=1&a=b%20c");
    auto empty = s->requestWithMethod("DELETE", "http://h/p", dict({}), nullptr);
    EXPECT_EQ(empty->url->absoluteString(), "http://h/p");
}

TEST(RequestSerializer, BodyMethodsGetFormBody) {
    auto s = NetHTTPRequestSerializer::serializer();
    // Null parameters still give a body that is present but empty, together with the form type.
    // The JSON serializer differs: there a null leaves out both.
    auto none = s->requestWithMethod("POST", "http://h/p", Value(), nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(none->httpBody);
    EXPECT_TRUE(none->httpBody->empty());

    URLRequest typed(URL::parse("http://h/p"));
    typed.httpMethod = "PUT";
    typed.setValue("text/custom", "Content-Type");
    auto kept = s->requestBySerializingRequest(typed, dict({{"k", Value("v w")}}), nullptr);
    EXPECT_EQ(kept->valueForHTTPHeaderField("Content-Type"), "text/custom");
    EXPECT_EQ(stringFromData(*kept->httpBody), "k=v%20w");
}

TEST(RequestSerializer, DefaultHeadersDoNotReplaceTheRequestsOwn) {
    auto s = NetHTTPRequestSerializer::serializer();
    s->setValue("default", "X-Thing");
    URLRequest request(URL::parse("http://h/"));
    // Set with another spelling than the default header, to show that field names are matched
    // without regard to case.
    request.setValue("mine", "x-thing");
    auto out = s->requestBySerializingRequest(request, Value(), nullptr);
    EXPECT_EQ(out->valueForHTTPHeaderField("X-Thing"), "mine");
    s->setValue(std::nullopt, "X-Thing");
    EXPECT_FALSE(s->valueForHTTPHeaderField("X-Thing"));
    // The password holds a colon itself. It is encoded as it stands, since a reader splits the
    // decoded text at the first colon.
    s->setAuthorizationHeaderFieldWithUsername("user", "pa:ss");
    EXPECT_EQ(s->valueForHTTPHeaderField("Authorization"), "Basic dXNlcjpwYTpzcw==");
    s->clearAuthorizationHeader();
    EXPECT_FALSE(s->valueForHTTPHeaderField("Authorization"));
}

TEST(RequestSerializer, AcceptLanguageQualitiesUseAPointUnderACommaLocale) {
    ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), lang("LANG", "C.UTF-8");
    ScopedEnv languages("LANGUAGE", "en:de:fr");
    // Copied because the string that setlocale returns may be overwritten by the next call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "de_DE.UTF-8 must be generated";
    // The qualities must be formatted while the German locale is active. It writes 0.9 as 0,9, and
    // a comma separates entries in this header.
    auto header =
        NetHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(header, "en;q=1, de;q=0.9, fr;q=0.8");
}

TEST(RequestSerializer, AcceptLanguageListsAtMostSixLanguages) {
    // Only LANGUAGE names the languages here; the locale variables would add theirs.
    ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), lang("LANG", "C.UTF-8");
    {
        // Seven languages are named. The quality falls by 0.1 per place, from 1 to 0.5 at the
        // sixth, and "nl" is dropped. The underscore of en_US becomes a hyphen.
        ScopedEnv languages("LANGUAGE", "en_US:fr:de:it:es:pt:nl");
        auto header =
            NetHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language");
        EXPECT_EQ(header, "en-US;q=1, fr;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, pt;q=0.5");
    }
    ScopedEnv languages("LANGUAGE", "xx");
    EXPECT_EQ(NetHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"),
              "xx;q=1");
    auto agent = NetHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent");
    ASSERT_TRUE(agent);
    // "<executable>/<version> (Mac OS X <system version>)", ASCII only.
    EXPECT_TRUE(std::regex_match(*agent, std::regex(R"(qx_http_tests/[^ /]+ \(Mac OS X [^()]+\))")))
        << *agent;
}

TEST(RequestSerializer, OnlyAssignedPropertiesReachRequests) {
    auto s = NetHTTPRequestSerializer::serializer();
    // With no timeout assigned, the request keeps its own 60 seconds. Assigning one also records
    // the property's name in the set of changed key paths.
    EXPECT_EQ(s->requestWithMethod("GET", "http://h/", Value(), nullptr)->timeoutInterval, 60);
    s->setTimeoutInterval(20);
    EXPECT_EQ(s->requestWithMethod("GET", "http://h/", Value(), nullptr)->timeoutInterval, 20);
    EXPECT_TRUE(s->mutableObservedChangedKeyPaths().count("timeoutInterval"));

    s->setValue("1", "X-Copied");
    s->setQueryStringSerializationWithStyle(7);
    auto copy = s->copy();
    EXPECT_EQ(copy->valueForHTTPHeaderField("X-Copied"), "1");
    EXPECT_EQ(copy->queryStringSerializationStyle(), 7u);
    // The copy takes over headers and query style but not the assigned timeout: the original gives
    // 20 here, the copy 60 again.
    EXPECT_EQ(copy->requestWithMethod("GET", "http://h/", Value(), nullptr)->timeoutInterval, 60);
}

TEST(RequestSerializer, CustomQueryCallbackErrorIsPassedThrough) {
    auto s = NetHTTPRequestSerializer::serializer();
    s->setQueryStringSerializationWithBlock([](const URLRequest&, const Value&, Error* error) {
        setError(error, Error("custom", 7));
        return std::optional<std::string>();
    });
    Error error;
    EXPECT_FALSE(s->requestWithMethod("GET", "http://h/", dict({{"a", Value(1)}}), &error));
    EXPECT_EQ(error.domain, "custom");
    EXPECT_EQ(error.code, 7);
}

TEST(JSONRequestSerializer, WritesCompactJSONForBodyMethodsOnly) {
    auto s = NetJSONRequestSerializer::serializer();
    // The body keeps this order, name before n. The query string sorts the keys, so there n comes
    // first.
    Value params = dict({{"name", Value("x y")}, {"n", Value(2)}});
    auto post = s->requestWithMethod("POST", "http://h/p", params, nullptr);
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/json");
    EXPECT_EQ(stringFromData(*post->httpBody), R"({"name":"x y","n":2})");
    for (const char* method : {"GET", "DELETE"}) {
        auto r = s->requestWithMethod(method, "http://h/p", params, nullptr);
        EXPECT_EQ(r->url->absoluteString(), "http://h/p?n=2&name=x%20y") << method;
        EXPECT_FALSE(r->httpBody) << method;
    }
    auto bare = s->requestWithMethod("PUT", "http://h/p", Value(), nullptr);
    EXPECT_FALSE(bare->httpBody);
    EXPECT_FALSE(bare->valueForHTTPHeaderField("Content-Type"));
}

TEST(JSONRequestSerializer, RejectsValuesJSONCannotHold) {
    auto s = NetJSONRequestSerializer::serializer();
    // A date and raw bytes have no JSON form, and a bare string is refused because the top level
    // must be a container.
    for (Value bad : {dict({{"d", Value(Date(5))}}), dict({{"b", Value(Data{1, 2})}}),
                      Value("top-level string")}) {
        Error error;
        EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", bad, &error));
        EXPECT_EQ(error.domain, "net.qx.error.serialization.request");
        EXPECT_EQ(error.code, -1016);
        EXPECT_EQ(error.userInfo.get(kLocalizedFailureReasonKey).stringOr(),
                  "The `parameters` argument is not valid JSON.");
    }
}

TEST(PropertyListRequestSerializer, WritesXMLPropertyList) {
    auto s = NetPropertyListRequestSerializer::serializer();
    auto r = s->requestWithMethod("POST", "http://h/", dict({{"k", Value("v")}}), nullptr);
    EXPECT_EQ(r->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
    // Parsed back instead of compared as text, so that the layout of the XML does not matter.
    auto back = PropertyList::valueWithData(*r->httpBody, nullptr, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["k"].stringOr(), "v");
    EXPECT_NE(stringFromData(*r->httpBody).find("<plist"), std::string::npos);
}
