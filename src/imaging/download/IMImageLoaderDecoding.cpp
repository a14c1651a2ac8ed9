/*
 * Turns downloaded bytes into images, either whole or as a growing prefix. Both ways first build
 * decode options from the URL's cache key, the load options and the context. The whole-data path
 * then hands over to the shared decoding function, while the progressive path keeps one
 * incremental coder in the holder between calls, feeds it each prefix and finishes its partial
 * image. The holder's lock guards only the coder pointer, not the decoding done with it.
 */
#include "imaging/download/IMImageLoaderDecoding.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/cache/IMImageCacheKeyFilter.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageMetadata.h"

namespace qx::imaging {

namespace {

// A missing or non-numeric scale counts as 1.
double scaleOf(const IMImageCoderOptions& decodeOptions) {
    auto scale = decodeOptions.get(IMImageCoderDecodeScaleFactor).number();
    return scale ? scale->doubleValue() : 1;
}

} // namespace

IMImageCoderOptions IMLoaderDecodeOptions(const std::optional<URL>& url, IMLoadOptions options,
                                          const IMLoadContext* context) {
    std::string key = url ? url->absoluteString() : "";
    // The filter is asked only when there is a URL, and when it returns no key the plain URL
    // string stays the key.
    if (auto filter =
            IMContextObject<IMImageCacheKeyFilterProtocol>(context, IMLoadContextCacheKeyFilter))
        if (url) key = filter->cacheKeyForURL(url->absoluteString()).value_or(key);
    return IMDecodeOptionsFromContext(context, options, &key);
}

// Returns a copy of the shared pointer, so the coder outlives the lock even if another thread
// replaces it.
std::shared_ptr<IMProgressiveImageCoder> IMProgressiveCoderHolder::progressiveCoder() const {
    std::lock_guard guard(lock_);
    return coder_;
}

void IMProgressiveCoderHolder::setProgressiveCoder(std::shared_ptr<IMProgressiveImageCoder> coder) {
    std::lock_guard guard(lock_);
    coder_ = std::move(coder);
}

std::shared_ptr<IMProgressiveImageCoder>
IMGetOperationProgressiveCoder(const IMProgressiveCoderHolder& operation) {
    return operation.progressiveCoder();
}

void IMSetOperationProgressiveCoder(IMProgressiveCoderHolder& operation,
                                    std::shared_ptr<IMProgressiveImageCoder> coder) {
    operation.setProgressiveCoder(std::move(coder));
}

IMImagePtr IMDecodeLoadedImageData(const Data& data, const std::optional<URL>& url,
                                   IMLoadOptions options, const IMLoadContext* context) {
    return IMDecodeLoadedImageDataWithOptions(data, IMLoaderDecodeOptions(url, options, context),
                                              options, context);
}

IMImagePtr IMDecodeLoadedImageDataWithOptions(const Data& data,
                                              const IMImageCoderOptions& decodeOptions,
                                              IMLoadOptions options, const IMLoadContext* context) {
    return IMDecodeImageDataWithDecodeOptions(data, decodeOptions, options, context);
}

IMImagePtr IMDecodeLoadedImageDataProgressively(const Data& data, const std::optional<URL>& url,
                                                bool finished, IMProgressiveCoderHolder& operation,
                                                IMLoadOptions options,
                                                const IMLoadContext* context) {
    IMImageCoderOptions decodeOptions = IMLoaderDecodeOptions(url, options, context);
    auto coder = IMGetOperationProgressiveCoder(operation);
    if (!coder) {
        // A context coder that is not incremental fails the cast and gives null, which leads to
        // the shared list below.
        auto own = std::dynamic_pointer_cast<IMProgressiveImageCoder>(
            IMContextObject<IMImageCoder>(context, IMLoadContextImageCoder));
        if (own) {
            // The context's own coder is used without asking whether it can take the data, unlike
            // those from the list.
            coder = own->initIncrementalWithOptions(decodeOptions);
        } else {
            auto coders = IMImageCodersManager::sharedManager()->coders();
            // Runs from the back of the list, so the last coder in it is asked first; the loop
            // ends once one has been made.
            for (auto it = coders.rbegin(); it != coders.rend() && !coder; ++it) {
                auto progressive = std::dynamic_pointer_cast<IMProgressiveImageCoder>(*it);
                if (progressive && progressive->canIncrementalDecodeFromData(&data))
                    coder = progressive->initIncrementalWithOptions(decodeOptions);
            }
        }
        // Stored even when null, so the next call finds no coder and searches again with more
        // bytes.
        IMSetOperationProgressiveCoder(operation, coder);
        if (!coder) return nullptr; // asked again with the next prefix
    }
    // Must come before any image is asked for, as the coder decodes from what it was last fed. The
    // data is the whole prefix, not just the newest chunk.
    coder->updateIncrementalData(data, finished);
    IMImagePtr image;
    auto animatedCoder = std::dynamic_pointer_cast<IMAnimatedImageCoder>(coder);
    if (animatedCoder && IMWantsAnimatedImageClass(options, context)) {
        image = IMAnimatedImage::initWithAnimatedCoder(animatedCoder, scaleOf(decodeOptions));
        // With MatchAnimatedClass a failed animated image ends the call; without it the code falls
        // back to a still image from the same coder.
        if (!image && (options & IMLoadOptionMatchAnimatedClass)) return nullptr;
    }
    if (!image) image = coder->incrementalDecodedImageWithOptions(decodeOptions);
    if (!image) return nullptr;
    image = IMFinishDecodedImage(std::move(image), decodeOptions, options, context);
    // The finishing step may return null, hence the second check. The flag is true for a partial
    // image and false for the last one.
    if (image) setIm_isIncremental(*image, !finished);
    return image;
}

} // namespace qx::imaging
