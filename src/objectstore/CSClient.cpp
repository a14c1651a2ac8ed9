/*
 * Builds a client from an endpoint and supplies the steps its operations share. An operation lets
 * prepareMessage fill the delegate's message, then invokeRequest adds the content type,
 * interceptors and configuration flags and passes the delegate to the networking layer. The
 * multipart checks answer a failed task, or nullptr when the request may go on. Settings copied
 * into the networking layer are fixed at creation, while those read from configuration_ during a
 * send follow later changes to that object.
 */
#include "objectstore/CSClient.h"

#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientOperationSupport.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSNetworking.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSSignerInterceptor.h"
#include "objectstore/CSUtil.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"
#include "objectstore/task/CSExecutor.h"
#include "objectstore/task/CSTask.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/net/URL.h"

#include <stdexcept>
#include <sys/stat.h>

using namespace csclientsupport;

namespace {
// What a stat of a file that is not there answers.
qx::Error noSuchFileError(const std::string& path) {
    return qx::Error(qx::kCocoaErrorDomain, 260, qx::Dictionary{{"NSFilePath", qx::Value(path)}});
}
} // namespace

std::recursive_mutex& CSClient::globalLock() {
    // Made once under the language's guard, whichever thread makes the first
    // client.
    static std::recursive_mutex lock;
    return lock;
}

std::shared_ptr<CSClient>
CSClient::initWithEndpoint(const std::string& endpointText,
                           std::shared_ptr<CSCredentialProvider> provider,
                           std::shared_ptr<CSClientConfiguration> configuration) {
    // This makes sure the shared mutex exists; it does not lock it.
    globalLock();
    // The constructor is private, so std::make_shared cannot reach it.
    auto client = std::shared_ptr<CSClient>(new CSClient());
    client->operationQueue_ =
        qx::dispatch::OperationQueue::create("com.cloudstore.client.operations", 3);
    client->executor_ = CSExecutor::executorWithOperationQueue(client->operationQueue_);
    if (!cs_isNotEmpty(std::string_view(endpointText)))
        throw std::invalid_argument("endpoint should not be nil or empty!");
    std::string endpoint = cs_trim(endpointText);
    if (endpoint.find("://") == std::string::npos) endpoint = "https://" + endpoint;
    auto url = qx::URL::parse(endpoint);
    if (!url)
        throw std::invalid_argument(
            "unsupported format of endpoint, please use right endpoint format!");
    const auto adapter = CSIPv6Adapter::getInstance();
    if (qx::asciiLowercase(url->scheme()) == "https" &&
        (adapter->isIPv4Address(url->host()) || adapter->isIPv6Address(url->host())))
        throw std::invalid_argument(
            "unsupported format of endpoint, please use right endpoint format!");
    client->endpoint_ = endpoint;
    client->provider_ = std::move(provider);
    // Noted before the move below, which leaves the parameter null.
    const bool configured = configuration != nullptr;
    client->configuration_ =
        configured ? std::move(configuration) : std::make_shared<CSClientConfiguration>();
    CSNetworkingConfiguration net;
    const auto& c = *client->configuration_;
    // Without a caller's configuration, net keeps the defaults of CSNetworkingConfiguration, not
    // those of the CSClientConfiguration just made.
    if (configured) {
        net.maxRetryCount = c.maxRetryCount;
        net.timeoutIntervalForRequest = c.timeoutIntervalForRequest;
        net.timeoutIntervalForResource = c.timeoutIntervalForResource;
        net.lowSpeedLimit = c.lowSpeedLimit;
        net.lowSpeedTime = c.lowSpeedTime;
        net.enableBackgroundTransmitService = c.enableBackgroundTransmitService;
        net.backgroundSessionIdentifier = c.backgroundSesseionIdentifier;
        net.proxyHost = c.proxyHost;
        net.proxyPort = c.proxyPort;
        net.maxConcurrentRequestCount = c.maxConcurrentRequestCount;
        net.enableFollowRedirects = c.isFollowRedirectsEnable;
    }
    client->networking_ = CSNetworking::initWithConfiguration(net);
    return client;
}

CSClient::~CSClient() {
    // The pointer is still null when initWithEndpoint throws on a bad endpoint and the half-built
    // client is destroyed.
    if (networking_) networking_->invalidate();
}

const qx::Error& CSClient::cancelError() {
    static const qx::Error error =
        CSClientError(CSClientErrorCodeTaskCancelled, "This task has been cancelled!");
    return error;
}

std::shared_ptr<CSTask>
CSClient::invokeRequest(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                        bool requireAuthentication) {
    // A record may be sent again (the picture store reuses one put for a batch): each send
    // signs its own date and counts its own retries.
    d->prepareForSend();
    auto& message = d->allNeededMessage;
    // A type set by the caller is kept, and methods other than POST and PUT get none. For an
    // upload from memory path stays empty, which leaves the object key as the only hint.
    if (isBlank(message.contentType) && (message.httpMethod == std::optional<std::string>("POST") ||
                                         message.httpMethod == std::optional<std::string>("PUT"))) {
        std::optional<std::string> path;
        if (d->uploadingFileURL) path = d->uploadingFileURL->decodedPath();
        message.contentType = CSUtil::detemineMimeTypeForFilePath(path, message.objectKey);
    }
    if (CSUtil::isIncludeCnameExcludeList(configuration_->cnameExcludeList(), endpoint_))
        message.isHostInCnameExcludeList = true;
    d->interceptors.push_back(std::make_shared<CSUASettingInterceptor>(configuration_));
    // Keep the signer last in the list: a signed header changed after signing would no longer
    // match the signature.
    if (requireAuthentication)
        d->interceptors.push_back(std::make_shared<CSSignerInterceptor>(provider_));
    d->isHttpdnsEnable = configuration_->isHttpdnsEnable;
    d->isPathStyleAccessEnable = configuration_->isPathStyleAccessEnable;
    d->isCustomPathPrefixEnable = configuration_->isCustomPathPrefixEnable;
    return networking_->sendRequest(d);
}

void CSClient::enableCRC64WithFlag(std::uint64_t flag, CSNetworkingRequestDelegate& d) const {
    if (flag == CSRequestCRCOpen)
        d.crc64Verifiable = true;
    else if (flag == CSRequestCRCClosed)
        d.crc64Verifiable = false;
    else
        d.crc64Verifiable = configuration_->crc64Verifiable;
}

void CSClient::checkRequestCrc64Setting(CSRequest& request) const {
    // The decision is written into the request, so a record that is sent again keeps its first
    // answer even if the configuration has changed since. Explicit flags are left alone.
    if (request.crcFlag == CSRequestCRCUninitialized)
        request.crcFlag = configuration_->crc64Verifiable ? CSRequestCRCOpen : CSRequestCRCClosed;
}

std::uint64_t CSClient::getSizeWithFilePath(const std::string& path, qx::Error* error) {
    struct stat st {};
    // A result of 0 can mean a failed stat or an empty file; only the error tells them apart.
    if (::stat(path.c_str(), &st) != 0) {
        qx::setError(error, noSuchFileError(path));
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {
// The file test of file-based requests: a usable, non-empty file.
std::shared_ptr<CSTask> checkFile(const std::optional<qx::URL>& fileURL) {
    // The URL is tested before the stat, so a missing path gets the argument error rather than the
    // no-such-file one.
    if (!fileURL || fileURL->decodedPath().empty())
        return CSTask::taskWithError(
            invalidArgument("Please check your request's uploadingFileURL!"));
    struct stat st {};
    const std::string path = fileURL->decodedPath();
    // Every stat failure is reported this way, including one caused by a directory that may not be
    // searched.
    if (::stat(path.c_str(), &st) != 0) return CSTask::taskWithError(noSuchFileError(path));
    if (st.st_size == 0)
        return CSTask::taskWithError(invalidArgument("the length of file should not be 0!"));
    return nullptr;
}
} // namespace

std::shared_ptr<CSTask>
CSClient::checkFileSizeWithRequest(const CSMultipartUploadRequest& request) const {
    return checkFile(request.uploadingFileURL);
}

std::shared_ptr<CSTask>
CSClient::checkNecessaryParamsOfRequest(const CSMultipartUploadRequest& r) const {
    if (isBlank(r.objectKey))
        return CSTask::taskWithError(
            invalidArgument("checkNecessaryParamsOfRequest requires nonnull objectKey!"));
    if (isBlank(r.bucketName))
        return CSTask::taskWithError(
            invalidArgument("checkNecessaryParamsOfRequest requires nonnull bucketName!"));
    // preChecksForRequest has already tested this through checkFile; the test matters when this
    // method is called on its own.
    if (!r.uploadingFileURL || r.uploadingFileURL->decodedPath().empty())
        return CSTask::taskWithError(
            invalidArgument("checkNecessaryParamsOfRequest requires nonnull uploadingFileURL!"));
    return nullptr;
}

std::shared_ptr<CSTask> CSClient::checkPartSizeForRequest(const CSMultipartUploadRequest& r) const {
    const std::uint64_t size =
        r.uploadingFileURL ? getSizeWithFilePath(r.uploadingFileURL->decodedPath(), nullptr) : 0;
    // A small part size is refused only when the file itself exceeds 102400 bytes: 50000-byte
    // parts fail for a 200000-byte file but pass for an 80000-byte one. A part size of 0 fails for
    // any file. If the file is absent or unreadable, size is 0 and only the zero test can fail.
    if (r.partSize == 0 || (size > 102400 && r.partSize < 102400))
        return CSTask::taskWithError(
            invalidArgument("Part size must be greater than equal to 100KB"));
    return nullptr;
}

std::shared_ptr<CSTask> CSClient::preChecksForRequest(const CSMultipartUploadRequest& r) const {
    // The first failure wins, and the file comes first: a request lacking both its file and its
    // object key reports the file. The size check comes last because it relies on a file that can
    // be read.
    if (auto failed = checkFileSizeWithRequest(r)) return failed;
    if (auto failed = checkNecessaryParamsOfRequest(r)) return failed;
    return checkPartSizeForRequest(r);
}

std::shared_ptr<CSTask> CSClient::checkPutObjectFileURL(const CSPutObjectRequest& request) const {
    return checkUploadFile(request.uploadingFileURL);
}

std::shared_ptr<CSTask> CSClient::checkUploadFile(const std::optional<qx::URL>& fileURL) const {
    if (auto failed = checkFile(fileURL)) return failed;
    // Unlike checkFile, success here is a finished task with an empty value, not nullptr. Callers
    // must look at the task's error; testing the pointer would take every upload for a failure.
    return CSTask::taskWithResult(qx::Value());
}

void CSClient::prepareMessage(CSNetworkingRequestDelegate& d, const char* method,
                              const std::optional<std::string>& bucket,
                              const std::optional<std::string>& key, std::int64_t type) const {
    // This has to run before invokeRequest, which reads the method and object key to choose a
    // content type. Calling it again overwrites these fields but leaves the rest of the message as
    // it was.
    auto& m = d.allNeededMessage;
    m.endpoint = endpoint_;
    m.httpMethod = method;
    m.bucketName = bucket;
    m.objectKey = key;
    d.operType = type;
}
