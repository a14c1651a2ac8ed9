/*
 * Runs response serializers on hand-made responses, without a network, and checks the value and
 * the error they give back. The JSON tests cover validation by status and content type, the
 * contents of the error, malformed input and the removal of nulls. The others cover falling
 * through a compound serializer, XML documents and property lists. A value and an error are not
 * exclusive: a failed status can come with a parsed body.
 */
#include "http/NetCompoundResponseSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetPropertyListResponseSerializer.h"
#include "http/NetXMLDocumentResponseSerializer.h"
#include "http/NetXMLParserResponseSerializer.h"

#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/XmlDocument.h"
#include "platform/foundation/XmlParser.h"
#include "platform/image/Image.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

// Without a type the Content-Type header is left out altogether, and with `withURL` false the
// response has no URL. Both are cases the serializers treat differently.
std::shared_ptr<HTTPURLResponse> response(int status, std::optional<std::string> type,
                                          bool withURL = true) {
    HTTPHeaders headers;
    if (type) headers.set("Content-Type", *type);
    return std::make_shared<HTTPURLResponse>(withURL ? URL::parse("http://h/x") : std::nullopt,
                                             status, headers);
}

} // namespace

// Here -1016 stands for an unacceptable content type and -1011 for an unacceptable status. An
// empty body is not held against its type, a single space counts as empty, and a charset parameter
// does not spoil the match. The 500 case gives both the parsed object and the error.
TEST(ResponseSerializer, JSONValidationCases) {
    auto s = NetJSONResponseSerializer::serializer();
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> type;
        std::string body;
        // Whether a value is expected; `code` is the expected error code, or empty when there must
        // be no error.
        bool object;
        std::optional<std::int64_t> code;
    };
    std::vector<Case> cases = {
        {"204 empty", 204, std::nullopt, "", false, std::nullopt},
        {"html body", 200, "text/html", "<p>", false, -1016},
        {"html empty", 200, "text/html", "", false, std::nullopt},
        {"500 json", 500, "application/json", R"({"e":1})", true, -1011},
        {"one space", 200, "application/json", " ", false, std::nullopt},
        {"charset", 200, "application/json; charset=utf-8", "[1]", true, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Error> error;
        Value v = s->responseObjectForResponse(response(c.status, c.type), dataFromString(c.body),
                                               &error);
        EXPECT_EQ(!v.isNil(), c.object) << c.name;
        // Turning the error into an optional code lets one comparison cover both a wrong code and
        // an error that is missing or unexpected.
        EXPECT_EQ(error ? std::optional<std::int64_t>(error->code) : std::nullopt, c.code)
            << c.name;
    }
}

// The error must hold enough to explain the failure later: a readable text, the raw body, the URL
// and the response itself.
TEST(ResponseSerializer, ErrorsCarryDescriptionBodyAndUnderlyingError) {
    auto s = NetJSONResponseSerializer::serializer();
    std::optional<Error> error;
    s->responseObjectForResponse(response(200, "text/html"), dataFromString("<p>"), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "Request failed: unacceptable content-type: text/html");
    EXPECT_EQ(error->domain, "net.qx.error.serialization.response");
    EXPECT_EQ(*error->userInfo.get(NetNetworkingOperationFailingURLResponseDataErrorKey).data(),
              dataFromString("<p>"));
    EXPECT_EQ(error->userInfo.get("NSErrorFailingURLKey").stringOr(), "http://h/x");
    auto failed = error->userInfo.get("net.qx.serialization.response.error.response")
                      .objectAs<HTTPURLResponse>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->statusCode(), 200);

    // Reset between the steps, so that an error left over from the step before cannot satisfy the
    // checks.
    error.reset();
    Value v =
        s->responseObjectForResponse(response(404, "text/html"), dataFromString("nope"), &error);
    EXPECT_TRUE(v.isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1011);
    EXPECT_EQ(error->localizedDescription(), "Request failed: not found (404)");
    // This response fails twice, by type and by status. The status error is the outer one and the
    // type error sits beneath it, where errorHasResponseDecodeCode() must still find it.
    const Error* underlying = underlyingError(*error);
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->code, -1016);
    EXPECT_TRUE(errorHasResponseDecodeCode(error));

    error.reset();
    s->responseObjectForResponse(response(500, "application/json", false), dataFromString("{}"),
                                 &error);
    EXPECT_FALSE(error) << "a response without URL never gets the status error";
}

// Status and type are acceptable, so validation passes and it is the parser that fails. Its own
// error must come through, hence a domain other than the serializer's.
TEST(ResponseSerializer, MalformedJSONGivesParserError) {
    auto s = NetJSONResponseSerializer::serializer();
    std::optional<Error> error;
    EXPECT_TRUE(s->responseObjectForResponse(response(200, "application/json"),
                                             dataFromString("{nope"), &error)
                    .isNil());
    ASSERT_TRUE(error);
    EXPECT_NE(error->domain, NetURLResponseSerializationErrorDomain);
}

// Nulls go from objects and arrays alike: "a" disappears, [1,null] becomes [1], and "c" loses its
// one member but stays as an empty object.
TEST(ResponseSerializer, RemovesNullValuesAtEveryDepth) {
    auto s = NetJSONResponseSerializer::serializer();
    s->removesKeysWithNullValues = true;
    std::optional<Error> error;
    Value v = s->responseObjectForResponse(
        response(200, "application/json"),
        dataFromString(R"({"a":null,"b":[1,null],"c":{"d":null}})"), &error);
    EXPECT_EQ(*v.toJSON(), R"({"b":[1],"c":{}})");
}

// The JSON serializer does not accept text/xml, so the next one in the list gets its turn. The
// failure of the first must not remain in `error`.
TEST(ResponseSerializer, CompoundFallsThroughToXMLParser) {
    auto s = NetCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        {NetJSONResponseSerializer::serializer(), NetXMLParserResponseSerializer::serializer()});
    std::optional<Error> error;
    Value v = s->responseObjectForResponse(response(200, "text/xml"),
                                           dataFromString("<a><b>t</b></a>"), &error);
    auto parser = v.objectAs<XmlParser>();
    ASSERT_TRUE(parser);
    EXPECT_FALSE(error);
    std::vector<std::string> names;
    // The serializer hands back a parser that has not run yet. The callbacks must be set before
    // parse(), which reports the elements in document order, the outer "a" before "b".
    parser->setCallbacks(
        {[&](const std::string& n, const auto&) { names.push_back(n); }, nullptr, nullptr});
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(ResponseSerializer, XMLDocumentAndPropertyList) {
    std::optional<Error> error;
    Value doc = NetXMLDocumentResponseSerializer::serializer()->responseObjectForResponse(
        response(200, "application/xml"), dataFromString("<r k=\"v\"><c>text</c></r>"), &error);
    auto document = doc.objectAs<XmlDocument>();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->rootElement()->attribute("k"), "v");
    EXPECT_EQ(document->rootElement()->child("c")->stringValue(), "text");

    // The element is not closed, so the document must be refused with no value and an error.
    Value bad = NetXMLDocumentResponseSerializer::serializer()->responseObjectForResponse(
        response(200, "application/xml"), dataFromString("<r>"), &error);
    EXPECT_TRUE(bad.isNil());
    EXPECT_TRUE(error);

    // Cleared because the refused document left an error behind, and the check at the end expects
    // none.
    error.reset();
    std::string plist =
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>n</key><integer>3</integer></dict></plist>)";
    Value v = NetPropertyListResponseSerializer::serializer()->responseObjectForResponse(
        response(200, "application/x-plist"), dataFromString(plist), &error);
    EXPECT_EQ(v["n"].int64Or(), 3);
    EXPECT_FALSE(error);
}
