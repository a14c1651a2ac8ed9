// Signing with every credential provider, signing failures, presigned and public URLs.
#include "StoreFixture.h"

#include "objectstore/log/CSDiagLog.h"

#include "objectstore/CSAllRequestNeededMessage.h"
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSSignerInterceptor.h"
#include "platform/foundation/Log.h"

#include <curl/curl.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

using namespace cstest;

namespace {
class SigningTests : public StoreFixture {
protected:
    // Puts the object straight into the store on each call, so a failing HEAD points to the
    // credentials and not to a missing object. The task is handed out on failure too, for checks
    // on its error.
    bool headOk(const std::shared_ptr<CSClient>& client, CSTaskPtr* out = nullptr) {
        store->putObject(kBucket, "signed.txt", "x");
        auto request = std::make_shared<CSHeadObjectRequest>();
        request->bucketName = kBucket;
        request->objectKey = "signed.txt";
        auto task = run(client->headObject(request));
        if (out) *out = task;
        return !task->error();
    }
};

// A GET with plain libcurl: the status, or 0 when the transfer failed.
long curlGet(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl takes any return value other than the full byte count as a write error, so the
    // discarded body is reported as consumed. The plus turns the lambda into a plain function
    // pointer, which a variadic call needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    // An answer such as 403 is still a completed transfer for libcurl and returns 403, so 0 is
    // left for transfers that failed.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}
} // namespace

TEST(SignerTests, TheStringToSignFollowsTheMessage) {
    // The cases pin the rules for the tail. Signed parameters are sorted and others dropped:
    // "other" vanishes and partNumber comes before uploadId. A parameter with an empty value
    // appears as its bare name. The x-cs- headers are sorted, one per line, and the one spelled
    // with capitals is left out. Without a bucket and key the resource is "/".
    struct Case {
        std::optional<std::string> bucket, key;
        std::optional<qx::Dictionary> params;
        qx::Dictionary headers;
        std::string expectedTail;
    } cases[] = {
        {"bk", "a/b.txt", std::nullopt, {}, "/bk/a/b.txt"},
        {"bk",
         "key",
         qx::Dictionary{{"uploadId", qx::Value("X")},
                        {"partNumber", qx::Value("2")},
                        {"other", qx::Value("1")}},
         {},
         "/bk/key?partNumber=2&uploadId=X"},
        {"bk", "key", qx::Dictionary{{"acl", qx::Value("")}}, {}, "/bk/key?acl"},
        {std::nullopt, std::nullopt, std::nullopt, {}, "/"},
        {"bk", "k", std::nullopt,
         qx::Dictionary{{"x-cs-meta-b", qx::Value("2")},
                        {"x-cs-meta-a", qx::Value("1")},
                        {"X-Cs-Meta-C", qx::Value("3")}},
         "x-cs-meta-a:1\nx-cs-meta-b:2\n/bk/k"},
    };
    for (const auto& c : cases) {
        CSAllRequestNeededMessage message;
        message.httpMethod = "GET";
        message.date = "Wed, 01 Jan 2020 00:00:00 GMT";
        message.bucketName = c.bucket;
        message.objectKey = c.key;
        message.params = c.params;
        message.setHeaderParams(c.headers);
        EXPECT_EQ(CSSignerInterceptor::stringToSign(message),
                  "GET\n\n\nWed, 01 Jan 2020 00:00:00 GMT\n" + c.expectedTail);
    }
}

TEST(SignerTests, PlainKeysAreTrimmedAndBlankKeysFail) {
    CSPlainTextAKSKPairCredentialProvider trimmed(" \n id \t", "\nsecret ");
    EXPECT_EQ(trimmed.accessKey, "id");
    EXPECT_EQ(trimmed.secretKey, "secret");
    auto signature = trimmed.sign("text", nullptr);
    ASSERT_TRUE(signature);
    // Searching backwards from position 0 tests the prefix only. It holds the trimmed id, followed
    // by the signature.
    EXPECT_EQ(signature->rfind("CS id:", 0), 0u);

    // Three spaces are trimmed to nothing, so signing returns no value and fills the error instead
    // of throwing.
    CSPlainTextAKSKPairCredentialProvider blank("   ", "secret");
    qx::Error error;
    EXPECT_FALSE(blank.sign("text", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.userInfo.get("ErrorMessage").stringOr(),
              "accessKey or secretKey can't be null");
}

TEST_F(SigningTests, PlainStsFederationAndCustomSignersAreAccepted) {
    EXPECT_TRUE(headOk(makeClient()));

    auto temporary = store->issueTemporaryCredentials(std::chrono::seconds(3600));
    auto sts = std::make_shared<CSStsTokenCredentialProvider>(
        temporary.accessKeyId, temporary.accessKeySecret, temporary.securityToken);
    CSTaskPtr stsTask;
    EXPECT_TRUE(headOk(makeClient(nullptr, sts), &stsTask));
    // The HEAD is the last request recorded, and its token header must hold the temporary
    // credentials' token.
    EXPECT_EQ(store->recordedRequests().back().header("x-cs-security-token"),
              temporary.securityToken);

    // The callback returns the whole signature text, prefix included, which it gets here from the
    // plain provider.
    auto custom = std::make_shared<CSCustomSignerCredentialProvider>(
        [](const std::string& content, qx::Error*) -> std::optional<std::string> {
            CSPlainTextAKSKPairCredentialProvider plain(kAccessKey, kSecret);
            return plain.sign(content, nullptr);
        });
    EXPECT_TRUE(headOk(makeClient(nullptr, custom)));
}

// The provider fetches a token for the first request, keeps it in cachedToken and asks again only
// when less than 300 s remain. The fetch counter shows which requests led to a fetch.
TEST_F(SigningTests, FederationTokensComeFromAnAuthorisationServerAndAreRenewedNearExpiry) {
    httplib::Server auth;
    int fetches = 0;
    std::chrono::seconds lifetime(3600);
    std::string secret;
    auth.Get("/token", [&](const httplib::Request&, httplib::Response& res) {
        ++fetches;
        auto credentials = store->issueTemporaryCredentials(lifetime);
        secret = credentials.accessKeySecret;
        const auto expiry = std::chrono::system_clock::to_time_t(credentials.expiration);
        char text[32];
        // The Z marks UTC, so the time is broken down with gmtime and not with local time.
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&expiry));
        res.set_content("{\"StatusCode\":200,\"AccessKeyId\":\"" + credentials.accessKeyId +
                            "\",\"AccessKeySecret\":\"" + credentials.accessKeySecret +
                            "\",\"SecurityToken\":\"" + credentials.securityToken +
                            "\",\"Expiration\":\"" + text + "\"}",
                        "application/json");
    });
    // The port is chosen at binding, before the thread starts, because the provider's URL needs
    // it.
    const int port = auth.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { auth.listen_after_bind(); });
    auto provider = CSAuthCredentialProvider::initWithAuthServerUrl(
        "http://127.0.0.1:" + std::to_string(port) + "/token");
    auto client = makeClient(nullptr, provider);
    // With the client's log on, the fetched secret key is never written to it.
    std::vector<std::string> logged;
    CSLog::enableLog();
    const auto previousSink =
        qx::Log::setSink([&](const std::string& line) { logged.push_back(line); });
    EXPECT_TRUE(headOk(client));
    // The flush has to come before the old sink returns, or queued lines would miss the list that
    // is searched for the secret.
    CSDiagLog::flushLog(); // lines below error level are delivered asynchronously
    qx::Log::setSink(previousSink);
    CSLog::disableLog();
    ASSERT_FALSE(secret.empty());
    // With an empty list the loop below would pass without checking a line.
    EXPECT_FALSE(logged.empty());
    for (const std::string& line : logged)
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_TRUE(headOk(client));
    EXPECT_EQ(fetches, 1) << "a token an hour from expiry is kept";
    // Within 300 s of expiry the token is fetched again before signing.
    provider->cachedToken->setExpirationTimeInGMTFormat("");
    // The field holds milliseconds. 299 s lies inside the 300 s limit, so the next signing fetches
    // a new token and the counter goes from 1 to 2.
    provider->cachedToken->expirationTimeInMilliSecond =
        static_cast<std::int64_t>(qx::Date::now().timeIntervalSince1970() + 299) * 1000;
    EXPECT_TRUE(headOk(client));
    EXPECT_EQ(fetches, 2);
    // The fetch has replaced the token, so the time is set on the new one. Dropping the fraction
    // leaves between 300 and 301 s, outside the limit, and the counter stays at 2.
    provider->cachedToken->expirationTimeInMilliSecond =
        static_cast<std::int64_t>(qx::Date::now().timeIntervalSince1970() + 301) * 1000;
    EXPECT_TRUE(headOk(client));
    EXPECT_EQ(fetches, 2);
    // The serving thread returns from listening only after the stop, and it must be joined before
    // the server and the thread object are destroyed.
    auth.stop();
    serving.join();

    // Nothing listens on this port any more, and a new provider has no cached token to fall back
    // on, so signing fails.
    auto unreachable = CSAuthCredentialProvider::initWithAuthServerUrl(
        "http://127.0.0.1:" + std::to_string(port) + "/token");
    CSTaskPtr failed;
    EXPECT_FALSE(headOk(makeClient(nullptr, unreachable), &failed));
    EXPECT_EQ(failed->error()->code, 1);
    EXPECT_EQ(errorMessageOf(failed), "Can't get a federation token");
}

TEST_F(SigningTests, AWrongSecretIsRefusedAndNotRetriedBlankKeysSendNothing) {
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 3;
    auto wrong = std::make_shared<CSPlainTextAKSKPairCredentialProvider>(kAccessKey, "wrong");
    CSTaskPtr task;
    EXPECT_FALSE(headOk(makeClient(configuration, wrong), &task));
    EXPECT_EQ(task->error()->domain, CSServerErrorDomain);
    EXPECT_EQ(task->error()->code, -403);
    store->clearRecordedRequests();
    // An answer to HEAD has no body and so no error document; the error code can be read only from
    // a GET.
    auto get = std::make_shared<CSGetObjectRequest>();
    get->bucketName = kBucket;
    get->objectKey = "signed.txt";
    auto getTask = run(makeClient(configuration, wrong)->getObject(get));
    ASSERT_TRUE(getTask->error());
    EXPECT_EQ(getTask->error()->userInfo.get("Code").stringOr(), "SignatureDoesNotMatch");
    // One request despite three allowed retries: a 403 for a wrong signature is final, unlike one
    // for clock skew.
    EXPECT_EQ(store->requestCount(), 1u);

    store->clearRecordedRequests();
    auto blank = std::make_shared<CSPlainTextAKSKPairCredentialProvider>("", "");
    auto blankTask = run(makeClient(configuration, blank)->getObject(get));
    ASSERT_TRUE(blankTask->error());
    EXPECT_EQ(blankTask->error()->code, 1);
    // Signing fails on the client's side, before anything is sent.
    EXPECT_EQ(store->requestCount(), 0u);
}

TEST_F(SigningTests, PresignedUrlsWorkWithPlainCurlUntilTheyExpire) {
    store->putObject(kBucket, "shared file.txt", "shared");
    auto client = makeClient();
    // The space in the key makes the URL depend on correct percent encoding, in the path and in
    // the signature.
    auto valid = run(client->presignConstrainURLWithBucketName(kBucket, "shared file.txt", 1800));
    const std::string url = valid->result().stringOr();
    EXPECT_EQ(url.rfind(store->virtualHostEndpoint().substr(0, 7) + kBucket + ".", 0), 0u) << url;
    EXPECT_EQ(curlGet(url), 200) << url;
    // A negative lifetime gives a URL that expired ten seconds ago, so the test need not wait.
    // Presigning itself does not refuse it.
    auto expired = run(client->presignConstrainURLWithBucketName(kBucket, "shared file.txt", -10));
    EXPECT_EQ(curlGet(expired->result().stringOr()), 403);

    auto sts = store->issueTemporaryCredentials(std::chrono::seconds(3600));
    auto stsClient =
        makeClient(nullptr, std::make_shared<CSStsTokenCredentialProvider>(
                                sts.accessKeyId, sts.accessKeySecret, sts.securityToken));
    auto stsUrl = run(stsClient->presignConstrainURLWithBucketName(kBucket, "shared file.txt", 60))
                      ->result()
                      .stringOr();
    // Plain curl sends no token header, so the token has to travel in the query.
    EXPECT_NE(stsUrl.find("security-token="), std::string::npos);
    EXPECT_EQ(curlGet(stsUrl), 200) << stsUrl;

    // With a path-style endpoint the bucket moves from the host name into the path, and the space
    // in the key appears there as %20.
    auto literal = makeClient(nullptr, nullptr, store->pathStyleEndpoint());
    auto pathUrl = run(literal->presignConstrainURLWithBucketName(kBucket, "shared file.txt", 60))
                       ->result()
                       .stringOr();
    EXPECT_NE(pathUrl.find(std::string("/") + kBucket + "/shared%20file.txt?"), std::string::npos);
    EXPECT_EQ(curlGet(pathUrl), 200) << pathUrl;
}

TEST_F(SigningTests, PublicUrlsReadAPublicBucket) {
    store->putObject(kBucket, "open.txt", "open");
    auto client = makeClient();
    const std::string url =
        run(client->presignPublicURLWithBucketName(kBucket, "open.txt"))->result().stringOr();
    // Without a query the URL carries no signature, so access depends on the bucket alone: the
    // same URL gives 403 while it is private and 200 once it is public-read.
    EXPECT_EQ(url.find('?'), std::string::npos);
    EXPECT_EQ(curlGet(url), 403);
    store->setBucketAcl(kBucket, "public-read");
    EXPECT_EQ(curlGet(url), 200);
}

TEST_F(SigningTests, ExistenceIsFalseWithoutErrorFor404AndWithTheErrorOtherwise) {
    store->putObject(kBucket, "here", "x");
    auto client = makeClient();
    qx::Error error;
    EXPECT_TRUE(client->doesObjectExistInBucket(kBucket, "here", &error));
    EXPECT_FALSE(client->doesObjectExistInBucket(kBucket, "missing", &error));
    // A missing object leaves the error untouched. False alone therefore does not tell absence
    // from failure; the caller has to look at the error as well.
    EXPECT_TRUE(error.domain.empty());
    auto wrong = makeClient(
        nullptr, std::make_shared<CSPlainTextAKSKPairCredentialProvider>(kAccessKey, "no"));
    EXPECT_FALSE(wrong->doesObjectExistInBucket(kBucket, "here", &error));
    EXPECT_EQ(error.domain, CSServerErrorDomain);
    EXPECT_EQ(error.code, -403);
}
