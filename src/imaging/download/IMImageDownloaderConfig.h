#pragma once
#include "imaging/IMLoadOptions.h"
#include "imaging/IMSettingObservers.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qx::imaging {

using IMImageDownloaderOptions = std::uint64_t;
enum : IMImageDownloaderOptions {
    IMImageDownloaderLowPriority = 1,
    IMImageDownloaderProgressiveLoad = 2,
    IMImageDownloaderUseNSURLCache = 4,
    IMImageDownloaderIgnoreCachedResponse = 8,
    IMImageDownloaderContinueInBackground = 16,
    IMImageDownloaderHandleCookies = 32,
    IMImageDownloaderAllowInvalidSSLCertificates = 64,
    IMImageDownloaderHighPriority = 128,
    IMImageDownloaderScaleDownLargeImages = 256,
    IMImageDownloaderAvoidDecodeImage = 512,
    IMImageDownloaderDecodeFirstFrameOnly = 1024,
    IMImageDownloaderPreloadAllFrames = 2048,
    IMImageDownloaderMatchAnimatedImageClass = 4096,
};

// The decoding bits of downloader options as load options.
IMLoadOptions IMImageOptionsFromDownloaderOptions(IMImageDownloaderOptions options);
// Load options as downloader options (refresh with a cached image compares with the URL
// cache's copy instead of loading progressively).
IMImageDownloaderOptions IMDownloaderOptionsFromImageOptions(IMLoadOptions options,
                                                             bool hasCachedImage);

class IMImageDownloaderOperation;

// Makes the operation of one download from its request, the downloader's session (held
// weakly), the downloader options and the context. A subclass of IMImageDownloaderOperation
// may be made here; none ends the download with 2000 "Downloader operation is nil".
using IMImageDownloaderOperationClass = std::function<std::shared_ptr<IMImageDownloaderOperation>(
    URLRequest request, std::weak_ptr<URLSession> session, IMImageDownloaderOptions options,
    qx::Dictionary context)>;

enum IMImageDownloaderExecutionOrder : std::int64_t {
    IMImageDownloaderFIFOExecutionOrder = 0,
    IMImageDownloaderLIFOExecutionOrder = 1,
};

// Settings of a downloader; the downloader keeps its own copy.
struct IMImageDownloaderConfig {
    static std::shared_ptr<IMImageDownloaderConfig> defaultDownloaderConfig();
    std::shared_ptr<IMImageDownloaderConfig> copy() const {
        return std::make_shared<IMImageDownloaderConfig>(*this);
    }

    // The download queue's width; read and set from any thread, and a downloader follows its
    // own configuration's changes live (waiting downloads start when it widens).
    IMObservedValue<std::int64_t> maxConcurrentDownloads = 6;
    double downloadTimeout = 15.0;
    double minimumProgressInterval = 0;
    std::optional<URLSessionConfiguration> sessionConfiguration;
    // None: IMImageDownloaderOperation.
    IMImageDownloaderOperationClass operationClass;
    std::int64_t executionOrder = IMImageDownloaderFIFOExecutionOrder;
    std::shared_ptr<URLCredential> urlCredential;
    std::optional<std::string> username, password;
    // Empty: 200...299.
    std::set<int> acceptableStatusCodes;
    // None: any type.
    std::optional<std::set<std::string>> acceptableContentTypes;
    // The most a response body may hold: a larger announced or received body ends the
    // download with NSURLErrorDataLengthExceedsMaximum (-1103), nothing decoded or cached.
    std::uint64_t maximumResponseBytes = 64ull << 20;
};

} // namespace qx::imaging
