#pragma once
#include "imaging/IMImageOptionsProcessor.h"
#include "imaging/cache/IMImageCacheDefine.h"
#include "imaging/cache/IMImageCacheKeyFilter.h"
#include "imaging/download/IMImageLoader.h"
#include "imaging/transform/IMImageTransformer.h"
#include "platform/foundation/Error.h"

#include <mutex>
#include <set>

namespace qx::imaging {

class IMImageManager;

using IMImageManagerCompletion =
    std::function<void(IMImagePtr, std::optional<Data>, std::optional<Error>, IMCacheType,
                       bool finished, const std::optional<URL>&)>;

// Asked by the manager for each load, on whatever thread the load's step runs (a cache's or a
// loader's); both answers are optional (none: the manager's own rule).
class IMImageManagerDelegate {
public:
    virtual ~IMImageManagerDelegate() = default;
    // False forbids the download (the load ends with no image and no error); none lets the
    // manager's other conditions decide.
    virtual std::optional<bool>
    imageManagerShouldDownloadImageForURL(IMImageManager& manager, const std::optional<URL>& url) {
        (void)manager, (void)url;
        return std::nullopt;
    }
    // Decides alone whether a URL whose load failed with the error is blocked from later loads;
    // none leaves it to the loader.
    virtual std::optional<bool> imageManagerShouldBlockFailedURL(IMImageManager& manager,
                                                                 const std::optional<URL>& url,
                                                                 const Error& error) {
        (void)manager, (void)url, (void)error;
        return std::nullopt;
    }
};

// The one handle of a load, standing for whichever step runs (cache query or loader).
class IMImageCombinedOperation : public IMImageOperation,
                                 public std::enable_shared_from_this<IMImageCombinedOperation> {
public:
    void cancel() override;
    bool isCancelled() const;

private:
    friend class IMImageManager;
    mutable std::recursive_mutex lock_;
    bool cancelled_ = false;
    IMImageOperationPtr cacheOperation_, loaderOperation_;
    std::weak_ptr<IMImageManager> manager_;
};
using IMImageCombinedOperationPtr = std::shared_ptr<IMImageCombinedOperation>;

// Turns a URL into an image: cache key, cache query (then the untransformed original's key),
// load, transform, store of the original and of the result, delivery on a callback queue.
// URLs whose load failed for good are not tried again unless asked (RetryFailedURL).
class IMImageManager : public std::enable_shared_from_this<IMImageManager> {
public:
    static std::shared_ptr<IMImageManager> sharedManager();
    // A manager over the given cache and loader; where none is given, the class-level default
    // (setDefaultImageCache / setDefaultImageLoader), else the shared cache and downloader.
    static std::shared_ptr<IMImageManager> create(IMImageCachePtr cache = nullptr,
                                                  IMImageLoaderPtr loader = nullptr);
    static IMImageCachePtr defaultImageCache();
    static void setDefaultImageCache(IMImageCachePtr cache);
    static IMImageLoaderPtr defaultImageLoader();
    static void setDefaultImageLoader(IMImageLoaderPtr loader);

    const IMImageCachePtr& imageCache() const { return imageCache_; }
    const IMImageLoaderPtr& imageLoader() const { return imageLoader_; }
    IMImageTransformerPtr transformer;
    std::shared_ptr<IMImageCacheKeyFilterProtocol> cacheKeyFilter;
    std::shared_ptr<IMImageCacheSerializerProtocol> cacheSerializer;
    // Rewrites each load's options and context (after the three entries above were added).
    std::shared_ptr<IMImageOptionsProcessorProtocol> optionsProcessor;
    // Observed only: the manager never keeps its delegate alive.
    std::weak_ptr<IMImageManagerDelegate> delegate;

    std::string cacheKeyForURL(const std::optional<URL>& url) const;
    std::string cacheKeyForURL(const std::optional<URL>& url, const IMLoadContext* context) const;
    std::string originalCacheKeyForURL(const std::optional<URL>& url,
                                       const IMLoadContext* context) const;

    IMImageCombinedOperationPtr loadImageWithURL(const std::optional<URL>& url,
                                                 IMLoadOptions options,
                                                 const IMLoadContext* context,
                                                 IMImageLoaderProgressBlock progress,
                                                 IMImageManagerCompletion completed);
    // A string that is no URL (or none) completes with 1000.
    IMImageCombinedOperationPtr loadImageWithURLString(const std::string* url,
                                                       IMLoadOptions options,
                                                       const IMLoadContext* context,
                                                       IMImageLoaderProgressBlock progress,
                                                       IMImageManagerCompletion completed);
    void cancelAll();
    bool isRunning() const;
    void removeFailedURL(const std::optional<URL>& url);
    void removeAllFailedURLs();
    bool isFailedURL(const URL& url) const;

    IMImageManager(IMImageCachePtr cache, IMImageLoaderPtr loader);

private:
    friend class IMImageCombinedOperation;
    struct Request;
    using RequestPtr = std::shared_ptr<Request>;
    void callCacheProcess(const RequestPtr& request);
    void callOriginalCacheProcess(const RequestPtr& request);
    void callDownloadProcess(const RequestPtr& request, IMImagePtr cachedImage,
                             std::optional<Data> cachedData, IMCacheType cacheType);
    void callTransformProcess(const RequestPtr& request, IMImagePtr image, std::optional<Data> data,
                              IMCacheType cacheType, bool finished);
    void callStoreProcess(const RequestPtr& request, IMImagePtr originalImage,
                          IMImagePtr cacheImage, std::optional<Data> originalData,
                          std::optional<Data> cacheData, IMCacheType cacheType, bool finished);
    void storeImage(const RequestPtr& request, IMImagePtr image, std::optional<Data> data,
                    const std::string& key, const IMImageCachePtr& cache, IMCacheType type,
                    bool finished, std::function<void()> completion);
    void complete(const RequestPtr& request, IMImagePtr image, std::optional<Data> data,
                  std::optional<Error> error, IMCacheType cacheType, bool finished);
    void fail(const RequestPtr& request, Error error) {
        complete(request, nullptr, std::nullopt, std::move(error), IMCacheTypeNone, true);
    }
    void removeRunning(const IMImageCombinedOperationPtr& operation);
    IMImageOptionsResult processedResultForURL(const std::optional<URL>& url, IMLoadOptions options,
                                               const IMLoadContext* context) const;
    bool shouldDownloadImageForURL(const std::optional<URL>& url, IMImageLoader& loader,
                                   IMLoadOptions options, const IMLoadContext& context);
    bool shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                              IMImageLoader& loader, IMLoadOptions options,
                              const IMLoadContext& context);
    IMImageCachePtr cacheFor(const IMLoadContext& context, const char* key) const;
    IMImageTransformerPtr transformerFor(const IMLoadContext& context) const;

    IMImageCachePtr imageCache_;
    IMImageLoaderPtr imageLoader_;
    mutable std::mutex failedURLsLock_;
    std::set<std::string> failedURLs_;
    mutable std::mutex runningLock_;
    std::set<IMImageCombinedOperationPtr> runningOperations_;
};

} // namespace qx::imaging
