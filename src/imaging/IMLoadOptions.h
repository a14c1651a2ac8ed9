/*
 * Declares the vocabulary for tuning a single load: one-bit flags that combine with | into a
 * 64-bit mask, and string keys for settings that need a value rather than a yes or no. The
 * prefetcher takes the two side by side, as an IMLoadOptions and an IMLoadContext. Nothing here
 * runs, so a flag or key takes effect only where a consumer tests or looks it up.
 */
#pragma once
#include <cstdint>

namespace qx::imaging {

// The option bits every image load carries.
using IMLoadOptions = std::uint64_t;
// The enum is unscoped with a fixed 64-bit type, so flags combine without casts:
// IMLoadOptionLowPriority | IMLoadOptionScaleDownLarge is 2 + 2048 = 2050. Bits 0 to 25 are taken
// without gaps; a new flag needs a bit of its own, or it would switch on an existing one too.
enum : IMLoadOptions {
    IMLoadOptionRetryFailedURL = 1ull << 0,
    IMLoadOptionLowPriority = 1ull << 1,
    IMLoadOptionProgressive = 1ull << 2,
    IMLoadOptionRefreshCached = 1ull << 3,
    IMLoadOptionContinueInBackground = 1ull << 4,
    IMLoadOptionHandleCookies = 1ull << 5,
    IMLoadOptionAllowUntrustedCertificates = 1ull << 6,
    // Separate from the low priority bit, so a mask can hold both (2 + 128 = 130); the type
    // doesn't make them exclusive.
    IMLoadOptionHighPriority = 1ull << 7,
    IMLoadOptionDelayPlaceholder = 1ull << 8,
    IMLoadOptionTransformAnimated = 1ull << 9,
    IMLoadOptionNoAutoSetImage = 1ull << 10,
    IMLoadOptionScaleDownLarge = 1ull << 11,
    IMLoadOptionQueryMemoryData = 1ull << 12,
    IMLoadOptionQueryMemoryDataSync = 1ull << 13,
    IMLoadOptionQueryDiskDataSync = 1ull << 14,
    IMLoadOptionCacheOnly = 1ull << 15,
    IMLoadOptionLoaderOnly = 1ull << 16,
    IMLoadOptionForceTransition = 1ull << 17,
    IMLoadOptionNoForceDecode = 1ull << 18,
    IMLoadOptionFirstFrameOnly = 1ull << 19,
    IMLoadOptionPreloadAllFrames = 1ull << 20,
    IMLoadOptionMatchAnimatedClass = 1ull << 21,
    IMLoadOptionWaitForStore = 1ull << 22,
    IMLoadOptionTransformVector = 1ull << 23,
    IMLoadOptionNoAutoCancel = 1ull << 24,
    IMLoadOptionWaitForTransition = 1ull << 25,
};

// Keys of the per-load context dictionary (IMLoadContext, a qx::Dictionary).
inline constexpr const char* IMLoadContextSetImageOperationKey = "setImageOperationKey";
// Being inline, a key has one definition however many sources include the header. Use the
// constants rather than literals: a misspelled constant fails to compile, while a misspelled
// string silently names another entry.
inline constexpr const char* IMLoadContextCustomManager = "customManager";
inline constexpr const char* IMLoadContextCallbackQueue = "callbackQueue";
inline constexpr const char* IMLoadContextImageCache = "imageCache";
inline constexpr const char* IMLoadContextImageLoader = "imageLoader";
inline constexpr const char* IMLoadContextImageCoder = "imageCoder";
inline constexpr const char* IMLoadContextImageTransformer = "imageTransformer";
inline constexpr const char* IMLoadContextImageForceDecodePolicy = "imageForceDecodePolicy";
inline constexpr const char* IMLoadContextImageDecodeOptions = "imageDecodeOptions";
inline constexpr const char* IMLoadContextImageScaleFactor = "imageScaleFactor";
inline constexpr const char* IMLoadContextImagePreserveAspectRatio = "imagePreserveAspectRatio";
inline constexpr const char* IMLoadContextImageThumbnailPixelSize = "imageThumbnailPixelSize";
inline constexpr const char* IMLoadContextImageTypeIdentifierHint = "imageTypeIdentifierHint";
inline constexpr const char* IMLoadContextImageScaleDownLimitBytes = "imageScaleDownLimitBytes";
inline constexpr const char* IMLoadContextImageEncodeOptions = "imageEncodeOptions";
inline constexpr const char* IMLoadContextQueryCacheType = "queryCacheType";
inline constexpr const char* IMLoadContextStoreCacheType = "storeCacheType";
// The original pair has its own keys, so one context can carry different cache types for it than
// for the plain query and store keys.
inline constexpr const char* IMLoadContextOriginalQueryCacheType = "originalQueryCacheType";
inline constexpr const char* IMLoadContextOriginalStoreCacheType = "originalStoreCacheType";
inline constexpr const char* IMLoadContextOriginalImageCache = "originalImageCache";
inline constexpr const char* IMLoadContextAnimatedImageClass = "animatedImageClass";
inline constexpr const char* IMLoadContextDownloadRequestModifier = "downloadRequestModifier";
inline constexpr const char* IMLoadContextDownloadResponseModifier = "downloadResponseModifier";
inline constexpr const char* IMLoadContextDownloadDecryptor = "downloadDecryptor";
inline constexpr const char* IMLoadContextCacheKeyFilter = "cacheKeyFilter";
inline constexpr const char* IMLoadContextCacheSerializer = "cacheSerializer";
inline constexpr const char* IMLoadContextLoaderCachedImage = "loaderCachedImage";

} // namespace qx::imaging
