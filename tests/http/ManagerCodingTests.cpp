/*
 * Checks that session managers survive archiving: the dictionary from encodeWithCoder goes through
 * a binary property list and back, and initWithCoder builds a second manager from the result. The
 * same custom configuration is given to both kinds of manager and compared field by field after
 * decoding. The last test hands initWithCoder archives that are empty or hold unusable values, and
 * expects a manager with default parts.
 */
#include "http/NetHTTPSessionManager.h"
#include "http/NetJSONRequestSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetPropertyListResponseSerializer.h"

#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

// Archives pass through a binary property list, as they would on disk.
Dictionary throughPropertyList(const Dictionary& archive) {
    Error error;
    auto bytes = PropertyList::dataWithValue(Value(archive), PropertyList::Binary, &error);
    // EXPECT is used because the ASSERT macros can't return from a function that yields a value.
    // After a failure the result is an empty dictionary, so the caller goes on without
    // dereferencing an empty optional.
    EXPECT_TRUE(bytes) << error.description();
    auto value = PropertyList::valueWithData(bytes.value_or(Data()), nullptr, nullptr);
    EXPECT_TRUE(value && value->dictionary());
    return value && value->dictionary() ? *value->dictionary() : Dictionary();
}

// The timeout of 17 differs from the default of 60 that the last test expects, so a configuration
// that was dropped and rebuilt from defaults can't pass for the saved one.
URLSessionConfiguration customConfiguration() {
    URLSessionConfiguration c;
    c.identifier = "net.qx.tests.coding";
    c.timeoutIntervalForRequest = 17;
    c.HTTPAdditionalHeaders.set("X-Client", "qx");
    c.proxy = "http://127.0.0.1:9";
    c.HTTPMaximumConnectionsPerHost = 2;
    return c;
}

// Compares only the fields customConfiguration sets; a field added there needs a line here, or its
// loss goes unnoticed.
void expectSameConfiguration(const URLSessionConfiguration& a, const URLSessionConfiguration& b) {
    EXPECT_EQ(a.identifier, b.identifier);
    EXPECT_EQ(a.timeoutIntervalForRequest, b.timeoutIntervalForRequest);
    EXPECT_EQ(a.HTTPAdditionalHeaders.value("X-Client"), b.HTTPAdditionalHeaders.value("X-Client"));
    EXPECT_EQ(a.proxy, b.proxy);
    EXPECT_EQ(a.HTTPMaximumConnectionsPerHost, b.HTTPMaximumConnectionsPerHost);
}

} // namespace

TEST(ManagerCodingTest, ASessionManagerKeepsItsConfiguration) {
    EXPECT_TRUE(NetURLSessionManager::supportsSecureCoding());
    auto manager = NetURLSessionManager::create(customConfiguration());
    Dictionary archive = throughPropertyList(manager->encodeWithCoder());
    ASSERT_TRUE(archive.get("sessionConfiguration").dictionary());
    auto decoded = NetURLSessionManager::initWithCoder(archive);
    ASSERT_TRUE(decoded);
    expectSameConfiguration(decoded->session()->configuration(), customConfiguration());
}

TEST(ManagerCodingTest, AnHTTPManagerKeepsBaseURLSerializersAndPolicy) {
    EXPECT_TRUE(NetHTTPSessionManager::supportsSecureCoding());
    auto manager = NetHTTPSessionManager::initWithBaseURL(URL::parse("https://notes.example/api"),
                                                          customConfiguration());
    // The JSON request and property list response serializers are not the defaults, which are
    // NetHTTPRequestSerializer and NetJSONResponseSerializer. The class names checked after
    // decoding can therefore only match if the archive recorded them.
    auto request = NetJSONRequestSerializer::serializer();
    request->setValue("token", "Authorization");
    manager->setRequestSerializer(request);
    auto response = NetPropertyListResponseSerializer::serializer();
    response->acceptableStatusCodes = std::set<std::int64_t>{200, 204};
    manager->setResponseSerializer(response);
    auto policy = NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModeCertificate);
    policy->allowInvalidCertificates = true;
    manager->setSecurityPolicy(policy);

    auto decoded =
        NetHTTPSessionManager::initWithCoder(throughPropertyList(manager->encodeWithCoder()));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->baseURL());
    // The base URL has gained a trailing slash. Without it, resolving "items" against /api would
    // replace the last segment and give /items; with it the result is /api/items.
    EXPECT_EQ(decoded->baseURL()->absoluteString(), "https://notes.example/api/");
    expectSameConfiguration(decoded->session()->configuration(), customConfiguration());

    auto decodedRequest = decoded->requestSerializer();
    ASSERT_TRUE(decodedRequest);
    EXPECT_EQ(decodedRequest->className(), "NetJSONRequestSerializer");
    EXPECT_EQ(decodedRequest->HTTPRequestHeaders().value("Authorization"), "token");

    // The cast gives null if the restored object is not an HTTP response serializer, and the
    // assertion then stops the test before the pointer is used.
    auto decodedResponse =
        std::dynamic_pointer_cast<NetHTTPResponseSerializer>(decoded->responseSerializer());
    ASSERT_TRUE(decodedResponse);
    EXPECT_EQ(decodedResponse->className(), "NetPropertyListResponseSerializer");
    EXPECT_EQ(decodedResponse->acceptableStatusCodes, (std::set<std::int64_t>{200, 204}));

    ASSERT_TRUE(decoded->securityPolicy());
    EXPECT_EQ(decoded->securityPolicy()->SSLPinningMode, NetSSLPinningModeCertificate);
    EXPECT_TRUE(decoded->securityPolicy()->allowInvalidCertificates);
}

TEST(ManagerCodingTest, AnArchiveWithoutUsableEntriesGivesAWorkingDefaultManager) {
    // Each entry is present but unusable in its own way: a string where a dictionary belongs, a
    // number for a URL, a class name that is no request serializer, and an array in place of a
    // serializer's dictionary.
    Dictionary foreign{{"sessionConfiguration", Value("not a dictionary")},
                       {"baseURL", Value(42)},
                       {"requestSerializer", Value(Dictionary{{"class", Value("NSObject")}})},
                       {"responseSerializer", Value(Array{})}};
    // Both archives must give the same result: an entry of the wrong kind counts as a missing one
    // and does not make decoding fail.
    for (const Dictionary& archive : {Dictionary(), foreign}) {
        auto decoded = NetHTTPSessionManager::initWithCoder(archive);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->baseURL());
        ASSERT_TRUE(decoded->requestSerializer());
        EXPECT_EQ(decoded->requestSerializer()->className(), "NetHTTPRequestSerializer");
        auto response =
            std::dynamic_pointer_cast<NetHTTPResponseSerializer>(decoded->responseSerializer());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->className(), "NetJSONResponseSerializer");
        ASSERT_TRUE(decoded->securityPolicy());
        EXPECT_EQ(decoded->securityPolicy()->SSLPinningMode, NetSSLPinningModeNone);
        EXPECT_EQ(decoded->session()->configuration().timeoutIntervalForRequest, 60);
    }
}
