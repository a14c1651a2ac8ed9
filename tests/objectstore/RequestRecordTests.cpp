// Request records, the request message, URL building and the retry rule, without a network.
#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSURLRequestRetryHandler.h"
#include "objectstore/CSUtil.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"

#include <gtest/gtest.h>

TEST(RequestRecordTests, RangesQueriesAndDefaults) {
    // Both ends are inclusive, so 0-99 asks for 100 bytes. A value of -1 leaves that side open:
    // (100, -1) runs to the end of the object and (-1, 500) means its last 500 bytes.
    EXPECT_EQ(CSRange(0, 99).toHeaderString(), "bytes=0-99");
    EXPECT_EQ(CSRange(100, -1).toHeaderString(), "bytes=100-");
    EXPECT_EQ(CSRange(-1, 500).toHeaderString(), "bytes=-500");
    // Formatting does not reject a range open on both sides, and the text it gives is no valid
    // header value. Code that sends the header must deal with this case first.
    EXPECT_EQ(CSRange(-1, -1).toHeaderString(), "bytes=-1--1");

    CSGetBucketRequest bucket;
    // Fields that were not set add no parameter. The map reflects the fields at the time of the
    // call, so values set afterwards appear in the next one, numbers as text.
    EXPECT_TRUE(bucket.requestParams()->empty());
    bucket.maxKeys = 50;
    bucket.prefix = "p/";
    EXPECT_EQ(bucket.requestParams()->get("max-keys").stringOr(), "50");
    EXPECT_EQ(bucket.requestParams()->get("prefix").stringOr(), "p/");

    CSCreateBucketRequest create;
    EXPECT_EQ(create.storageClassAsString(), "Standard");
    // A value outside the known classes gives a name and not a failure.
    create.storageClass = 3;
    EXPECT_EQ(create.storageClassAsString(), "Unknown");
    EXPECT_TRUE(CSDeleteMultipleObjectsRequest().quiet);
    EXPECT_EQ(CSPutObjectACLRequest().acl, "default");
    EXPECT_EQ(CSMultipartUploadRequest().partSize, 262144u);
    EXPECT_TRUE(CSResumableUploadRequest().deleteUploadIdOnCancelling);
    // The parameter is present with an empty value. The fallback "x" tells that apart from a
    // missing one, which would also read as empty under the default fallback.
    EXPECT_EQ(CSRestoreObjectRequest().requestParams()->get("restore").stringOr("x"), "");
    EXPECT_TRUE(CSRequest().isAuthenticationRequired);

    CSResumableUploadRequest resumable;
    {
        // The test keeps its own pointer to the child, so the child is alive when the parent is
        // cancelled and its state can be read afterwards.
        auto child = std::make_shared<CSGetObjectRequest>();
        resumable.runningChildrenRequest = child;
        resumable.cancel();
        EXPECT_TRUE(child->isCancelled());
    }
    // Cancelling before any child runs must not touch the empty child pointer, yet the request
    // still has to be marked as cancelled.
    CSResumableUploadRequest orphan;
    orphan.cancel();
    EXPECT_TRUE(orphan.isCancelled());
}

TEST(RequestRecordTests, RequestDatesUseTheFixedFormAndTheSkew) {
    // 1577836800 is the start of 2020 in seconds since 1970, UTC. Formatting and parsing must
    // agree on it, and a date in another form gives no value.
    EXPECT_EQ(CSDate::cs_asStringValue(qx::Date(1577836800)), "Wed, 01 Jan 2020 00:00:00 GMT");
    EXPECT_EQ(CSDate::cs_dateFromString("Wed, 01 Jan 2020 00:00:00 GMT"), qx::Date(1577836800));
    EXPECT_FALSE(CSDate::cs_dateFromString("2020-01-01"));
    // The clock is fixed so that the result is exact: the skew is subtracted, 1000000 - 5 =
    // 999995.
    qx::Date::setWallClock([] { return qx::Date(1000000); });
    CSDate::cs_setClockSkew(5);
    EXPECT_EQ(CSDate::cs_clockSkewFixedDate(), qx::Date(999995));
    // Clock and skew are set through static functions and would carry over into later tests. The
    // check above is an EXPECT, so this reset is reached even when it fails.
    CSDate::cs_setClockSkew(0);
    qx::Date::setWallClock(nullptr);
}

// Later rules replace the message of earlier ones, in the order endpoint, bucket, key. The first
// case lacks both endpoint and bucket and reports the bucket; the second has a bad bucket and no
// key and reports the key. The operation type decides which rules apply: type 0 needs neither
// bucket nor key, and type 20 passes without a key where type 21 does not. An empty message means
// that validation passes.
TEST(RequestRecordTests, MessageValidationLetsTheLastFailingRuleSpeak) {
    struct Case {
        std::optional<std::string> endpoint, bucket, key;
        std::int64_t type;
        std::string message;
    } cases[] = {
        {std::nullopt, std::nullopt, "k", 7, "Bucket name should not be nil"},
        {"http://e", "-bad", std::nullopt, 7, "Object key should not be nil"},
        {"http://e", "-bad", "k", 7, "Bucket name invalid"},
        {"http://e", "bkt", std::nullopt, 20, ""},
        {"http://e", "bkt", std::nullopt, 21, "Object key should not be nil"},
        {"http://e", "bkt", "/abs", 7, "Object key invalid"},
        {std::nullopt, std::nullopt, std::nullopt, 0, "Endpoint should not be nil"},
        {"http://e", "bkt", "k", 7, ""},
    };
    for (const auto& c : cases) {
        CSAllRequestNeededMessage message;
        message.endpoint = c.endpoint;
        message.bucketName = c.bucket;
        message.objectKey = c.key;
        auto error = message.validationErrorInOperationType(c.type);
        EXPECT_EQ(error ? error->userInfo.get("ErrorMessage").stringOr() : "", c.message);
        // The code is 3 whichever rule failed, so the message alone tells the failures apart.
        if (error) {
            EXPECT_EQ(error->code, 3);
        }
    }
    // Endpoint, bucket and key are valid here, so what remains is the check for upload content.
    // Type 9 needs data or a file, and once a file URL is set the file must also exist.
    CSNetworkingRequestDelegate d;
    d.operType = 9;
    d.allNeededMessage.endpoint = "http://e";
    d.allNeededMessage.bucketName = "bk";
    d.allNeededMessage.objectKey = "k";
    EXPECT_EQ(d.validationError()->userInfo.get("ErrorMessage").stringOr(),
              "This operation need data or file to upload but none is set");
    d.uploadingFileURL = qx::URL::fileURL("/nonexistent/file");
    EXPECT_EQ(d.validationError()->userInfo.get("ErrorMessage").stringOr(), "File doesn't exist");
}

TEST(RequestRecordTests, UrlsAddressBucketsByHostPathOrBoundDomain) {
    // The suffixes decide the form of the URL. A host under one of them gets the bucket as a
    // subdomain, an address literal gets it as the first path segment, and another host counts as
    // bound to the bucket, which then does not appear in the URL at all.
    CSUtil::setDomainSuffixes(".cs.localhost", ".cs-internal.localhost");
    // No host means that the Host header is left unset. The URL keeps the port as written even
    // where the header drops it: http with port 80 keeps ":80" in the URL only, while https with
    // port 80 needs it in both. In keys the slash stays and a space becomes %20.
    struct Case {
        std::string endpoint;
        std::optional<std::string> key;
        bool httpdns;
        std::string url;
        std::optional<std::string> host;
    } cases[] = {
        {"https://cn.cs.localhost", "dir/a b.txt", true, "https://bk.cn.cs.localhost/dir/a%20b.txt",
         "bk.cn.cs.localhost"},
        // The Host header names a port that is not the scheme's default.
        {"http://cn.cs.localhost:81", "k", true, "http://bk.cn.cs.localhost:81/k",
         "bk.cn.cs.localhost:81"},
        {"http://cn.cs.localhost:80", "k", false, "http://bk.cn.cs.localhost:80/k",
         "bk.cn.cs.localhost"},
        {"https://cn.cs.localhost:443", "k", false, "https://bk.cn.cs.localhost:443/k",
         "bk.cn.cs.localhost"},
        {"https://cn.cs.localhost:80", "k", false, "https://bk.cn.cs.localhost:80/k",
         "bk.cn.cs.localhost:80"},
        {"http://127.0.0.1:8080", "k", false, "http://127.0.0.1:8080/bk/k", std::nullopt},
        {"http://[::1]:8080", "k", false, "http://[::1]:8080/bk/k", std::nullopt},
        {"http://files.example.com", "k", false, "http://files.example.com/k", std::nullopt},
        {"http://files.example.com", std::nullopt, false, "http://files.example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        CSNetworkingRequestDelegate d;
        d.isHttpdnsEnable = c.httpdns;
        d.allNeededMessage.endpoint = c.endpoint;
        d.allNeededMessage.bucketName = "bk";
        d.allNeededMessage.objectKey = c.key;
        auto built = d.buildURL();
        ASSERT_TRUE(built) << c.endpoint;
        EXPECT_EQ(built->url, c.url);
        EXPECT_EQ(built->hostHeader, c.host);
    }
    CSNetworkingRequestDelegate restore;
    restore.allNeededMessage.endpoint = "http://files.example.com";
    restore.allNeededMessage.bucketName = "bk";
    restore.allNeededMessage.objectKey = "k";
    // A parameter with an empty value is written as its bare name, "?restore", without an equals
    // sign.
    restore.allNeededMessage.params = CSRestoreObjectRequest().requestParams();
    EXPECT_EQ(restore.buildURL()->url, "http://files.example.com/k?restore");
}

// An IPv4 address needs all four parts, although some system parsers accept fewer. IPv6 is
// accepted with or without the brackets that URLs put around it.
TEST(RequestRecordTests, AddressLiteralsAreRecognised) {
    auto adapter = CSIPv6Adapter::getInstance();
    EXPECT_TRUE(adapter->isIPv4Address("127.0.0.1"));
    EXPECT_FALSE(adapter->isIPv4Address("127.0.0"));
    EXPECT_FALSE(adapter->isIPv4Address("host.example"));
    EXPECT_TRUE(adapter->isIPv6Address("::1"));
    EXPECT_TRUE(adapter->isIPv6Address("[fe80::1]"));
    EXPECT_FALSE(adapter->isIPv6Address("127.0.0.1"));
    EXPECT_FALSE(adapter->isIPv6Address(""));
}

TEST(RequestRecordTests, TheRetryRule) {
    CSURLRequestRetryHandler handler;
    handler.maxRetryCount = 3;
    CSNetworkingRequestDelegate d;
    // The two client errors differ only in their code: 6 may be retried, while 5, a cancelled
    // request, must not be started again.
    const qx::Error transport(CSClientErrorDomain, 6);
    const qx::Error cancelled(CSClientErrorDomain, 5);
    // Both server errors have the status -403, so the decision has to come from the "Code" entry:
    // a skewed clock can be corrected, a denied access cannot.
    const qx::Error skew(CSServerErrorDomain, -403,
                         qx::Dictionary{{"Code", qx::Value("RequestTimeTooSkewed")}});
    const qx::Error denied(CSServerErrorDomain, -403,
                           qx::Dictionary{{"Code", qx::Value("AccessDenied")}});
    EXPECT_EQ(handler.shouldRetry(0, d, nullptr, transport), CSNetworkingRetryTypeShouldRetry);
    // The count is that of retries already made, so with a maximum of 3 the values 0 to 2 still
    // allow another and 3 does not.
    EXPECT_EQ(handler.shouldRetry(3, d, nullptr, transport), CSNetworkingRetryTypeShouldNotRetry);
    EXPECT_EQ(handler.shouldRetry(0, d, nullptr, cancelled), CSNetworkingRetryTypeShouldNotRetry);
    EXPECT_EQ(handler.shouldRetry(0, d, nullptr, skew),
              CSNetworkingRetryTypeShouldCorrectClockSkewAndRetry);
    EXPECT_EQ(handler.shouldRetry(0, d, nullptr, denied), CSNetworkingRetryTypeShouldNotRetry);
    // Once a block receives the data, a retry could hand it the start of the body a second time,
    // so even the transport error is final. This check comes last because d keeps the block.
    d.onRecieveData = [](const qx::Data&) {};
    EXPECT_EQ(handler.shouldRetry(0, d, nullptr, transport), CSNetworkingRetryTypeShouldNotRetry);
    // The wait doubles with each retry: 0.2 seconds times 2 to the power of the count, so count 2
    // gives 0.2 * 4 = 0.8. A retry after a clock correction does not wait, since time does not
    // cure a wrong clock.
    EXPECT_DOUBLE_EQ(handler.timeIntervalForRetry(0, CSNetworkingRetryTypeShouldRetry), 0.2);
    EXPECT_DOUBLE_EQ(handler.timeIntervalForRetry(2, CSNetworkingRetryTypeShouldRetry), 0.8);
    EXPECT_DOUBLE_EQ(
        handler.timeIntervalForRetry(2, CSNetworkingRetryTypeShouldCorrectClockSkewAndRetry), 0);
}

TEST(RequestRecordTests, TheParserKeepsARunningCrcAndForgetsItOnReset) {
    const std::string body = "chunked body of a get";
    CSHttpResponseParser whole(7), pieces(7);
    whole.crc64Verifiable = pieces.crc64Verifiable = true;
    auto head = std::make_shared<qx::HTTPURLResponse>(std::nullopt, 200, qx::HTTPHeaders());
    whole.consumeHttpResponse(head);
    pieces.consumeHttpResponse(head);
    EXPECT_FALSE(whole.consumeBody(qx::dataFromString(body)));
    // The same 21 bytes arrive one at a time. The CRC is carried from chunk to chunk, so the way
    // the network splits a body must not change it.
    for (char c : body)
        EXPECT_FALSE(pieces.consumeBody(qx::Data{static_cast<std::uint8_t>(c)}));
    auto a = std::dynamic_pointer_cast<CSGetObjectResult>(whole.constructResultObject());
    auto b = std::dynamic_pointer_cast<CSGetObjectResult>(pieces.constructResultObject());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->localCRC64ecma, b->localCRC64ecma);
    // Two missing values would also compare as equal, so this makes sure that a CRC was really
    // computed.
    EXPECT_TRUE(a->localCRC64ecma);
    // Without clearing the CRC, the bytes of an abandoned reply would count towards the next one
    // and a good body would fail its check.
    pieces.reset();
    EXPECT_EQ(pieces.crc64ecma(), 0u);
    CSHttpResponseParser empty(7);
    empty.crc64Verifiable = true;
    empty.consumeHttpResponse(head);
    auto none = std::dynamic_pointer_cast<CSGetObjectResult>(empty.constructResultObject());
    // With no body received the CRC stays unset and is not reported as 0, so there is nothing to
    // compare with the store's value.
    EXPECT_FALSE(none->localCRC64ecma);
    // This parser and the next have received no response. The result may be a null pointer, so a
    // caller has to test it before use.
    EXPECT_FALSE(CSHttpResponseParser(26).constructResultObject());
    CSHttpResponseParser blockSink(3);
    blockSink.onRecieveBlock = [](const qx::Data&) {};
    EXPECT_FALSE(blockSink.constructResultObject());
}
