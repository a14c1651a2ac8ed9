/*
 * Declares a two-level image cache and the token that cancels one of its queries. The inline store
 * overloads all end in the one storeImage that takes a load context and a cache type, and the
 * short query overloads end in the one queryCacheOperationForKey that takes both, so the defaults
 * are fixed here and the work is done in one place for each. Public calls take the key as a
 * pointer, while the private helpers take a reference and so need a key that exists. Instances are
 * meant to be held by shared_ptr, which lets work in progress keep the cache alive.
 */
#pragma once
#include "imaging/cache/IMDiskCache.h"
#include "imaging/cache/IMImageCacheDefine.h"
#include "imaging/cache/IMMemoryCache.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"

#include <mutex>

namespace qx::imaging {

// The cancellable handle of an asynchronous cache query. Its done callback runs exactly once:
// with the result, or with (nil, nil, none) when cancelled before the result went out.
class IMImageCacheToken : public IMImageOperation {
public:
    using Done = IMImageCacheProtocol::QueryCompletion;
    IMImageCacheToken(std::string key, Done done, std::shared_ptr<IMCallbackQueue> queue);
    // Can come from another thread while the result is on its way; the callback goes to whichever
    // side takes it first.
    void cancel() override;
    bool isCancelled() const;
    // Returned by reference without a lock, so key_ must not change after construction, and the
    // reference must not outlive the token.
    const std::string& key() const { return key_; }
    // Takes the callback for delivery unless cancelled; afterwards a cancel calls nothing.
    Done takeDoneBlock();

private:
    std::string key_;
    // Mutable so that a const method such as isCancelled can lock it.
    mutable std::mutex lock_;
    bool cancelled_ = false;
    Done doneBlock_;
    std::shared_ptr<IMCallbackQueue> callbackQueue_;
};

// Two-level image cache: decoded images in memory in front of encoded bytes on disk. All disk
// work of one instance runs on its serial I/O queue.
class IMImageCache : public IMImageCacheProtocol,
                     public std::enable_shared_from_this<IMImageCache> {
public:
    using SizeCompletion = std::function<void(std::uint64_t count, std::uint64_t size)>;
    using AdditionalCachePath = std::function<std::optional<std::string>(const std::string& key)>;

    static std::shared_ptr<IMImageCache> sharedImageCache();
    // A null config means the process-wide default configuration.
    static std::shared_ptr<IMImageCache> initWithNamespace(const std::string& ns,
                                                           const std::string* directory = nullptr,
                                                           IMImageCacheConfigPtr config = nullptr);
    ~IMImageCache() override;

    static std::string userCacheDirectory();
    static std::string defaultDiskCacheDirectory();
    static void setDefaultDiskCacheDirectory(std::string directory);

    // These accessors return references to the cache's own pointers; copy the shared_ptr to keep
    // the object beyond the cache's life.
    const IMImageCacheConfigPtr& config() const { return config_; }
    const IMMemoryCachePtr& memoryCache() const { return memoryCache_; }
    const IMDiskCachePtr& diskCache() const { return diskCache_; }
    const std::string& diskCachePath() const { return diskCachePath_; }
    const dispatch::QueuePtr& ioQueue() const { return ioQueue_; }
    // Set this before other threads use the cache, since it is a plain std::function with no lock
    // beside it. It may answer nullopt for a key it has no path for.
    AdditionalCachePath additionalCachePathBlock;
    std::optional<std::string> cachePathForKey(const std::string* key) const;

    // Store.
    void storeImage(IMImagePtr image, const std::string* key, Completion completion) {
        // No encoded bytes are at hand here, only the decoded image, so the data argument is
        // nullopt rather than empty data.
        storeImage(std::move(image), std::nullopt, key, 0, nullptr, IMCacheTypeAll,
                   std::move(completion));
    }
    void storeImageData(Data data, const std::string* key, Completion completion) {
        storeImage(nullptr, std::move(data), key, 0, nullptr, IMCacheTypeAll,
                   std::move(completion));
    }
    // To memory, and to disk as well when toDisk.
    void storeImage(IMImagePtr image, const std::string* key, bool toDisk, Completion completion) {
        storeImage(std::move(image), std::nullopt, key, toDisk, std::move(completion));
    }
    void storeImage(IMImagePtr image, std::optional<Data> imageData, const std::string* key,
                    bool toDisk, Completion completion) {
        // True becomes IMCacheTypeAll (3) and false IMCacheTypeMemory (2). The flag cannot ask for
        // disk alone; that takes the overload below with IMCacheTypeDisk (1).
        storeImage(std::move(image), std::move(imageData), key, 0, nullptr,
                   toDisk ? IMCacheTypeAll : IMCacheTypeMemory, std::move(completion));
    }
    // The key and the context are borrowed pointers, so work that goes on after the call returns
    // must use its own copies of them.
    void storeImage(IMImagePtr image, std::optional<Data> imageData, const std::string* key,
                    IMLoadOptions options, const IMLoadContext* context, IMCacheType cacheType,
                    Completion completion) override;
    void storeImageToMemory(IMImagePtr image, const std::string* key);
    void storeImageDataToDisk(const Data* data, const std::string* key);

    // Query.
    using IMImageCacheProtocol::queryImageForKey;
    // The using declaration above keeps the base's overload without a cache type visible. Without
    // it this override would hide that overload, and such calls on an IMImageCache would not
    // compile.
    IMImageOperationPtr queryImageForKey(const std::string* key, IMLoadOptions options,
                                         const IMLoadContext* context, IMCacheType cacheType,
                                         QueryCompletion completion) override;
    // The options here are IMCacheOption bits, while queryImageForKey takes load options;
    // IMCacheOptionsFromLoadOptions translates between them.
    std::shared_ptr<IMImageCacheToken> queryCacheOperationForKey(const std::string* key,
                                                                 IMCacheOptions options,
                                                                 const IMLoadContext* context,
                                                                 IMCacheType queryCacheType,
                                                                 QueryCompletion done);
    // The short forms: no options, no context, every store.
    std::shared_ptr<IMImageCacheToken> queryCacheOperationForKey(const std::string* key,
                                                                 QueryCompletion done) {
        return queryCacheOperationForKey(key, 0, nullptr, IMCacheTypeAll, std::move(done));
    }
    // Still sends a null context, for which IMContextCallbackQueue answers the main queue.
    std::shared_ptr<IMImageCacheToken> queryCacheOperationForKey(const std::string* key,
                                                                 IMCacheOptions options,
                                                                 QueryCompletion done) {
        return queryCacheOperationForKey(key, options, nullptr, IMCacheTypeAll, std::move(done));
    }
    std::shared_ptr<IMImageCacheToken> queryCacheOperationForKey(const std::string* key,
                                                                 IMCacheOptions options,
                                                                 const IMLoadContext* context,
                                                                 QueryCompletion done) {
        return queryCacheOperationForKey(key, options, context, IMCacheTypeAll, std::move(done));
    }
    // The image the disk holds under the key, decoded, without touching the memory cache.
    IMImagePtr diskImageForKey(const std::string* key);
    IMImagePtr imageFromMemoryCacheForKey(const std::string* key);
    IMImagePtr imageFromDiskCacheForKey(const std::string* key, IMCacheOptions options = 0,
                                        const IMLoadContext* context = nullptr);
    IMImagePtr imageFromCacheForKey(const std::string* key, IMCacheOptions options = 0,
                                    const IMLoadContext* context = nullptr);
    // Answers through its return value, so the caller waits for the disk; the form with a
    // completion below does not return the data.
    std::optional<Data> diskImageDataForKey(const std::string* key);
    void diskImageDataQueryForKey(const std::string* key,
                                  std::function<void(std::optional<Data>)> completion);
    void diskImageExistsWithKey(const std::string* key, std::function<void(bool)> completion);
    bool diskImageDataExistsWithKey(const std::string* key);

    // Remove, contains, clear, maintenance.
    void removeImageForKey(const std::string* key, bool fromMemory, bool fromDisk,
                           Completion completion);
    // The cache type names the same four scopes as the two flags above: None (0) is neither store,
    // Disk (1) and Memory (2) are one each, and All (3) is both.
    void removeImageForKey(const std::string* key, IMCacheType cacheType,
                           Completion completion) override;
    void removeImageFromMemoryForKey(const std::string* key);
    void removeImageFromDiskForKey(const std::string* key);
    // The completion gets a cache type, not a bool, so it can tell which store holds the key;
    // IMCacheTypeNone (0) means neither.
    void containsImageForKey(const std::string* key, IMCacheType cacheType,
                             ContainsCompletion completion) override;
    void clearMemory();
    void clearDiskOnCompletion(Completion completion);
    void clearWithCacheType(IMCacheType cacheType, Completion completion) override;
    void deleteOldFilesWithCompletionBlock(Completion completion);
    std::uint64_t totalDiskSize();
    std::uint64_t totalDiskCount();
    // The completion takes the count first and the size second. Both are std::uint64_t, so
    // swapping them still compiles.
    void calculateSizeWithCompletionBlock(SizeCompletion completion);
    void applicationWillTerminate();

    // Prefer initWithNamespace: shared_from_this throws std::bad_weak_ptr on an instance no
    // shared_ptr owns, and for the same reason it cannot be used inside this constructor.
    IMImageCache(const std::string& ns, const std::string* directory, IMImageCacheConfigPtr config);

private:
    void migrateDiskCacheDirectory();
    std::optional<Data> diskImageDataBySearchingAllPathsForKey(const std::string& key);
    // Unlike the public overload, this one is given the bytes by its caller, so a read already
    // made need not be repeated.
    IMImagePtr diskImageForKey(const std::string& key, const std::optional<Data>& data,
                               IMCacheOptions options, const IMLoadContext* context);
    void syncDiskToMemory(const IMImagePtr& image, const std::string& key);
    void writeToDisk(const IMImagePtr& image, const std::optional<Data>& data,
                     const std::string& key);
    // Being static, it cannot see config_, so a setting such as shouldCacheImagesInMemory needs a
    // check of its own.
    static bool shouldCacheToMemory(const IMLoadContext* context);
    // Callers must go on with the returned image, not with the one they passed in.
    static IMImagePtr adjustedMemoryImage(IMImagePtr image, IMCacheOptions options,
                                          const IMLoadContext* context);

    // Members are built in this order and destroyed in reverse. The configuration comes first
    // because the makers of both stores take it, and the path precedes the disk store, whose maker
    // takes a path.
    IMImageCacheConfigPtr config_;
    // Serial by default. With concurrent ioQueueAttributes disk reads may overlap, so code on this
    // queue must not count on reads running one at a time.
    dispatch::QueuePtr ioQueue_;
    IMMemoryCachePtr memoryCache_;
    std::string diskCachePath_;
    IMDiskCachePtr diskCache_;
    NotificationCenter::Token terminateObserver_ = 0;
};

} // namespace qx::imaging
