#pragma once
#include "imaging/cache/IMImageCacheDefine.h"
#include "platform/net/URL.h"

#include <functional>
#include <optional>

namespace qx::imaging {

using IMImageLoaderProgressBlock =
    std::function<void(std::int64_t received, std::int64_t expected, const std::optional<URL>&)>;
using IMImageLoaderCompletedBlock =
    std::function<void(IMImagePtr, std::optional<Data>, std::optional<Error>, bool finished)>;

// What turns an image URL into an image: the downloader, the loaders manager, or a loader of
// the application's own.
class IMImageLoader {
public:
    virtual ~IMImageLoader() = default;
    virtual bool canRequestImageForURL(const std::optional<URL>& url, IMLoadOptions options,
                                       const IMLoadContext* context) = 0;
    // The completion is called exactly once, also when no request could be made (then the
    // result is none).
    virtual IMImageOperationPtr requestImageWithURL(const std::optional<URL>& url,
                                                    IMLoadOptions options,
                                                    const IMLoadContext* context,
                                                    IMImageLoaderProgressBlock progress,
                                                    IMImageLoaderCompletedBlock completed) = 0;
    virtual bool shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                                      IMLoadOptions options, const IMLoadContext* context) = 0;
};
using IMImageLoaderPtr = std::shared_ptr<IMImageLoader>;

} // namespace qx::imaging
