// Errors, part entries, federation tokens, the configuration and the logging switch.
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSPartInfo.h"
#include "objectstore/log/CSDiagLog.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

TEST(CSClientErrorTest, ClientAndServerErrorsCarryDomainCodeAndMessage) {
    qx::Error e = CSClientError(CSClientErrorCodeInvalidArgument, "Bucket name invalid");
    EXPECT_EQ(e.domain, "com.cloudstore.clientError");
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(CSErrorMessage(e), "Bucket name invalid");
    qx::Error s = CSServerError(403, qx::Dictionary{{"Code", "SignatureDoesNotMatch"}});
    EXPECT_EQ(s.domain, "com.cloudstore.serverError");
    // Server errors carry the HTTP status negated, 403 becoming -403, which keeps them apart from
    // the positive client codes such as 3 above.
    EXPECT_EQ(s.code, -403);
    EXPECT_EQ(s.userInfo.get("Code").stringOr(), "SignatureDoesNotMatch");
}

TEST(CSPartInfoTest, DictionaryFormAndDefaults) {
    // The quotation marks are part of the ETag and must survive unchanged into the dictionary.
    auto three = CSPartInfo::partInfoWithPartNum(2, std::string("\"E1\""), 300);
    EXPECT_EQ(three->crc64, 0u);
    qx::Dictionary d = three->entityToDictionary();
    EXPECT_EQ(d.get("partNum").int64Or(-1), 2);
    EXPECT_EQ(d.get("eTag").stringOr(), "\"E1\"");
    EXPECT_EQ(d.get("size").int64Or(-1), 300);
    // A CRC that was not given is still written as a number, 0, whereas a missing ETag leaves its
    // key out altogether.
    ASSERT_TRUE(d.get("crc64").number());
    EXPECT_EQ(d.get("crc64").number()->uint64Value(), 0u);

    // The largest 64-bit value does not fit a signed integer, so it shows that the CRC is stored
    // and printed as unsigned and does not turn into -1.
    auto noTag = CSPartInfo::partInfoWithPartNum(1, std::nullopt, 5, 0xFFFFFFFFFFFFFFFFull);
    qx::Dictionary n = noTag->entityToDictionary();
    EXPECT_FALSE(n.contains("eTag"));
    EXPECT_EQ(n.get("crc64").number()->uint64Value(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_NE(noTag->description().find("partNum: 1,eTag: (null),partSize: 5,crc64: "
                                        "18446744073709551615}"),
              std::string::npos);
    auto copy = noTag->copy();
    // The copy has to be a separate object with equal values, not a second pointer to the same
    // part.
    EXPECT_NE(copy.get(), noTag.get());
    EXPECT_EQ(copy->crc64, noTag->crc64);
}

TEST(CSFederationTokenTest, DescriptionNamesEveryField) {
    CSFederationToken token;
    token.tAccessKey = "AK";
    token.tSecretKey = "SK";
    token.tToken = "TOK";
    token.setExpirationTimeInGMTFormat("2030-01-01T00:00:00Z");
    std::string d = token.description();
    // rfind with position 0 can match only at the start, so this is a prefix test; the text
    // between the prefix and the fields is left unchecked.
    EXPECT_EQ(d.rfind("CSFederationToken<", 0), 0u);
    EXPECT_NE(d.find(">:{AccessKeyId: AK\nAccessKeySecret: SK\nSecurityToken: TOK\n"
                     "Expiration: 2030-01-01T00:00:00Z}"),
              std::string::npos);
}

TEST(CSClientConfigurationTest, Defaults) {
    CSClientConfiguration c;
    EXPECT_EQ(c.maxRetryCount, 3u);
    EXPECT_EQ(c.maxConcurrentRequestCount, 5u);
    EXPECT_FALSE(c.enableBackgroundTransmitService);
    EXPECT_FALSE(c.isHttpdnsEnable);
    EXPECT_EQ(c.backgroundSesseionIdentifier, "com.cloudstore.backgroundsession");
    EXPECT_EQ(c.timeoutIntervalForRequest, 15.0);
    EXPECT_EQ(c.timeoutIntervalForResource, 604800.0);
    EXPECT_FALSE(c.isPathStyleAccessEnable);
    EXPECT_FALSE(c.isCustomPathPrefixEnable);
    EXPECT_TRUE(c.cnameExcludeList().empty());
    EXPECT_FALSE(c.crc64Verifiable);
    EXPECT_TRUE(c.isAllowUACarrySystemInfo);
    EXPECT_TRUE(c.isFollowRedirectsEnable);
    EXPECT_FALSE(c.proxyHost);
    EXPECT_FALSE(c.proxyPort);
    EXPECT_FALSE(c.userAgentMark);
}

TEST(CSClientConfigurationTest, CnameExcludeListIsNormalised) {
    CSClientConfiguration c;
    c.setCnameExcludeList({"HTTPS://Img.Example.COM", "cdn.example.com:8080/x", "a://b://c", ""});
    std::vector<std::string> want{"img.example.com", "cdn.example.com:8080/x", "b://c", ""};
    EXPECT_EQ(c.cnameExcludeList(), want);
}

TEST(CSClientConfigurationTest, ProxyNeedsHostAndPort) {
    CSClientConfiguration c;
    c.proxyHost = "127.0.0.1";
    // A host alone does not make a proxy; both optionals must be set.
    EXPECT_FALSE(c.hasProxy());
    c.proxyPort = 3128;
    EXPECT_TRUE(c.hasProxy());
}

TEST(CSLogTest, StatementsAreSkippedWhileTheSwitchIsOff) {
    std::vector<std::string> lines;
    auto previous = qx::Log::setSink([&](const std::string& line) { lines.push_back(line); });
    int evaluated = 0;
    // Counts how often the message text is built, which shows whether a log statement evaluates
    // its argument at all and not merely whether a line comes out.
    auto text = [&] {
        ++evaluated;
        return std::string("hello");
    };
    ASSERT_FALSE(CSLog::isLogEnable());
    CSLogError(text());
    CSLogDebug(text());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(lines.empty());

    CSLog::enableLog(); // the test machine has more than 5 MiB free
    ASSERT_TRUE(CSLog::isLogEnable());
    CSLogError(text());
    // The message itself begins with an error prefix, to show that the level comes from the macro
    // used and that the text is passed on as it is: the line reads "[Debug]: [Error]: hello".
    CSLogDebug("[Error]: " + text());
    CSLog::disableLog();
    CSLogWarn(text());
    CSDiagLog::flushLog(); // the debug line is delivered asynchronously
    // Put back only after the flush, otherwise the delayed debug line could go to the previous
    // sink and be missing from lines.
    qx::Log::setSink(previous);
    EXPECT_EQ(evaluated, 2); // the warning after disableLog is not built
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Error]: hello");
    EXPECT_EQ(lines[1], "[Debug]: [Error]: hello");
}
