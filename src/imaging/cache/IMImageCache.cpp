/*
 * Keeps images by key in a memory cache in front of a disk store, and answers stores, queries,
 * removals and size requests over both. Lookups try memory first, then read bytes on one I/O
 * queue, decode them and, when the configuration and context allow it, put the result back in
 * memory. Work that changes the disk store goes through that queue as a barrier, so on a
 * concurrent queue reads may overlap but a write runs alone. An unfinished query is held by a
 * token whose lock decides whether the result or the cancel reaches the caller.
 */
#include "imaging/cache/IMImageCache.h"

#include "imaging/IMImageLog.h"
#include "imaging/IMKeptForProcess.h"
#include "imaging/cache/IMDiskCacheReading.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/transform/IMImageTransformer.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Paths.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qx::imaging {

namespace {

// Part of the path of caches already on disk: with another name, a cache using the default
// directory would start from an empty folder.
constexpr const char* kCacheFolderName = "com.trelwoven.IMImageCache";
constexpr const char* kExtendedObjectClass = "IMExtendedObject";
// writeToDisk archives the extended object under this key and diskImageForKey looks it up by the
// same one, so a change leaves objects already stored unfound.
constexpr const char* kExtendedObjectRoot = "root";

// Guards defaultDirectory(), which caches built on different threads may read and set at once.
std::mutex& directoryLock() {
    static std::mutex lock;
    return lock;
}
// Touch it only with directoryLock() held. An empty string means that no directory is set yet.
std::string& defaultDirectory() {
    static auto& directory = IMKeptForProcess(std::string());
    return directory;
}

// Follows std::filesystem rules: "/c" and "x" give "/c/x", but an absolute b replaces a
// altogether.
std::string joined(const std::string& a, const std::string& b) {
    return (fs::path(a) / b).string();
}

// An empty completion is dropped here, so callers can pass theirs on unchecked.
void runOnMain(IMImageCacheProtocol::Completion completion) {
    if (completion) dispatch::Queue::main()->async(std::move(completion));
}

} // namespace

// ---- token

IMImageCacheToken::IMImageCacheToken(std::string key, Done done,
                                     std::shared_ptr<IMCallbackQueue> queue)
    : key_(std::move(key)), doneBlock_(std::move(done)), callbackQueue_(std::move(queue)) {}

// Only a snapshot: a cancel may arrive right after it returns. Whoever delivers a result must
// still go through takeDoneBlock.
bool IMImageCacheToken::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// Hands the block out at most once. The caller that gets it owes the one call to it; after a
// cancel or an earlier take the answer is null and nothing may be delivered.
IMImageCacheToken::Done IMImageCacheToken::takeDoneBlock() {
    std::lock_guard guard(lock_);
    if (cancelled_) return nullptr;
    return std::exchange(doneBlock_, nullptr);
}

// Takes the block under the same lock as takeDoneBlock, so exactly one of the two gets it: the
// query ends with either its result or this empty answer, not both. A second cancel does nothing.
void IMImageCacheToken::cancel() {
    Done done;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        done = std::exchange(doneBlock_, nullptr);
    }
    // Only a query whose result has not gone out yet hears of the cancel.
    if (!done) return;
    // Reached with the lock released, so the block can call back into the token without
    // deadlocking on a mutex that is not recursive.
    auto queue = callbackQueue_ ? callbackQueue_ : IMCallbackQueue::mainQueue();
    queue->async([done = std::move(done)] { done(nullptr, std::nullopt, IMCacheTypeNone); });
}

// ---- construction

std::shared_ptr<IMImageCache> IMImageCache::sharedImageCache() {
    // The static is initialised once even when several threads make the first call together, so
    // they share one cache and one I/O queue for the "default" folder.
    static const auto& shared = IMKeptForProcess(initWithNamespace("default"));
    return shared;
}

std::shared_ptr<IMImageCache> IMImageCache::initWithNamespace(const std::string& ns,
                                                              const std::string* directory,
                                                              IMImageCacheConfigPtr config) {
    // Construction has two stages because the observer needs a weak pointer to the cache, which
    // does not exist until make_shared has returned.
    auto cache = std::make_shared<IMImageCache>(ns, directory, std::move(config));
    cache->migrateDiskCacheDirectory();
    std::weak_ptr<IMImageCache> weak = cache;
    // The observer holds the cache weakly, so being registered does not keep it alive; a
    // notification that comes after the last owner has gone finds nothing to lock.
    cache->terminateObserver_ = NotificationCenter::defaultCenter().addObserver(
        kApplicationWillTerminateNotification, nullptr, nullptr, [weak](const Notification&) {
            if (auto strong = weak.lock()) strong->applicationWillTerminate();
        });
    return cache;
}

IMImageCache::IMImageCache(const std::string& ns, const std::string* directory,
                           IMImageCacheConfigPtr config) {
    // A private copy, so that later changes to the caller's configuration object do not reach a
    // running cache. Both stores are given this same copy.
    config_ = (config ? config : IMImageCacheConfig::defaultCacheConfig())->copy();
    const char* label = "com.trelwoven.IMImageCache.ioQueue";
    const auto& attributes = config_->ioQueueAttributes;
    // Serial unless the configuration asks for a concurrent queue. Code that changes the disk
    // store must use the barrier calls in either case, since on a concurrent queue a plain async
    // could run beside a read.
    ioQueue_ = attributes && attributes->concurrent ? dispatch::Queue::concurrent(label)
                                                    : dispatch::Queue::serial(label);
    // A factory in the configuration replaces the built-in store, here and for the disk store
    // below.
    memoryCache_ = config_->memoryCacheClass ? config_->memoryCacheClass(config_)
                                             : IMMemoryCache::initWithConfig(config_);
    // With no directory given and no default set, the namespace "default" ends up in
    // "com.trelwoven.IMImageCache/default" under the user's caches directory, the very folder
    // migrateDiskCacheDirectory moves old data to.
    diskCachePath_ = joined(directory ? *directory : defaultDiskCacheDirectory(), ns);
    diskCache_ = config_->diskCacheClass ? config_->diskCacheClass(diskCachePath_, config_)
                                         : std::make_shared<IMDiskCache>(diskCachePath_, config_);
}

IMImageCache::~IMImageCache() {
    // A cache built by the constructor alone has no observer to remove.
    if (terminateObserver_) NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
}

std::string IMImageCache::userCacheDirectory() {
    return Paths::cachesDirectory();
}

std::string IMImageCache::defaultDiskCacheDirectory() {
    // Held across both the test and the assignment, so two first callers cannot write the string
    // at the same time. The returned copy is made under the lock too.
    std::lock_guard guard(directoryLock());
    if (defaultDirectory().empty())
        defaultDirectory() = joined(userCacheDirectory(), kCacheFolderName);
    return defaultDirectory();
}

// Affects caches constructed later without a directory of their own; existing ones keep the path
// they were built with. An empty string brings the built-in location back at the next read.
void IMImageCache::setDefaultDiskCacheDirectory(std::string directory) {
    std::lock_guard guard(directoryLock());
    defaultDirectory() = std::move(directory);
}

void IMImageCache::migrateDiskCacheDirectory() {
    // Tested before the once flag, so a cache with a custom store does not use up the single
    // migration of the process.
    if (!std::dynamic_pointer_cast<IMDiskCache>(diskCache_)) return;
    static std::once_flag once;
    std::call_once(once, [this] {
        std::string base = userCacheDirectory();
        std::string to = joined(joined(base, kCacheFolderName), "default");
        std::string from =
            joined(joined(base, "default"), std::string(kCacheFolderName) + ".default");
        // Moving the folder changes the store, hence the barrier. Being queued during
        // initWithNamespace, it precedes the reads and writes that callers later queue on this
        // cache. The block owns the disk store, so it can run even if the cache is gone by then.
        ioQueue_->barrierAsync(
            [disk = diskCache_, from, to] { disk->moveCacheDirectoryFromPath(from, to); });
    });
}

std::optional<std::string> IMImageCache::cachePathForKey(const std::string* key) const {
    if (!key) return std::nullopt;
    return diskCache_->cachePathForKey(*key);
}

// ---- store

void IMImageCache::storeImageToMemory(IMImagePtr image, const std::string* key) {
    if (!image || !key) return;
    // Worked out first because the next line moves the image away.
    std::uint64_t cost = im_memoryCost(*image);
    memoryCache_->setObject(std::move(image), *key, cost);
}

void IMImageCache::storeImageDataToDisk(const Data* data, const std::string* key) {
    if (!data || !key) return;
    // Waits until the write is done, which is why the block may use the caller's pointers
    // directly.
    ioQueue_->barrierSync([&] { diskCache_->setData(data, *key); });
}

// Call it only inside a barrier block on the I/O queue, as both uses in storeImage do.
void IMImageCache::writeToDisk(const IMImagePtr& image, const std::optional<Data>& data,
                               const std::string& key) {
    // The bytes go first: the default store keeps extended data as an attribute of the key's file,
    // so the file has to be there before setExtendedData.
    if (data) diskCache_->setData(&*data, key);
    if (!image) return;
    Value extended = im_extendedObject(*image);
    if (extended.isNilOrNull()) return;
    Error error;
    auto archived = KeyedArchiver::archivedData(
        kExtendedObjectClass, Dictionary{{kExtendedObjectRoot, extended}}, &error);
    // A failed archive costs only the extended object; the image bytes written above stay.
    if (!archived) {
        IMLog("NSKeyedArchiver archive failed with error: %s", error.description().c_str());
        return;
    }
    diskCache_->setExtendedData(&*archived, key);
}

// Puts the image in memory on the calling thread, then finds bytes for the disk: those given,
// those an animated image carries, or a fresh encoding. The completion runs inline when no disk
// write is due, and otherwise on the context's callback queue after the write.
void IMImageCache::storeImage(IMImagePtr image, std::optional<Data> imageData,
                              const std::string* key, IMLoadOptions, const IMLoadContext* context,
                              IMCacheType cacheType, Completion completion) {
    if ((!image && !imageData) || !key) {
        if (completion) completion();
        return;
    }
    bool toMemory = cacheType == IMCacheTypeMemory || cacheType == IMCacheTypeAll;
    bool toDisk = cacheType == IMCacheTypeDisk || cacheType == IMCacheTypeAll;
    if (image && toMemory && config_->shouldCacheImagesInMemory) storeImageToMemory(image, key);
    if (!toDisk) {
        if (completion) completion();
        return;
    }
    if (!imageData && image) {
        // An animated image that still holds its encoded data is stored with those bytes, which
        // saves an encode and keeps the animation as it was.
        if (auto animated = dynamic_cast<IMAnimatedImageProvider*>(image.get()))
            if (const Data* own = animated->animatedImageData()) imageData = *own;
    }
    // The queue, the key and the encode options are taken out of the caller's pointers now,
    // because the blocks below run after this call has returned.
    auto queue = IMContextCallbackQueue(context);
    auto finish = [completion = std::move(completion), queue]() mutable {
        if (completion) queue->async(std::move(completion));
    };
    auto self = shared_from_this();
    std::string keyCopy = *key;
    // An entry without an image has bytes, or the first check would have returned. Past this
    // branch there is an image and no data.
    if (imageData || !image) {
        ioQueue_->barrierAsync(
            [self, image, imageData = std::move(imageData), keyCopy, finish]() mutable {
                self->writeToDisk(image, imageData, keyCopy);
                finish();
            });
        return;
    }
    IMImageCoderOptions encodeOptions;
    if (context)
        if (auto given = context->get(IMLoadContextImageEncodeOptions).dictionary())
            encodeOptions = *given;
    // Encoding runs on a global queue so that it does not hold up reads and writes waiting on the
    // I/O queue; only the finished bytes go there.
    dispatch::Queue::global(dispatch::Priority::High)
        ->async([self, image, keyCopy, finish, encodeOptions]() mutable {
            IMImageFormat format = im_imageFormat(*image);
            // Picks a format for an image that does not name one: 12 frames give GIF, one frame
            // with alpha gives PNG, and one opaque frame gives JPEG, which has no alpha channel.
            if (format == IMImageFormatUndefined) {
                if (im_imageFrameCount(*image) > 1)
                    format = IMImageFormatGIF;
                else
                    format = image->containsAlpha() ? IMImageFormatPNG : IMImageFormatJPEG;
            }
            auto encoded = IMImageCodersManager::sharedManager()->encodedDataWithImage(
                image, format, encodeOptions);
            self->ioQueue_->barrierAsync(
                [self, image, encoded = std::move(encoded), keyCopy, finish]() mutable {
                    self->writeToDisk(image, encoded, keyCopy);
                    finish();
                });
        });
}

// ---- query

bool IMImageCache::shouldCacheToMemory(const IMLoadContext* context) {
    // Memory is allowed unless the context names a store type that leaves it out: no context or no
    // number means yes, IMCacheTypeDisk means no.
    if (!context) return true;
    auto n = context->get(IMLoadContextStoreCacheType).number();
    if (!n) return true;
    auto type = n->int64Value();
    return type == IMCacheTypeMemory || type == IMCacheTypeAll;
}

// Fits a memory hit to the query's options. Null means the hit does not serve, and callers treat
// it as a miss and go on to the disk.
IMImagePtr IMImageCache::adjustedMemoryImage(IMImagePtr image, IMCacheOptions options,
                                             const IMLoadContext* context) {
    if (!image) return nullptr;
    // Tested before the class option, so a still copy is returned without comparing its class. The
    // cached animated image itself is left untouched.
    if ((options & IMCacheOptionFirstFrameOnly) && im_imageFrameCount(*image) > 1) {
        // A still copy of the shown bitmap: the same pixels and scale, no animation.
        auto still = std::make_shared<IMImage>(image->width(), image->height(), image->pixels(),
                                               image->bytesPerRow(), image->bitmapInfo(),
                                               image->bitsPerPixel());
        still->setScale(image->scale());
        return still;
    }
    if ((options & IMCacheOptionMatchAnimatedClass) && context) {
        std::string wanted = context->get(IMLoadContextAnimatedImageClass).stringOr();
        if (!wanted.empty() && image->className() != wanted) return nullptr;
    }
    return image;
}

IMImagePtr IMImageCache::imageFromMemoryCacheForKey(const std::string* key) {
    return key ? memoryCache_->objectForKey(*key) : nullptr;
}

// Call it on the I/O queue. The extra path is asked for only after the store has missed, and a
// file found there is read under the default bound of IMReadFileWithOptions, 256 MiB.
std::optional<Data> IMImageCache::diskImageDataBySearchingAllPathsForKey(const std::string& key) {
    if (auto data = diskCache_->dataForKey(key)) return data;
    if (!additionalCachePathBlock) return std::nullopt;
    auto path = additionalCachePathBlock(key);
    if (!path) return std::nullopt;
    return IMReadFileWithOptions(*path, config_->diskCacheReadingOptions);
}

IMImagePtr IMImageCache::diskImageForKey(const std::string& key, const std::optional<Data>& data,
                                         IMCacheOptions options, const IMLoadContext* context) {
    if (!data) return nullptr;
    auto image =
        IMDecodeCachedImageData(*data, &key, IMLoadOptionsFromCacheOptions(options), context);
    if (!image) return nullptr;
    if (auto extended = diskCache_->extendedDataForKey(key)) {
        Error error;
        auto archive = KeyedArchiver::unarchive(*extended, &error);
        if (!archive)
            IMLog("NSKeyedUnarchiver unarchive failed with error: %s", error.description().c_str());
        // An archive that cannot be read is logged and leaves an empty extended object; the
        // decoded image is still returned.
        setIm_extendedObject(*image, archive ? archive->values.get(kExtendedObjectRoot) : Value());
    }
    return image;
}

void IMImageCache::syncDiskToMemory(const IMImagePtr& image, const std::string& key) {
    if (!image || !config_->shouldCacheImagesInMemory) return;
    std::string memoryKey = key;
    // A thumbnail decoded under a plain key must not pass for the full image in memory, so it is
    // filed under a key that carries its size and aspect setting. A key that already contains
    // "-Thumbnail(" is kept, or the suffix would be added twice.
    if (im_isThumbnail(*image) && key.find("-Thumbnail(") == std::string::npos) {
        auto options = im_decodeOptions(*image);
        // These values stand when the image carries no decode options: a zero size, with the
        // aspect ratio preserved.
        Size size{};
        bool preserve = true;
        if (options) {
            if (auto s = options->get(IMImageCoderDecodeThumbnailPixelSize).sizeValue()) size = *s;
            if (auto p = options->get(IMImageCoderDecodePreserveAspectRatio).number())
                preserve = p->boolValue();
        }
        if (auto thumbnailKey = IMThumbnailCacheKey(&key, size, preserve))
            memoryKey = *thumbnailKey;
    }
    memoryCache_->setObject(image, memoryKey, im_memoryCost(*image));
}

IMImageOperationPtr IMImageCache::queryImageForKey(const std::string* key, IMLoadOptions options,
                                                   const IMLoadContext* context,
                                                   IMCacheType cacheType,
                                                   QueryCompletion completion) {
    return queryCacheOperationForKey(key, IMCacheOptionsFromLoadOptions(options), context,
                                     cacheType, std::move(completion));
}

// Answers from memory at once when that is enough and returns no token. Otherwise it makes a token
// and runs one disk step on the I/O queue, either waiting for it or delivering later on the
// callback queue.
std::shared_ptr<IMImageCacheToken>
IMImageCache::queryCacheOperationForKey(const std::string* key, IMCacheOptions options,
                                        const IMLoadContext* context, IMCacheType queryCacheType,
                                        QueryCompletion done) {
    // Usable only until the token is made, since done is moved into it there.
    auto deliverNow = [&](IMImagePtr image, IMCacheType type) {
        if (done) done(std::move(image), std::nullopt, type);
    };
    if (!key || queryCacheType == IMCacheTypeNone) {
        deliverNow(nullptr, IMCacheTypeNone);
        return nullptr;
    }
    IMImagePtr memoryImage;
    if (queryCacheType != IMCacheTypeDisk)
        memoryImage = adjustedMemoryImage(imageFromMemoryCacheForKey(key), options, context);
    // A memory-only query ends here on a miss too, with type memory and a null image, so the image
    // and not the type tells a hit. A hit goes on to the disk only when its data is wanted as
    // well.
    if (queryCacheType == IMCacheTypeMemory ||
        (memoryImage && !(options & IMCacheOptionQueryMemoryData))) {
        deliverNow(memoryImage, IMCacheTypeMemory);
        return nullptr;
    }
    auto token = std::make_shared<IMImageCacheToken>(
        *key, std::move(done),
        IMContextObject<IMCallbackQueue>(context, IMLoadContextCallbackQueue));
    // Each case has its own flag: after a memory hit, IMCacheOptionQueryDiskDataSync alone does
    // not make the query wait.
    bool sync = memoryImage ? (options & IMCacheOptionQueryMemoryDataSync) != 0
                            : (options & IMCacheOptionQueryDiskDataSync) != 0;
    auto self = shared_from_this();
    std::optional<IMLoadContext> contextCopy;
    if (context) contextCopy = *context;
    std::string keyCopy = *key;
    // Captures copies and a strong reference to the cache, because in the asynchronous case it
    // runs after the caller's key and context may be gone.
    auto diskStep = [self, token, memoryImage, options, contextCopy,
                     keyCopy](IMImagePtr& image, std::optional<Data>& data) {
        if (token->isCancelled()) return;
        data = self->diskImageDataBySearchingAllPathsForKey(keyCopy);
        // Checked again after the read, so a cancel made meanwhile saves the decode.
        if (token->isCancelled()) return;
        // With a memory hit only the bytes were missing; the image goes out as found, even if the
        // disk has no data.
        if (memoryImage) {
            image = memoryImage;
            return;
        }
        if (!data) return;
        const IMLoadContext* ctx = contextCopy ? &*contextCopy : nullptr;
        bool toMemory = shouldCacheToMemory(ctx);
        // A query ahead of this one on the I/O queue may have filled memory since the first look;
        // a hit here spares a second decode.
        if (toMemory && self->config_->shouldCacheImagesInMemory)
            image = self->memoryCache_->objectForKey(keyCopy);
        if (image) return;
        image = self->diskImageForKey(keyCopy, data, options, ctx);
        if (toMemory) self->syncDiskToMemory(image, keyCopy);
    };
    if (sync) {
        IMImagePtr image;
        std::optional<Data> data;
        ioQueue_->sync([&] { diskStep(image, data); });
        // Delivered on the calling thread, before the token is returned.
        if (auto block = token->takeDoneBlock()) block(image, data, IMCacheTypeDisk);
        return token;
    }
    auto queue = IMContextCallbackQueue(context);
    ioQueue_->async([diskStep, token, queue] {
        IMImagePtr image;
        std::optional<Data> data;
        diskStep(image, data);
        // Saves a needless hop to the callback queue. The deciding test is takeDoneBlock inside
        // the block, which also catches a cancel made while that block was waiting.
        if (token->isCancelled()) return;
        queue->async([token, image, data] {
            if (auto block = token->takeDoneBlock()) block(image, data, IMCacheTypeDisk);
        });
    });
    return token;
}

// Waits for the read, then decodes on the calling thread.
IMImagePtr IMImageCache::imageFromDiskCacheForKey(const std::string* key, IMCacheOptions options,
                                                  const IMLoadContext* context) {
    if (!key) return nullptr;
    auto data = diskImageDataForKey(key);
    auto image = diskImageForKey(*key, data, options, context);
    if (shouldCacheToMemory(context)) syncDiskToMemory(image, *key);
    return image;
}

IMImagePtr IMImageCache::imageFromCacheForKey(const std::string* key, IMCacheOptions options,
                                              const IMLoadContext* context) {
    // A null key passes through both lookups and comes back as null.
    auto image = adjustedMemoryImage(imageFromMemoryCacheForKey(key), options, context);
    return image ? image : imageFromDiskCacheForKey(key, options, context);
}

// Decodes with no options and no context, and does not put the result in memory.
IMImagePtr IMImageCache::diskImageForKey(const std::string* key) {
    if (!key) return nullptr;
    auto data = diskImageDataForKey(key);
    return data ? diskImageForKey(*key, data, 0, nullptr) : nullptr;
}

std::optional<Data> IMImageCache::diskImageDataForKey(const std::string* key) {
    if (!key) return std::nullopt;
    std::optional<Data> data;
    // The local can be captured by reference because sync returns only after the block has run. Do
    // not call this from the I/O queue: on a serial queue it would wait for itself.
    ioQueue_->sync([&] { data = diskImageDataBySearchingAllPathsForKey(*key); });
    return data;
}

void IMImageCache::diskImageDataQueryForKey(const std::string* key,
                                            std::function<void(std::optional<Data>)> completion) {
    std::optional<std::string> keyCopy;
    if (key) keyCopy = *key;
    // The block owns the cache until it has run. A null key still completes, with no data.
    ioQueue_->async([self = shared_from_this(), keyCopy, completion = std::move(completion)] {
        std::optional<Data> data;
        if (keyCopy) data = self->diskImageDataBySearchingAllPathsForKey(*keyCopy);
        if (completion) dispatch::Queue::main()->async([completion, data] { completion(data); });
    });
}

void IMImageCache::diskImageExistsWithKey(const std::string* key,
                                          std::function<void(bool)> completion) {
    std::optional<std::string> keyCopy;
    if (key) keyCopy = *key;
    // Like the data query, it answers on the main queue, and a null key counts as absent.
    ioQueue_->async([self = shared_from_this(), keyCopy, completion = std::move(completion)] {
        bool exists = keyCopy && self->diskCache_->containsDataForKey(*keyCopy);
        if (completion)
            dispatch::Queue::main()->async([completion, exists] { completion(exists); });
    });
}

bool IMImageCache::diskImageDataExistsWithKey(const std::string* key) {
    if (!key) return false;
    bool exists = false;
    ioQueue_->sync([&] { exists = diskCache_->containsDataForKey(*key); });
    return exists;
}

// ---- remove, contains, clear

void IMImageCache::removeImageForKey(const std::string* key, bool fromMemory, bool fromDisk,
                                     Completion completion) {
    if (!key) return;
    if (fromMemory && config_->shouldCacheImagesInMemory) memoryCache_->removeObjectForKey(*key);
    // Without disk work the completion runs inline; otherwise it runs on the main queue once the
    // removal is done.
    if (!fromDisk) {
        if (completion) completion();
        return;
    }
    ioQueue_->barrierAsync([self = shared_from_this(), keyCopy = *key, completion] {
        self->diskCache_->removeDataForKey(keyCopy);
        runOnMain(completion);
    });
}

void IMImageCache::removeImageForKey(const std::string* key, IMCacheType cacheType,
                                     Completion completion) {
    switch (cacheType) {
    case IMCacheTypeNone:
        return removeImageForKey(key, false, false, std::move(completion));
    case IMCacheTypeDisk:
        return removeImageForKey(key, false, true, std::move(completion));
    case IMCacheTypeMemory:
        return removeImageForKey(key, true, false, std::move(completion));
    case IMCacheTypeAll:
        return removeImageForKey(key, true, true, std::move(completion));
    // A type outside the four removes nothing but still completes.
    default:
        if (completion) completion();
    }
}

void IMImageCache::removeImageFromMemoryForKey(const std::string* key) {
    if (key) memoryCache_->removeObjectForKey(*key);
}

void IMImageCache::removeImageFromDiskForKey(const std::string* key) {
    if (!key) return;
    // Waits for the removal, so a disk lookup made afterwards on the same thread does not find the
    // old file.
    ioQueue_->barrierSync([&] { diskCache_->removeDataForKey(*key); });
}

// Reports the first place that holds the key, memory before disk. Memory answers and refusals come
// inline, while a disk answer comes later on the main queue.
void IMImageCache::containsImageForKey(const std::string* key, IMCacheType cacheType,
                                       ContainsCompletion completion) {
    auto answer = [&](IMCacheType type) {
        if (completion) completion(type);
    };
    if (cacheType != IMCacheTypeMemory && cacheType != IMCacheTypeDisk &&
        cacheType != IMCacheTypeAll)
        return answer(IMCacheTypeNone);
    if (cacheType != IMCacheTypeDisk) {
        bool hit = imageFromMemoryCacheForKey(key) != nullptr;
        if (hit) return answer(IMCacheTypeMemory);
        if (cacheType == IMCacheTypeMemory) return answer(IMCacheTypeNone);
    }
    // Copies the completion instead of using answer, which refers to a parameter that is gone by
    // the time the disk replies.
    diskImageExistsWithKey(key, [completion](bool exists) {
        if (completion) completion(exists ? IMCacheTypeDisk : IMCacheTypeNone);
    });
}

void IMImageCache::clearMemory() {
    memoryCache_->removeAllObjects();
}

void IMImageCache::clearDiskOnCompletion(Completion completion) {
    ioQueue_->barrierAsync([self = shared_from_this(), completion] {
        self->diskCache_->removeAllData();
        runOnMain(completion);
    });
}

void IMImageCache::clearWithCacheType(IMCacheType cacheType, Completion completion) {
    switch (cacheType) {
    case IMCacheTypeAll:
        clearMemory();
        // For all types the completion waits for the disk part, so it is passed on and not called
        // here.
        [[fallthrough]];
    case IMCacheTypeDisk:
        return clearDiskOnCompletion(std::move(completion));
    case IMCacheTypeMemory:
        clearMemory();
        // Clearing memory is finished by now, so the shared default only has to call the
        // completion.
        [[fallthrough]];
    default:
        if (completion) completion();
    }
}

void IMImageCache::deleteOldFilesWithCompletionBlock(Completion completion) {
    // Trimming deletes files, so it needs the barrier like other removals.
    ioQueue_->barrierAsync([self = shared_from_this(), completion] {
        self->diskCache_->removeExpiredData();
        runOnMain(completion);
    });
}

std::uint64_t IMImageCache::totalDiskSize() {
    std::uint64_t size = 0;
    ioQueue_->sync([&] { size = diskCache_->totalSize(); });
    return size;
}

std::uint64_t IMImageCache::totalDiskCount() {
    std::uint64_t count = 0;
    ioQueue_->sync([&] { count = diskCache_->totalCount(); });
    return count;
}

void IMImageCache::calculateSizeWithCompletionBlock(SizeCompletion completion) {
    // Both figures are taken in one block, so no barrier write of this cache can fall between them
    // and they describe the same state.
    ioQueue_->async([self = shared_from_this(), completion] {
        std::uint64_t count = self->diskCache_->totalCount();
        std::uint64_t size = self->diskCache_->totalSize();
        if (completion) dispatch::Queue::main()->async([=] { completion(count, size); });
    });
}

void IMImageCache::applicationWillTerminate() {
    if (!config_->shouldRemoveExpiredDataWhenTerminate) return;
    // Waits for the trim, because work merely queued might not run before the process ends. That
    // wait also makes the bare this in the block valid.
    ioQueue_->barrierSync([this] { diskCache_->removeExpiredData(); });
}

} // namespace qx::imaging
