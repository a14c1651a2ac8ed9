#pragma once
#include "objectstore/CSAllRequestNeededMessage.h"
#include "objectstore/CSRequest.h"
#include "objectstore/CSRequestInterceptor.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CSHttpResponseParser;
class CSTask;
class CSURLRequestRetryHandler;
namespace qx {
class URLSessionTask;
}

// The working state of one request on its way through the networking session: the message,
// the body, the parser, the callbacks, the interceptors and the per-attempt state.
class CSNetworkingRequestDelegate {
public:
    CSNetworkingRequestDelegate();
    ~CSNetworkingRequestDelegate();

    bool isAccessViaProxy = false;
    std::atomic<bool> isRequestCancelled{false};
    bool isBackgroundUploadFileTask = false;
    bool isHttpdnsEnable = true;
    bool isPathStyleAccessEnable = false;
    bool isCustomPathPrefixEnable = false;
    bool isHttpRequestNotSuccessResponse = false;
    bool crc64Verifiable = false;
    std::uint32_t currentRetryCount = 0;
    std::vector<std::shared_ptr<CSRequestInterceptor>> interceptors;
    qx::URLRequest internalRequest;
    std::int64_t operType = 0;
    CSAllRequestNeededMessage allNeededMessage;
    std::shared_ptr<CSURLRequestRetryHandler> retryHandler;
    std::shared_ptr<CSHttpResponseParser> responseParser;
    std::optional<qx::SharedBody> uploadingData;
    std::optional<qx::URL> uploadingFileURL;
    std::int64_t payloadTotalBytesWritten = 0;
    std::vector<std::string> cnameExcludeList;
    std::optional<qx::Error> error;
    qx::Data httpRequestNotSuccessResponseBody;
    CSNetworkingProgressBlock uploadProgress;
    CSNetworkingProgressBlock downloadProgress;
    CSNetworkingRetryBlock retryCallback;
    std::function<void(std::shared_ptr<CSResult> result, std::optional<qx::Error> error)>
        completionHandler;
    CSNetworkingOnRecieveData onRecieveData;
    std::optional<std::string> contentCRC;
    std::optional<std::string> lastCRC;
    // The error of a body the parser could not store: it ends the request as it is.
    std::optional<qx::Error> sinkError;

    std::shared_ptr<qx::URLSessionTask> currentSessionTask() const;
    void setCurrentSessionTask(std::shared_ptr<qx::URLSessionTask> task);

    // Clears the per-attempt state (not-success mark, error, byte count, cancel mark) and the
    // parser's; interceptors, retry count, body and callbacks stay.
    void reset();
    // Readies a record for a new send: a fresh request date, no interceptors (the send installs
    // its own), a retry count of 0, no signature or token of an earlier send and no per-attempt
    // state. A cancel already requested stays.
    void prepareForSend();
    // Marks the request cancelled and cancels the running session task, or ends a retry that
    // waits for its pause at once.
    void cancel();
    // The networking session keeps here how to end the request while a retry waits; taking it
    // (once) decides between the cancel and the retry.
    void setPendingRetry(std::function<void()> abort);
    std::function<void()> takePendingRetry();
    std::shared_ptr<CSTask> validateRequestParams();
    // Validates, then builds internalRequest from the message.
    std::shared_ptr<CSTask> buildInternalHttpRequest();
    // The validation rules alone (none when usable).
    std::optional<qx::Error> validationError() const;
    // The URL text and the Host header value the message addresses.
    struct BuiltURL {
        std::string url;
        std::optional<std::string> hostHeader;
    };
    std::optional<BuiltURL> buildURL() const;

private:
    mutable std::mutex taskMutex_;
    std::shared_ptr<qx::URLSessionTask> currentSessionTask_;
    std::function<void()> pendingRetry_;
};
