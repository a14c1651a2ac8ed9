/*
 * Stores, finds and signs pictures in one bucket through a single CSClient, which the constructor
 * builds from the settings. Uploading walks the keys on the calling thread: a HEAD decides whether
 * a PUT is needed, and each request is waited for before the next. Downloading runs on a global
 * queue and reports through a block and a task, so its caller need not wait. The pointer
 * putRequest_ changes with each upload call and is guarded by putRequestLock_.
 */
#include "cloudstore/QXCloudTools.h"

#include "model/QXFileManager.h"
#include "objectstore/CSClient.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"
#include "objectstore/task/CSTaskCompletionSource.h"

#include "platform/dispatch/Queue.h"
#include "platform/image/Image.h"
#include "platform/net/URL.h"

namespace {
constexpr std::int64_t kPresignedLifetime = 1800;
}

QXCloudTools& QXCloudTools::cloudTools() {
    // A function-local static is made once, whichever threads ask first.
    static QXCloudTools shared(QXCloudSettings::fromEnvironment());
    return shared;
}

QXCloudTools::QXCloudTools(QXCloudSettings settings) : settings_(std::move(settings)) {
    initConfig();
}

QXCloudTools::~QXCloudTools() = default;

void QXCloudTools::initConfig() {
    // Needs settings_ to be filled, which the constructor's initializer list does before calling
    // here.
    auto provider = std::make_shared<CSPlainTextAKSKPairCredentialProvider>(
        settings_.accessKeyId, settings_.accessKeySecret);
    client_ = CSClient::initWithEndpoint(settings_.endpoint, provider);
}

std::shared_ptr<CSPutObjectRequest> QXCloudTools::putRequest() const {
    std::lock_guard guard(putRequestLock_);
    return putRequest_;
}

bool QXCloudTools::determineTheFileExistsObjectKey(const std::string& key) {
    qx::Error error;
    bool exists = client_->doesObjectExistInBucket(settings_.bucket, key, &error);
    // A failed HEAD reads as absent, so uploadImagePathArray then tries the PUT instead of
    // skipping the picture.
    return exists && error.domain.empty();
}

// Refills the given request for one key and waits for the PUT. One request can serve key after key
// because the wait ends before the next key overwrites its fields.
bool QXCloudTools::uploadOne(const std::shared_ptr<CSPutObjectRequest>& request,
                             const std::string& key) {
    // A refused key has no local file ("" here); the put then fails in the client's file check.
    const std::string path = QXFileManager::fileManager()->searchObjectPathToObjectKey(key);
    request->uploadingFileURL = qx::URL::fileURL(path);
    request->objectKey = key;
    // Taken from the same path as the upload, since the checksum has to match the bytes sent.
    request->contentMd5 = CSUtil::base64Md5ForFilePath(path);
    request->uploadProgress = [](std::int64_t, std::int64_t, std::int64_t) {};
    auto task = client_->putObject(request);
    task->waitUntilFinished();
    return task->isSuccessful() && task->isCompleted();
}

void QXCloudTools::uploadImagePathArray(const std::vector<std::string>& keys, const ProgressBlock&,
                                        const CompleteBlock& completeBlock) {
    // Each call fills a request of its own, so concurrent calls never share one.
    auto request = std::make_shared<CSPutObjectRequest>();
    request->bucketName = settings_.bucket;
    {
        std::lock_guard guard(putRequestLock_);
        putRequest_ = request;
    }
    bool allStored = true;
    // A failure does not stop the loop. With keys a (already stored), b (PUT fails) and c (PUT
    // succeeds), c is still uploaded and the answer is false.
    for (const auto& key : keys) {
        if (determineTheFileExistsObjectKey(key)) continue;
        if (!uploadOne(request, key)) allStored = false;
    }
    if (completeBlock) completeBlock(allStored);
}

std::shared_ptr<CSTask> QXCloudTools::downImageWithImageKey(const std::string& key,
                                                            DownloadBlock completeBlock) {
    auto handled = std::make_shared<CSTaskCompletionSource>();
    auto client = client_;
    auto bucket = settings_.bucket;
    // Captures the client pointer and the bucket name, not this, so the download can outlast the
    // QXCloudTools that started it.
    qx::dispatch::Queue::global()->async([client, bucket, key, completeBlock, handled] {
        auto request = std::make_shared<CSGetObjectRequest>();
        request->bucketName = bucket;
        request->objectKey = key;
        request->downloadProgress = [](std::int64_t, std::int64_t, std::int64_t) {};
        client->getObject(request)->continueWithBlock(
            [completeBlock, handled](const CSTaskPtr& task) -> qx::Value {
                auto result = task->result().objectAs<CSGetObjectResult>();
                if (!task->error() && task->isSuccessful() && result && completeBlock) {
                    qx::Data data = result->downloadedData.value_or(qx::Data());
                    completeBlock(qx::Image::decode(data), data);
                }
                // Reached on failure too, with the same empty result: the task tells that handling
                // is over, not whether it worked.
                handled->trySetResult({});
                return {};
            });
    });
    return handled->task();
}

std::optional<std::string> QXCloudTools::presignPublicURL(const std::string& key) {
    auto task =
        client_->presignConstrainURLWithBucketName(settings_.bucket, key, kPresignedLifetime);
    task->waitUntilFinished();
    if (!task->isSuccessful()) return std::nullopt;
    const qx::Value result = task->result();
    const auto* url = result.string();
    return url ? std::optional<std::string>(*url) : std::nullopt;
}
