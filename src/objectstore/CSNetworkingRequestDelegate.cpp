/*
 * Checks one request's settings, turns them into a URL and headers, and holds the state that
 * changes while the request is sent, retried or cancelled. buildInternalHttpRequest runs
 * validationError first, then buildURL, and stores the finished request in internalRequest.
 * prepareForSend readies the record for a new send, while reset clears it between attempts. The
 * session task and the pending retry share one mutex, so that a cancel and a retry timer on
 * different threads can't both act on the same waiting retry.
 */
#include "objectstore/CSNetworkingRequestDelegate.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSURLRequestRetryHandler.h"
#include "objectstore/CSUtil.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"
#include "objectstore/task/CSTask.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/net/URLSessionTask.h"

#include <filesystem>
#include <utility>

namespace {
qx::Error invalidArgument(std::string message) {
    return CSClientError(CSClientErrorCodeInvalidArgument, std::move(message));
}

// ":<port>" for a port that is not the scheme's default, else nothing.
std::string portSuffix(const std::string& scheme, std::optional<int> port) {
    // "https" with 443 gives nothing, "https" with 8443 gives ":8443"; a missing port gives
    // nothing either.
    if (!port) return {};
    const std::string lower = qx::asciiLowercase(scheme);
    if ((lower == "http" && *port == 80) || (lower == "https" && *port == 443)) return {};
    return ":" + std::to_string(*port);
}
} // namespace

CSNetworkingRequestDelegate::CSNetworkingRequestDelegate()
    : retryHandler(CSURLRequestRetryHandler::defaultRetryHandler()) {}

CSNetworkingRequestDelegate::~CSNetworkingRequestDelegate() = default;

// Hands out a shared pointer copied under the lock, so the caller can use the task after the lock
// is released, even if another task is set meanwhile.
std::shared_ptr<qx::URLSessionTask> CSNetworkingRequestDelegate::currentSessionTask() const {
    std::lock_guard lock(taskMutex_);
    return currentSessionTask_;
}

void CSNetworkingRequestDelegate::setCurrentSessionTask(std::shared_ptr<qx::URLSessionTask> task) {
    std::lock_guard lock(taskMutex_);
    currentSessionTask_ = std::move(task);
}

void CSNetworkingRequestDelegate::setPendingRetry(std::function<void()> abort) {
    std::lock_guard lock(taskMutex_);
    pendingRetry_ = std::move(abort);
}

// Swaps the stored function for an empty one under the lock. The first caller gets it, and a later
// one gets an empty function that tests false.
std::function<void()> CSNetworkingRequestDelegate::takePendingRetry() {
    std::lock_guard lock(taskMutex_);
    return std::exchange(pendingRetry_, nullptr);
}

// Clears the cancel mark as well, so a retry has to look at that mark before it calls this.
void CSNetworkingRequestDelegate::reset() {
    isHttpRequestNotSuccessResponse = false;
    error.reset();
    sinkError.reset();
    httpRequestNotSuccessResponseBody.clear();
    payloadTotalBytesWritten = 0;
    isRequestCancelled = false;
    if (responseParser) responseParser->reset();
}

void CSNetworkingRequestDelegate::prepareForSend() {
    interceptors.clear();
    currentRetryCount = 0;
    // The date comes from the clock corrected by the known skew, not from the raw system time.
    allNeededMessage.date = CSDate::cs_asStringValue(CSDate::cs_clockSkewFixedDate());
    allNeededMessage.headerParams().remove("Authorization");
    allNeededMessage.headerParams().remove("x-cs-security-token");
    isHttpRequestNotSuccessResponse = false;
    error.reset();
    sinkError.reset();
    httpRequestNotSuccessResponseBody.clear();
    payloadTotalBytesWritten = 0;
}

// The mark is set before the pending retry is taken: if the timer took it first, the retry still
// sees the mark and ends the request. The abort runs after the lock is released, and with a retry
// waiting no session task needs cancelling.
void CSNetworkingRequestDelegate::cancel() {
    isRequestCancelled = true;
    if (auto abort = takePendingRetry()) {
        abort();
        return;
    }
    if (auto task = currentSessionTask()) {
        CSLogDebug("this task is cancelled now!");
        task->cancel();
    }
}

// Reports the first rule that fails: a body for the operation types that need one, then the file
// on disk, then the message's own rules.
std::optional<qx::Error> CSNetworkingRequestDelegate::validationError() const {
    if ((operType == 9 || operType == 11 || operType == 16) && !uploadingData && !uploadingFileURL)
        return invalidArgument("This operation need data or file to upload but none is set");
    if (uploadingFileURL) {
        std::error_code ec;
        // The error_code overload doesn't throw; a path that can't be examined is reported as not
        // existing.
        if (!std::filesystem::exists(uploadingFileURL->decodedPath(), ec))
            return invalidArgument("File doesn't exist");
    }
    return allNeededMessage.validationErrorInOperationType(operType);
}

std::shared_ptr<CSTask> CSNetworkingRequestDelegate::validateRequestParams() {
    if (auto e = validationError()) return CSTask::taskWithError(*e);
    return CSTask::taskWithResult(qx::Value());
}

// Assembles the URL in the order scheme, host, port, path prefix, bucket, key, query. The result
// is empty only when the endpoint can't be parsed.
std::optional<CSNetworkingRequestDelegate::BuiltURL> CSNetworkingRequestDelegate::buildURL() const {
    const auto& m = allNeededMessage;
    auto endpoint = qx::URL::parse(m.endpoint.value_or(""));
    if (!endpoint) return std::nullopt;
    const std::string scheme = endpoint->scheme();
    std::string host = endpoint->host();
    // An IPv6 literal goes back into brackets in the URL text.
    auto hostText = [](const std::string& h) {
        return CSIPv6Adapter::getInstance()->isIPv6Address(h) && h.front() != '[' ? "[" + h + "]"
                                                                                  : h;
    };
    std::optional<std::string> hostHeader;
    bool pathStyle = false;
    if (cs_isNotEmpty(m.bucketName)) {
        const std::string& bucket = *m.bucketName;
        // The bucket goes either before the host or into the path. Bucket "b" on host "h" becomes
        // "b.h", or "h/b" in path style, which IP addresses need because they can't take a
        // subdomain. Any other host is taken to stand for the bucket already and stays unchanged.
        if (CSUtil::isCsOriginBucketHost(host)) {
            host = bucket + "." + host;
            // A Host header names the port unless it is the scheme's default.
            hostHeader = host + portSuffix(scheme, endpoint->port());
            // The Host header was fixed above, so it still names the bucket's host after the URL
            // switches to an IP address. With https the name stays in the URL.
            if (qx::asciiLowercase(scheme) == "http" && isHttpdnsEnable)
                host = CSUtil::getIpByHost(host);
        } else if (m.isHostInCnameExcludeList) {
            if (isPathStyleAccessEnable)
                pathStyle = true;
            else
                host = bucket + "." + host;
        } else if (CSIPv6Adapter::getInstance()->isIPv4Address(host) ||
                   CSIPv6Adapter::getInstance()->isIPv6Address(host)) {
            pathStyle = true;
        }
    }
    std::string url = scheme + "://" + hostText(host);
    if (endpoint->port()) url += ":" + std::to_string(*endpoint->port());
    // Trailing slashes are cut, "/a/b//" to "/a/b", because the bucket is joined with a slash of
    // its own.
    if (isCustomPathPrefixEnable) {
        std::string prefix = endpoint->path();
        while (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        url += prefix;
    }
    if (pathStyle) url += "/" + *m.bucketName;
    if (cs_isNotEmpty(m.objectKey))
        url = cs_stringByAppendingPathComponentForURL(url, CSUtil::encodeURL(*m.objectKey));
    // Values that aren't strings are left out, and an empty string gives the bare name: "append"
    // with "" and "position" with "5" become "append&position=5".
    if (m.params) {
        std::string query;
        for (const auto& [name, value] : *m.params) {
            if (!value.string()) continue;
            if (!query.empty()) query += "&";
            query += value.string()->empty()
                         ? CSUtil::encodeURL(name)
                         : CSUtil::encodeURL(name) + "=" + CSUtil::encodeURL(*value.string());
        }
        if (!query.empty()) url += "?" + query;
    }
    return BuiltURL{url, hostHeader};
}

// Failures come back as a task holding the error. internalRequest is assigned only at the end, so
// a failed build leaves the earlier request untouched.
std::shared_ptr<CSTask> CSNetworkingRequestDelegate::buildInternalHttpRequest() {
    if (auto e = validationError()) return CSTask::taskWithError(*e);
    auto built = buildURL();
    if (!built) return CSTask::taskWithError(invalidArgument("Endpoint should not be nil"));
    CSLogDebug("built full url: " + built->url);
    auto url = qx::URL::parse(built->url);
    if (!url) return CSTask::taskWithError(invalidArgument("the request URL is malformed"));
    const auto& m = allNeededMessage;
    qx::URLRequest request(url);
    // The key reaches the wire as built: "a/../b" is a key, not a path to
    // resolve.
    request.pathAsIs = true;
    if (built->hostHeader) request.setValue(*built->hostHeader, "Host");
    if (m.httpMethod) request.httpMethod = *m.httpMethod;
    if (m.contentType) request.setValue(*m.contentType, "Content-Type");
    if (m.contentMd5) request.setValue(*m.contentMd5, "Content-MD5");
    if (m.date) request.setValue(*m.date, "Date");
    if (m.range) request.setValue(*m.range, "Range");
    if (m.contentSHA1) request.setValue(*m.contentSHA1, "x-cs-hash-sha1");
    for (const auto& [name, value] : m.headerParams())
        if (value.string()) request.setValue(*value.string(), name);
    internalRequest = std::move(request);
    CSLogVerbose("buidlInternalHttpRequest -\nmethod: " + internalRequest.httpMethod +
                 "\nurl: " + built->url);
    return CSTask::taskWithResult(qx::Value());
}
