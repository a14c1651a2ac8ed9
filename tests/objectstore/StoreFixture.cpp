/*
 * Gives each test a running local store, clients for it and a way to wait for their tasks. SetUp
 * sets process-wide clock skew and domain suffixes, then starts the server and creates the bucket
 * that putRequest and getRequest name. makeClient needs that running store for its default
 * endpoint. Tests pass a client's task to run, which blocks until it ends or the wait times out.
 */
#include "StoreFixture.h"

#include "objectstore/CSDate.h"
#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"

#include <chrono>

namespace cstest {

bool waitForTask(const CSTaskPtr& task, int seconds) {
    // The continuation shares ownership of the semaphore, so a task that ends after the timeout
    // still signals a live object.
    auto done = std::make_shared<qx::dispatch::Semaphore>(0);
    task->continueWithBlock([done](const CSTaskPtr&) {
        done->signal();
        return qx::Value();
    });
    return done->wait(std::chrono::seconds(seconds));
}

std::string errorMessageOf(const CSTaskPtr& task) {
    auto error = task->error();
    return error ? CSErrorMessage(*error) : std::string();
}

std::shared_ptr<CSPutObjectRequest> putRequest(const std::string& key, const std::string& body) {
    auto request = std::make_shared<CSPutObjectRequest>();
    request->bucketName = kBucket;
    request->objectKey = key;
    request->uploadingData = qx::dataFromString(body);
    return request;
}

std::shared_ptr<CSGetObjectRequest> getRequest(const std::string& key) {
    auto request = std::make_shared<CSGetObjectRequest>();
    request->bucketName = kBucket;
    request->objectKey = key;
    return request;
}

void StoreFixture::SetUp() {
    CSDate::cs_setClockSkew(0);
    CSUtil::setDomainSuffixes(".cs.localhost", ".cs-internal.localhost");
    qx::server::ObjectStoreOptions options;
    options.dataDir = home.file("store");
    store = std::make_unique<qx::server::ObjectStoreServer>(options);
    std::string error;
    ASSERT_TRUE(store->start(&error)) << error;
    ASSERT_TRUE(store->createBucket(kBucket));
    store->addCredentials(kAccessKey, kSecret);
}

void StoreFixture::TearDown() {
    // TearDown also runs after a failed SetUp, possibly before the store was made.
    if (store) store->stop();
    CSDate::cs_setClockSkew(0);
}

std::shared_ptr<CSCredentialProvider> StoreFixture::plainProvider() const {
    return std::make_shared<CSPlainTextAKSKPairCredentialProvider>(kAccessKey, kSecret);
}

std::shared_ptr<CSClient>
StoreFixture::makeClient(std::shared_ptr<CSClientConfiguration> configuration,
                         std::shared_ptr<CSCredentialProvider> provider, std::string endpoint) {
    // Retries are off only in the default configuration; a caller's own is used as passed.
    if (!configuration) {
        configuration = std::make_shared<CSClientConfiguration>();
        configuration->maxRetryCount = 0;
    }
    return CSClient::initWithEndpoint(endpoint.empty() ? store->virtualHostEndpoint() : endpoint,
                                      provider ? provider : plainProvider(), configuration);
}

// A timeout is a non-fatal failure, so the task handed back may still be pending.
CSTaskPtr StoreFixture::run(const CSTaskPtr& task) {
    EXPECT_TRUE(waitForTask(task)) << "the task never ended";
    return task;
}

} // namespace cstest
