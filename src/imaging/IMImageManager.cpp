/*
 * Loads an image for a URL by passing one Request through stages: cache query, original cache
 * query, download, transform, store and completion. loadImageWithURL starts the chain and gives
 * the caller a combined operation to cancel; later stages may run on other threads. The Request
 * holds that operation weakly while runningOperations_ keeps it alive, and the cache and loader
 * callbacks fail the request when they find it gone or cancelled. Failed URLs that the delegate or
 * the loader chooses to block are remembered by their text and refused later unless the caller
 * asks for a retry.
 */
#include "imaging/IMImageManager.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"

namespace qx::imaging {

// ---- combined operation

void IMImageCombinedOperation::cancel() {
    // The inner operations are moved out under lock_ and cancelled after it is released, since
    // their callbacks may ask isCancelled, which takes the same lock. cancelled_ is set first, so
    // those callbacks already see the cancellation.
    IMImageOperationPtr cacheOperation, loaderOperation;
    std::shared_ptr<IMImageManager> manager;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        cacheOperation = std::exchange(cacheOperation_, nullptr);
        loaderOperation = std::exchange(loaderOperation_, nullptr);
        manager = manager_.lock();
    }
    if (cacheOperation) cacheOperation->cancel();
    if (loaderOperation) loaderOperation->cancel();
    // Leaves the running set now, so isRunning no longer counts this load even if no callback
    // follows.
    if (manager) manager->removeRunning(shared_from_this());
}

bool IMImageCombinedOperation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// ---- manager

struct IMImageManager::Request {
    // Weak, so that callbacks holding the request do not keep the operation alive; the running set
    // and the caller do.
    std::weak_ptr<IMImageCombinedOperation> operation;
    std::optional<URL> url;
    IMLoadOptions options = 0;
    IMLoadContext context;
    IMImageLoaderProgressBlock progress;
    IMImageManagerCompletion completed;

    // None once the operation is cancelled or destroyed. The callbacks treat both alike, so an
    // operation that has left the running set and that the caller has dropped reads as cancelled.
    IMImageCombinedOperationPtr live() const {
        auto op = operation.lock();
        return op && !op->isCancelled() ? op : nullptr;
    }
};

std::shared_ptr<IMImageManager> IMImageManager::sharedManager() {
    // create() runs on the first call only, so class-level defaults set later do not reach the
    // shared manager.
    static const auto& shared = IMKeptForProcess(create());
    return shared;
}

namespace {
// The class-level defaults that create() reads; set from any thread.
struct Defaults {
    std::mutex lock;
    IMImageCachePtr cache;
    IMImageLoaderPtr loader;
};
Defaults& defaults() {
    static auto& kept = IMKeptForProcess(std::make_unique<Defaults>());
    return *kept;
}
} // namespace

IMImageCachePtr IMImageManager::defaultImageCache() {
    std::lock_guard guard(defaults().lock);
    return defaults().cache;
}

void IMImageManager::setDefaultImageCache(IMImageCachePtr cache) {
    std::lock_guard guard(defaults().lock);
    defaults().cache = std::move(cache);
}

IMImageLoaderPtr IMImageManager::defaultImageLoader() {
    std::lock_guard guard(defaults().lock);
    return defaults().loader;
}

void IMImageManager::setDefaultImageLoader(IMImageLoaderPtr loader) {
    std::lock_guard guard(defaults().lock);
    defaults().loader = std::move(loader);
}

std::shared_ptr<IMImageManager> IMImageManager::create(IMImageCachePtr cache,
                                                       IMImageLoaderPtr loader) {
    // An argument wins over the class-level default, which wins over the library's shared
    // instance. Cache and loader are settled separately, so a caller may give just one.
    if (!cache) cache = defaultImageCache();
    if (!cache) cache = IMImageCache::sharedImageCache();
    if (!loader) loader = defaultImageLoader();
    if (!loader) loader = IMImageDownloader::sharedDownloader();
    return std::make_shared<IMImageManager>(std::move(cache), std::move(loader));
}

IMImageManager::IMImageManager(IMImageCachePtr cache, IMImageLoaderPtr loader)
    : imageCache_(std::move(cache)), imageLoader_(std::move(loader)) {}

// The key without a request context: the filter's answer, or the URL's text when there is no
// filter or it answers none. No thumbnail or transformer part is added, unlike in the overload
// that takes a context.
std::string IMImageManager::cacheKeyForURL(const std::optional<URL>& url) const {
    if (!url) return "";
    if (cacheKeyFilter)
        if (auto key = cacheKeyFilter->cacheKeyForURL(url->absoluteString())) return *key;
    return url->absoluteString();
}

std::string IMImageManager::originalCacheKeyForURL(const std::optional<URL>& url,
                                                   const IMLoadContext* context) const {
    if (!url) return "";
    // The context's filter replaces the manager's outright: when it answers none, the URL's text
    // is used and the manager's filter is not asked.
    auto filter =
        IMContextObject<IMImageCacheKeyFilterProtocol>(context, IMLoadContextCacheKeyFilter);
    if (!filter) filter = cacheKeyFilter;
    if (filter)
        if (auto key = filter->cacheKeyForURL(url->absoluteString())) return *key;
    return url->absoluteString();
}

IMImageTransformerPtr IMImageManager::transformerFor(const IMLoadContext& context) const {
    const Value& entry = context.get(IMLoadContextImageTransformer);
    if (entry.isNull()) return nullptr; // the null object switches the transformer off
    auto own = IMContextObject<IMImageTransformer>(&context, IMLoadContextImageTransformer);
    return own ? own : transformer;
}

std::string IMImageManager::cacheKeyForURL(const std::optional<URL>& url,
                                           const IMLoadContext* context) const {
    // Starts from the plain key, then adds the thumbnail part, then the transformer's. The order
    // belongs to the key: swapping the two steps would make images already stored under such keys
    // unfindable. For a 100 by 100 thumbnail with a transformer, the plain key first gains the
    // part for that size, and the whole of that text then gains the transformer's part.
    std::string key = originalCacheKeyForURL(url, context);
    static const auto& kEmpty = IMKeptForProcess(IMLoadContext());
    const IMLoadContext& ctx = context ? *context : kEmpty;
    if (auto size = ctx.get(IMLoadContextImageThumbnailPixelSize).sizeValue()) {
        // Without an entry the aspect ratio counts as preserved, so leaving it out and setting it
        // to true give the same key.
        auto preserve = ctx.get(IMLoadContextImagePreserveAspectRatio).number();
        if (auto thumbnail =
                IMThumbnailCacheKey(&key, *size, preserve ? preserve->boolValue() : true))
            key = *thumbnail;
    }
    if (auto chosen = transformerFor(ctx)) {
        std::string transformerKey = chosen->transformerKey();
        if (auto transformed = IMCacheKeyByAppendingTransformerKey(&key, &transformerKey))
            key = *transformed;
    }
    return key;
}

IMImageCombinedOperationPtr IMImageManager::loadImageWithURLString(
    const std::string* url, IMLoadOptions options, const IMLoadContext* context,
    IMImageLoaderProgressBlock progress, IMImageManagerCompletion completed) {
    // A null string and one that does not parse both leave this empty, and loadImageWithURL then
    // treats them as an invalid URL.
    std::optional<URL> parsed;
    if (url) parsed = URL::parse(*url);
    return loadImageWithURL(parsed, options, context, std::move(progress), std::move(completed));
}

// Returns an operation even when the load is refused at once; such an operation never enters the
// running set and has nothing to cancel.
IMImageCombinedOperationPtr IMImageManager::loadImageWithURL(const std::optional<URL>& url,
                                                             IMLoadOptions options,
                                                             const IMLoadContext* context,
                                                             IMImageLoaderProgressBlock progress,
                                                             IMImageManagerCompletion completed) {
    auto operation = std::make_shared<IMImageCombinedOperation>();
    operation->manager_ = weak_from_this();
    auto request = std::make_shared<Request>();
    request->operation = operation;
    request->url = url;
    request->progress = std::move(progress);
    request->completed = std::move(completed);

    bool failed = url && isFailedURL(*url);
    IMImageOptionsResult processed = processedResultForURL(url, options, context);
    request->options = processed.options;
    request->context = std::move(processed.context);
    // Whether a blocked URL is retried is the caller's choice, not the processor's.
    if (!url || url->absoluteString().empty() ||
        (failed && !(options & IMLoadOptionRetryFailedURL))) {
        fail(request, failed ? IMMakeImageError(IMImageErrorBlackListed, "Image url is blacklisted")
                             : IMMakeImageError(IMImageErrorInvalidURL, "Image url is nil"));
        return operation;
    }
    {
        std::lock_guard guard(runningLock_);
        // Entered before the cache is asked: the query may answer before it returns, and its
        // removeRunning must find the operation to erase, or isRunning would stay true.
        runningOperations_.insert(operation);
    }
    callCacheProcess(request);
    return operation;
}

IMImageOptionsResult IMImageManager::processedResultForURL(const std::optional<URL>& url,
                                                           IMLoadOptions options,
                                                           const IMLoadContext* context) const {
    // The manager's own transformer, key filter and serializer travel in the context, where
    // the caller has not chosen its own.
    IMLoadContext augmented = context ? *context : IMLoadContext();
    // The presence of the entry decides, not its value: a null object the caller set to switch the
    // transformer off counts as its choice and is not overwritten.
    if (transformer && !augmented.contains(IMLoadContextImageTransformer))
        IMContextSetObject(augmented, IMLoadContextImageTransformer, transformer);
    if (cacheKeyFilter && !augmented.contains(IMLoadContextCacheKeyFilter))
        IMContextSetObject(augmented, IMLoadContextCacheKeyFilter, cacheKeyFilter);
    if (cacheSerializer && !augmented.contains(IMLoadContextCacheSerializer))
        IMContextSetObject(augmented, IMLoadContextCacheSerializer, cacheSerializer);
    // The processor sees the context with the manager's objects added, and its result replaces
    // both options and context. When it answers none, the caller's options go on with that
    // context.
    if (optionsProcessor)
        if (auto result = optionsProcessor->processedResultForURL(url, options, &augmented))
            return std::move(*result);
    return IMImageOptionsResult(options, std::move(augmented));
}

bool IMImageManager::shouldDownloadImageForURL(const std::optional<URL>& url, IMImageLoader& loader,
                                               IMLoadOptions options,
                                               const IMLoadContext& context) {
    // Both are asked whatever the other answers.
    std::optional<bool> allowed;
    if (auto observer = delegate.lock())
        allowed = observer->imageManagerShouldDownloadImageForURL(*this, url);
    bool loaderCan = loader.canRequestImageForURL(url, options, &context);
    // No delegate, or one without an answer, counts as yes; a no from either side stops the
    // download.
    return allowed.value_or(true) && loaderCan;
}

bool IMImageManager::shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                                          IMImageLoader& loader, IMLoadOptions options,
                                          const IMLoadContext& context) {
    // The delegate's answer is final, whether yes or no; the loader is asked only when there is
    // none.
    if (auto observer = delegate.lock())
        if (auto answer = observer->imageManagerShouldBlockFailedURL(*this, url, error))
            return *answer;
    return loader.shouldBlockFailedURL(url, error, options, &context);
}

IMImageCachePtr IMImageManager::cacheFor(const IMLoadContext& context, const char* key) const {
    // Searches from the special to the general: the entry under key, the context's image cache,
    // then the manager's own. Original images therefore share the result's cache unless the
    // context names another for them.
    if (key)
        if (auto cache = IMContextObject<IMImageCacheProtocol>(&context, key)) return cache;
    auto cache = IMContextObject<IMImageCacheProtocol>(&context, IMLoadContextImageCache);
    return cache ? cache : imageCache_;
}

void IMImageManager::callCacheProcess(const RequestPtr& request) {
    if (request->options & IMLoadOptionLoaderOnly)
        return callDownloadProcess(request, nullptr, std::nullopt, IMCacheTypeNone);
    auto cache = cacheFor(request->context, nullptr);
    auto typeNumber = request->context.get(IMLoadContextQueryCacheType).number();
    IMCacheType type = typeNumber ? typeNumber->int64Value() : IMCacheTypeAll;
    std::string key = cacheKeyForURL(request->url, &request->context);
    // The key already carries the thumbnail size, so the two thumbnail entries are dropped from
    // the query's copy of the context. The request keeps them, because the loader gets that
    // context and later keys are built from it.
    IMLoadContext queryContext = request->context;
    queryContext.remove(IMLoadContextImageThumbnailPixelSize);
    queryContext.remove(IMLoadContextImagePreserveAspectRatio);
    auto self = shared_from_this();
    auto cacheOperation = cache->queryImageForKey(
        &key, request->options, &queryContext, type,
        [self, request, key](IMImagePtr image, std::optional<Data> data, IMCacheType cacheType) {
            auto operation = request->live();
            if (!operation) {
                self->fail(request, IMMakeImageError(
                                        IMImageErrorCancelled,
                                        "Operation cancelled by user during querying the cache"));
                return self->removeRunning(request->operation.lock());
            }
            // The keys differ when a thumbnail or transformer part was added. The untransformed
            // image may then still be cached and is tried before the loader. With equal keys there
            // is no separate original entry to look for, so a miss goes straight on; a hit goes on
            // too, since callDownloadProcess decides whether it needs a refresh.
            if (!image && key != self->originalCacheKeyForURL(request->url, &request->context))
                return self->callOriginalCacheProcess(request);
            self->callDownloadProcess(request, std::move(image), std::move(data), cacheType);
        });
    if (auto operation = request->operation.lock()) {
        std::lock_guard guard(operation->lock_);
        // A query that already answered leaves nothing to cancel.
        if (!operation->cancelled_ && cacheOperation) operation->cacheOperation_ = cacheOperation;
    }
}

void IMImageManager::callOriginalCacheProcess(const RequestPtr& request) {
    auto cache = cacheFor(request->context, IMLoadContextOriginalImageCache);
    auto typeNumber = request->context.get(IMLoadContextOriginalQueryCacheType).number();
    // Disk is the default here as it is for storing originals in callStoreProcess, so what that
    // stage wrote is looked for in the same place.
    IMCacheType type = typeNumber ? typeNumber->int64Value() : IMCacheTypeDisk;
    if (type == IMCacheTypeNone)
        return callDownloadProcess(request, nullptr, std::nullopt, IMCacheTypeNone);
    std::string key = originalCacheKeyForURL(request->url, &request->context);
    auto self = shared_from_this();
    auto cacheOperation = cache->queryImageForKey(
        &key, request->options, &request->context, type,
        [self, request](IMImagePtr image, std::optional<Data> data, IMCacheType cacheType) {
            if (!request->live()) {
                self->fail(request, IMMakeImageError(
                                        IMImageErrorCancelled,
                                        "Operation cancelled by user during querying the cache"));
                return self->removeRunning(request->operation.lock());
            }
            if (!image)
                return self->callDownloadProcess(request, nullptr, std::nullopt, IMCacheTypeNone);
            // A hit needs no loader and goes to the transformer as a finished image. cacheType
            // travels along so that callStoreProcess can tell it was read from disk.
            self->callTransformProcess(request, std::move(image), std::move(data), cacheType, true);
            // The transform may still be waiting on the global queue at this point; the later
            // stages work from the request and do not need the operation.
            self->removeRunning(request->operation.lock());
        });
    if (auto operation = request->operation.lock()) {
        std::lock_guard guard(operation->lock_);
        if (!operation->cancelled_ && cacheOperation) operation->cacheOperation_ = cacheOperation;
    }
}

void IMImageManager::callDownloadProcess(const RequestPtr& request, IMImagePtr cachedImage,
                                         std::optional<Data> cachedData, IMCacheType cacheType) {
    if (auto operation = request->operation.lock()) {
        std::lock_guard guard(operation->lock_);
        // The query is over, so a later cancel has only the loader's operation to stop.
        operation->cacheOperation_.reset();
    }
    auto loader = IMContextObject<IMImageLoader>(&request->context, IMLoadContextImageLoader);
    if (!loader) loader = imageLoader_;
    bool refresh = (request->options & IMLoadOptionRefreshCached) != 0;
    // Asked even when the cached image will do or the options forbid a download, so the delegate
    // hears of each request that reaches this stage.
    bool canLoad =
        shouldDownloadImageForURL(request->url, *loader, request->options, request->context);
    bool shouldDownload =
        !(request->options & IMLoadOptionCacheOnly) && (!cachedImage || refresh) && canLoad;
    if (!shouldDownload) {
        // This also ends a miss that may not be downloaded: the completion then gets no image, no
        // error and IMCacheTypeNone, with finished true.
        complete(request, cachedImage, cachedData, std::nullopt,
                 cachedImage ? cacheType : IMCacheTypeNone, true);
        return removeRunning(request->operation.lock());
    }
    if (cachedImage && refresh) {
        // The cached image is delivered first and then put in the context, where the loader can
        // find it and answer that nothing changed. If the image did change, the completion is
        // called again, so a refresh can report finished twice.
        complete(request, cachedImage, cachedData, std::nullopt, cacheType, true);
        IMContextSetObject(request->context, IMLoadContextLoaderCachedImage, cachedImage);
    }
    auto self = shared_from_this();
    bool hadCached = cachedImage != nullptr;
    // An answer with finished false is an interim one: it is transformed and delivered but not
    // stored, and the operation stays in the running set until the finished answer arrives.
    auto loaderOperation = loader->requestImageWithURL(
        request->url, request->options, &request->context, request->progress,
        [self, request, hadCached, loader](IMImagePtr image, std::optional<Data> data,
                                           std::optional<Error> error, bool finished) {
            if (!request->live()) {
                self->fail(request, IMMakeImageError(
                                        IMImageErrorCancelled,
                                        "Operation cancelled by user during sending the request"));
            } else if (error && hadCached && (request->options & IMLoadOptionRefreshCached) &&
                       error->domain == IMImageErrorDomain &&
                       error->code == IMImageErrorCacheNotModified) {
                // Unchanged on the server: the caller has the cached image already.
            } else if (error) {
                self->fail(request, *error);
                // A cancelled load says nothing about the URL, so it is never put up for blocking.
                // For other errors shouldBlockFailedURL decides, and a blocked URL is refused by
                // later loads without the retry option.
                bool cancelled =
                    error->domain == IMImageErrorDomain && error->code == IMImageErrorCancelled;
                if (!cancelled && request->url &&
                    self->shouldBlockFailedURL(request->url, *error, *loader, request->options,
                                               request->context)) {
                    std::lock_guard guard(self->failedURLsLock_);
                    self->failedURLs_.insert(request->url->absoluteString());
                }
            } else {
                // A blocked URL gets past loadImageWithURL only with the retry option, so the
                // block is lifted under that option once the URL has answered without error.
                if (request->options & IMLoadOptionRetryFailedURL)
                    self->removeFailedURL(request->url);
                self->callTransformProcess(request, std::move(image), std::move(data),
                                           IMCacheTypeNone, finished);
            }
            if (finished) self->removeRunning(request->operation.lock());
        });
    if (auto operation = request->operation.lock()) {
        std::lock_guard guard(operation->lock_);
        // A cancel that came while the request was being made found no loader operation to stop,
        // so it is stopped here instead of being kept.
        if (!operation->cancelled_)
            operation->loaderOperation_ = loaderOperation;
        else if (loaderOperation)
            loaderOperation->cancel();
    }
}

void IMImageManager::callTransformProcess(const RequestPtr& request, IMImagePtr image,
                                          std::optional<Data> data, IMCacheType cacheType,
                                          bool finished) {
    auto chosen = transformerFor(request->context);
    // Animated and vector images stay as they are unless their option asks for the transform, and
    // a null image is never transformed.
    bool shouldTransform =
        image && chosen &&
        (!im_isAnimated(*image) || (request->options & IMLoadOptionTransformAnimated)) &&
        (!im_isVector(*image) || (request->options & IMLoadOptionTransformVector));
    // A thumbnail is not the original image, so originalImage is emptied to keep the reduced
    // picture out from under the plain key. cacheData is emptied too, so the received bytes are
    // not stored with the thumbnail. They still go along as the original's data, which can be
    // stored without an image.
    bool thumbnail = image && im_isThumbnail(*image);
    IMImagePtr originalImage = thumbnail ? nullptr : image;
    std::optional<Data> cacheData = thumbnail ? std::nullopt : data;
    if (!shouldTransform)
        return callStoreProcess(request, originalImage, image, data, cacheData, cacheType,
                                finished);
    auto self = shared_from_this();
    std::string key = cacheKeyForURL(request->url, &request->context);
    dispatch::Queue::global(dispatch::Priority::High)->async([=] {
        auto transformed = chosen->transformedImageWithImage(image, key);
        // The received bytes belong to the untransformed image, so the transformed one goes on
        // without data. When the transformer answers none, the load continues with the
        // untransformed image instead of failing.
        if (transformed) {
            setIm_isTransformed(*transformed, true);
            self->callStoreProcess(request, originalImage, transformed, data, std::nullopt,
                                   cacheType, finished);
        } else {
            self->callStoreProcess(request, originalImage, image, data, cacheData, cacheType,
                                   finished);
        }
    });
}

void IMImageManager::callStoreProcess(const RequestPtr& request, IMImagePtr originalImage,
                                      IMImagePtr cacheImage, std::optional<Data> originalData,
                                      std::optional<Data> cacheData, IMCacheType cacheType,
                                      bool finished) {
    auto originalCache = cacheFor(request->context, IMLoadContextOriginalImageCache);
    auto originalTypeNumber = request->context.get(IMLoadContextOriginalStoreCacheType).number();
    IMCacheType originalType =
        originalTypeNumber ? originalTypeNumber->int64Value() : IMCacheTypeDisk;
    if (cacheType == IMCacheTypeDisk) {
        // Read from disk: never written there again.
        if (originalType == IMCacheTypeDisk) originalType = IMCacheTypeNone;
        if (originalType == IMCacheTypeAll) originalType = IMCacheTypeMemory;
    }
    std::string originalKey = originalCacheKeyForURL(request->url, &request->context);
    std::string key = cacheKeyForURL(request->url, &request->context);
    auto cache = cacheFor(request->context, nullptr);
    auto typeNumber = request->context.get(IMLoadContextStoreCacheType).number();
    IMCacheType storeType = typeNumber ? typeNumber->int64Value() : IMCacheTypeAll;
    auto self = shared_from_this();
    // Stores the result and then calls the completion. It runs either at once or as the completion
    // of the original's store, possibly on another thread, so it captures its values by copy.
    auto storeResult = [=] {
        self->storeImage(request, cacheImage, cacheData, key, cache, storeType, finished, [=] {
            self->complete(request, cacheImage, cacheData, std::nullopt, cacheType, finished);
        });
    };
    // The transformed result lives under its own key, the original under the plain key. The
    // original is stored by its own cache and type, unless the result's store writes the same
    // image under the same key to the same cache in every place the original's would.
    bool coveredByResult = originalKey == key && originalImage == cacheImage &&
                           originalCache == cache && (originalType & ~storeType) == 0;
    // A plain download with default types has equal keys, images and caches, and disk lies within
    // all, so one store is enough. If the result went to memory only, the original's disk bit
    // would remain and both stores would run. A transformed image has its own key, so the original
    // is stored first and storeResult follows.
    if (coveredByResult) return storeResult();
    storeImage(request, originalImage, originalData, originalKey, originalCache, originalType,
               finished, storeResult);
}

void IMImageManager::storeImage(const RequestPtr& request, IMImagePtr image,
                                std::optional<Data> data, const std::string& key,
                                const IMImageCachePtr& cache, IMCacheType type, bool finished,
                                std::function<void()> completion) {
    // Interim images, empty results and a type of none store nothing, yet completion must still
    // run, because the rest of the chain up to the caller hangs on it.
    if (!finished || (!image && !data) || type == IMCacheTypeNone) return completion();
    auto store = [request, image, key, cache, type, completion](std::optional<Data> stored) {
        // With this option the cache calls completion itself; without it, completion runs as soon
        // as the store call returns. Either path must call it just once, or the caller would hear
        // twice or not at all.
        if (request->options & IMLoadOptionWaitForStore) {
            cache->storeImage(image, stored, &key, request->options, &request->context, type,
                              completion);
            return;
        }
        cache->storeImage(image, stored, &key, request->options, &request->context, type, nullptr);
        completion();
    };
    auto serializer = IMContextObject<IMImageCacheSerializerProtocol>(&request->context,
                                                                      IMLoadContextCacheSerializer);
    // The serializer is used only when the type includes disk; a memory-only store passes the data
    // on unchanged and stays on this thread.
    if (!serializer || !(type == IMCacheTypeDisk || type == IMCacheTypeAll)) return store(data);
    // Encoding may be slow: never on the caller's thread, which may be the main one.
    dispatch::Queue::global(dispatch::Priority::High)
        ->async([request, image, data, serializer, store] {
            std::string urlText = request->url ? request->url->absoluteString() : "";
            store(serializer->cacheDataWithImage(image, data, &urlText));
        });
}

void IMImageManager::complete(const RequestPtr& request, IMImagePtr image, std::optional<Data> data,
                              std::optional<Error> error, IMCacheType cacheType, bool finished) {
    if (!request->completed) return;
    // Depending on its policy the callback queue may run the block at once on this thread, so
    // complete must not be called with one of the manager's locks held: the caller's code may
    // start or cancel loads.
    IMContextCallbackQueue(&request->context)
        ->async([completed = request->completed, image = std::move(image), data = std::move(data),
                 error = std::move(error), cacheType, finished,
                 url = request->url] { completed(image, data, error, cacheType, finished, url); });
}

void IMImageManager::removeRunning(const IMImageCombinedOperationPtr& operation) {
    // Callers pass a locked weak pointer, which is null once the operation is destroyed. Erasing
    // an operation that has already left changes nothing, so a cancel and a late callback may both
    // come here.
    if (!operation) return;
    std::lock_guard guard(runningLock_);
    runningOperations_.erase(operation);
}

void IMImageManager::cancelAll() {
    std::set<IMImageCombinedOperationPtr> running;
    {
        std::lock_guard guard(runningLock_);
        // cancel calls removeRunning, which takes runningLock_ and erases from the set, so a copy
        // is walked with the lock released. The copy also keeps the operations alive meanwhile;
        // loads begun after it is taken are not cancelled.
        running = runningOperations_;
    }
    for (const auto& operation : running)
        operation->cancel();
}

bool IMImageManager::isRunning() const {
    std::lock_guard guard(runningLock_);
    return !runningOperations_.empty();
}

void IMImageManager::removeFailedURL(const std::optional<URL>& url) {
    if (!url) return;
    std::lock_guard guard(failedURLsLock_);
    // Erased by the same full text used on insertion; a URL that was never blocked is ignored.
    failedURLs_.erase(url->absoluteString());
}

void IMImageManager::removeAllFailedURLs() {
    std::lock_guard guard(failedURLsLock_);
    failedURLs_.clear();
}

bool IMImageManager::isFailedURL(const URL& url) const {
    std::lock_guard guard(failedURLsLock_);
    // The match is on exact text, so another spelling of the same address does not count as
    // failed.
    return failedURLs_.count(url.absoluteString()) > 0;
}

} // namespace qx::imaging
