// Client construction, dispatch (interceptors, MIME type, CNAME marking) and the CRC flag.
#include "StoreFixture.h"

#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSSignerInterceptor.h"

#include <stdexcept>

using namespace cstest;

namespace {
// Turns both results of construction into one string, "accepted" plus the normalised endpoint or
// the exception's message, so the table below can state either outcome in a single column.
std::string refusal(const std::string& endpoint) {
    try {
        auto client = CSClient::initWithEndpoint(
            endpoint, std::make_shared<CSPlainTextAKSKPairCredentialProvider>("a", "b"));
        return "accepted " + client->endpoint();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}
} // namespace

TEST(ClientSetupTests, EndpointsAreNormalisedOrRefused) {
    const std::string unsupported =
        "unsupported format of endpoint, please use right endpoint format!";
    struct Case {
        std::string endpoint, expected;
    } cases[] = {
        {"oss.example.com", "accepted https://oss.example.com"},
        {"  http://oss.example.com ", "accepted http://oss.example.com"},
        {"http://127.0.0.1:8080", "accepted http://127.0.0.1:8080"},
        {"http://[::1]:8080", "accepted http://[::1]:8080"},
        {"https://127.0.0.1", unsupported},
        {"https://[::1]:443", unsupported},
        {"127.0.0.1", unsupported},
        {"", "endpoint should not be nil or empty!"},
        {"   ", "endpoint should not be nil or empty!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.endpoint), c.expected) << c.endpoint;
}

class ClientDispatchTests : public StoreFixture {};

TEST_F(ClientDispatchTests, UserAgentStandsBeforeTheSignerAndOnlyWithAuthentication) {
    auto client = makeClient();
    auto request = std::make_shared<CSGetBucketRequest>();
    request->bucketName = kBucket;
    run(client->getBucket(request));
    const auto& interceptors = request->requestDelegate()->interceptors;
    // The order matters as well as the number: interceptors run on the request before it is sent,
    // and the user agent one is expected ahead of the signer.
    ASSERT_EQ(interceptors.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CSUASettingInterceptor>(interceptors[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSSignerInterceptor>(interceptors[1]));

    // Lets the unsigned listing below succeed; it is judged by the request that was recorded and
    // by the missing error.
    store->setBucketAcl(kBucket, "public-read");
    auto anonymous = std::make_shared<CSGetBucketRequest>();
    anonymous->bucketName = kBucket;
    anonymous->isAuthenticationRequired = false;
    auto task = run(client->getBucket(anonymous));
    EXPECT_FALSE(task->error());
    // One interceptor is left without authentication; the recorded request then has no
    // Authorization header but still names its user agent.
    ASSERT_EQ(anonymous->requestDelegate()->interceptors.size(), 1u);
    const auto last = store->recordedRequests().back();
    EXPECT_FALSE(last.header("Authorization"));
    EXPECT_EQ(last.header("User-Agent").value_or("").rfind("cloudstore-sdk-mac/2.10.15(/OSX/", 0),
              0u);
}

TEST_F(ClientDispatchTests, ContentTypeIsChosenAtDispatchForPutAndPostOnly) {
    auto client = makeClient();
    ASSERT_FALSE(run(client->putObject(putRequest("a.png", "png")))->error());
    // The type follows from the extension of the key, as the request sets none itself; a key
    // without an extension falls back to application/octet-stream below.
    EXPECT_EQ(store->recordedRequests().back().header("Content-Type"), "image/png");

    ASSERT_FALSE(run(client->getObject(getRequest("a.png")))->error());
    EXPECT_FALSE(store->recordedRequests().back().header("Content-Type"));

    ASSERT_FALSE(run(client->putObject(putRequest("noextension", "x")))->error());
    EXPECT_EQ(store->recordedRequests().back().header("Content-Type"), "application/octet-stream");
}

TEST_F(ClientDispatchTests, AnEndpointEndingWithAnExcludedEntryMarksEveryMessage) {
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 0;
    // The store serves the bucket under a domain of its own, and that endpoint is both used by the
    // client and put on its exclude list.
    const std::string endpoint = store->bindDomain(kBucket);
    // The 3 skips "://", leaving host and port.
    const std::string hostAndPort = endpoint.substr(endpoint.find("://") + 3);
    // The uppercase scheme is stripped when the list is set, so the entry equals the end of the
    // endpoint. The first entry matches nothing and shows that the whole list is searched.
    configuration->setCnameExcludeList({"nomatch.example", "HTTP://" + hostAndPort});
    configuration->isPathStyleAccessEnable = true;
    auto client = makeClient(configuration, nullptr, endpoint);
    auto request = std::make_shared<CSHeadObjectRequest>();
    request->bucketName = kBucket;
    request->objectKey = "missing";
    // The object does not exist and the result is not looked at; only the delegate's mark and the
    // path that was sent matter.
    run(client->headObject(request));
    EXPECT_TRUE(request->requestDelegate()->allNeededMessage.isHostInCnameExcludeList);
    // Path style on an excluded host: the bucket is the first path segment.
    EXPECT_EQ(store->recordedRequests().back().path, std::string("/") + kBucket + "/missing");
}

TEST(ClientCrcSettingTests, TheRequestFlagOverridesTheConfigurationsCrcSetting) {
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->crc64Verifiable = true;
    // No request is sent in this test; the client only settles flags, so nothing has to listen at
    // this address.
    auto client = CSClient::initWithEndpoint(
        "http://127.0.0.1:9", std::make_shared<CSPlainTextAKSKPairCredentialProvider>("a", "b"),
        configuration);
    struct Case {
        std::uint64_t flag;
        bool verifies;
        std::uint64_t settled;
    } cases[] = {{0, true, 1}, {1, true, 1}, {2, false, 2}};
    for (const auto& c : cases) {
        auto get = std::make_shared<CSGetObjectRequest>();
        get->crcFlag = c.flag;
        // Must run before enableCRC64WithFlag, which is handed the settled flag, so the 0 of an
        // undecided request has been replaced by then.
        client->checkRequestCrc64Setting(*get);
        EXPECT_EQ(get->crcFlag, c.settled);
        client->enableCRC64WithFlag(get->crcFlag, *get->requestDelegate());
        EXPECT_EQ(get->requestDelegate()->crc64Verifiable, c.verifies) << c.flag;
    }
    // The client was built with this same object and has to notice the change, so the setting is
    // read when a request is checked, not when the client is made. An undecided flag now settles
    // to 2.
    configuration->crc64Verifiable = false;
    auto unset = std::make_shared<CSGetObjectRequest>();
    client->checkRequestCrc64Setting(*unset);
    EXPECT_EQ(unset->crcFlag, 2u);
}

TEST(ClientPreCheckTests, FileBasedRequestsAreCheckedBeforeAnythingIsSent) {
    qx::test::TempHome home;
    auto client = CSClient::initWithEndpoint(
        "http://127.0.0.1:9", std::make_shared<CSPlainTextAKSKPairCredentialProvider>("a", "b"));
    // Writes a file of exactly the given size and returns its URL. Opening with "wb" truncates, so
    // the two cases that share the name f102401 each start afresh.
    auto writeFile = [&](const std::string& name, std::size_t size) {
        FILE* f = std::fopen(home.file(name).c_str(), "wb");
        std::string bytes(size, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return qx::URL::fileURL(home.file(name));
    };
    struct Case {
        std::size_t fileSize;
        std::uint64_t partSize;
        std::string message;
    } cases[] = {
        {102400, 1, ""},
        {102401, 102399, "Part size must be greater than equal to 100KB"},
        {102401, 102400, ""},
        {10, 0, "Part size must be greater than equal to 100KB"},
        {0, 262144, "the length of file should not be 0!"},
    };
    for (const auto& c : cases) {
        CSMultipartUploadRequest request;
        request.bucketName = "bk";
        request.objectKey = "k";
        request.uploadingFileURL = writeFile("f" + std::to_string(c.fileSize), c.fileSize);
        request.partSize = c.partSize;
        auto failed = client->preChecksForRequest(request);
        // An empty message stands for a request that passes, in which case no task is returned.
        if (c.message.empty()) {
            EXPECT_FALSE(failed) << c.fileSize << "/" << c.partSize;
        } else {
            // Stops here if no task came back, as the next line reads the error out of it.
            ASSERT_TRUE(failed);
            EXPECT_EQ(errorMessageOf(failed), c.message);
        }
    }
    CSMultipartUploadRequest noKey;
    noKey.bucketName = "bk";
    noKey.uploadingFileURL = writeFile("g", 5);
    EXPECT_EQ(errorMessageOf(client->preChecksForRequest(noKey)),
              "checkNecessaryParamsOfRequest requires nonnull objectKey!");
    // Bucket and key are missing too, yet the message is about the file, so the file is checked
    // before the names.
    CSMultipartUploadRequest noFile;
    EXPECT_EQ(errorMessageOf(client->preChecksForRequest(noFile)),
              "Please check your request's uploadingFileURL!");
}

TEST(ClientPreCheckTests, TheCancelErrorIsSharedAndCarriesItsMessage) {
    const auto& error = CSClient::cancelError();
    // Comparing addresses shows that each call returns the same object, so callers may hold the
    // reference but share it with everyone else.
    EXPECT_EQ(&error, &CSClient::cancelError());
    EXPECT_EQ(error.domain, CSClientErrorDomain);
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.userInfo.get("ErrorMessage").stringOr(), "This task has been cancelled!");
}
