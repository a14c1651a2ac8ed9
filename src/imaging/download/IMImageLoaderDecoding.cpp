#include "imaging/download/IMImageLoaderDecoding.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/cache/IMImageCacheKeyFilter.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageMetadata.h"

namespace qx::imaging {

namespace {

IMImageCoderOptions decodeOptionsFor(const std::optional<URL>& url, IMLoadOptions options,
                                     const IMLoadContext* context) {
    std::string key = url ? url->absoluteString() : "";
    if (auto filter =
            IMContextObject<IMImageCacheKeyFilterProtocol>(context, IMLoadContextCacheKeyFilter))
        if (url) key = filter->cacheKeyForURL(url->absoluteString()).value_or(key);
    return IMDecodeOptionsFromContext(context, options, &key);
}

double scaleOf(const IMImageCoderOptions& decodeOptions) {
    auto scale = decodeOptions.get(IMImageCoderDecodeScaleFactor).number();
    return scale ? scale->doubleValue() : 1;
}

bool wantsAnimatedClass(IMLoadOptions options, const IMLoadContext* context) {
    return !(options & IMLoadOptionFirstFrameOnly) && context &&
           context->get(IMLoadContextAnimatedImageClass).stringOr() == "IMAnimatedImage";
}

// The force decode of the context's policy (never under AvoidDecodeImage) and the options the
// image was decoded with.
IMImagePtr finish(IMImagePtr image, const IMImageCoderOptions& decodeOptions, IMLoadOptions options,
                  const IMLoadContext* context) {
    if (!image) return nullptr;
    std::uint64_t policy = IMImageForceDecodePolicyNever;
    if (!(options & IMLoadOptionNoForceDecode)) {
        auto n = context ? context->get(IMLoadContextImageForceDecodePolicy).number() : nullptr;
        policy = n ? n->uint64Value() : IMImageForceDecodePolicyAutomatic;
    }
    image = IMImageCoderHelper::decodedImageWithImage(image, policy);
    if (image) setIm_decodeOptions(*image, decodeOptions);
    return image;
}

} // namespace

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
    return IMDecodeLoadedImageDataWithOptions(data, decodeOptionsFor(url, options, context),
                                              options, context);
}

IMImagePtr IMDecodeLoadedImageDataWithOptions(const Data& data,
                                              const IMImageCoderOptions& decodeOptions,
                                              IMLoadOptions options, const IMLoadContext* context) {
    IMImagePtr image;
    if (wantsAnimatedClass(options, context)) {
        auto animated = IMAnimatedImage::imageWithData(data, scaleOf(decodeOptions), decodeOptions);
        if (animated && (options & IMLoadOptionPreloadAllFrames)) animated->preloadAllFrames();
        if (!animated && (options & IMLoadOptionMatchAnimatedClass)) return nullptr;
        image = animated;
    }
    if (!image) {
        auto coder = IMContextObject<IMImageCoder>(context, IMLoadContextImageCoder);
        if (!coder) coder = IMImageCodersManager::sharedManager();
        image = coder->decodedImageWithData(&data, decodeOptions);
    }
    return finish(std::move(image), decodeOptions, options, context);
}

IMImagePtr IMDecodeLoadedImageDataProgressively(const Data& data, const std::optional<URL>& url,
                                                bool finished, IMProgressiveCoderHolder& operation,
                                                IMLoadOptions options,
                                                const IMLoadContext* context) {
    IMImageCoderOptions decodeOptions = decodeOptionsFor(url, options, context);
    auto coder = IMGetOperationProgressiveCoder(operation);
    if (!coder) {
        auto own = std::dynamic_pointer_cast<IMProgressiveImageCoder>(
            IMContextObject<IMImageCoder>(context, IMLoadContextImageCoder));
        if (own) {
            coder = own->initIncrementalWithOptions(decodeOptions);
        } else {
            auto coders = IMImageCodersManager::sharedManager()->coders();
            for (auto it = coders.rbegin(); it != coders.rend() && !coder; ++it) {
                auto progressive = std::dynamic_pointer_cast<IMProgressiveImageCoder>(*it);
                if (progressive && progressive->canIncrementalDecodeFromData(&data))
                    coder = progressive->initIncrementalWithOptions(decodeOptions);
            }
        }
        IMSetOperationProgressiveCoder(operation, coder);
        if (!coder) return nullptr; // asked again with the next prefix
    }
    coder->updateIncrementalData(data, finished);
    IMImagePtr image;
    auto animatedCoder = std::dynamic_pointer_cast<IMAnimatedImageCoder>(coder);
    if (animatedCoder && wantsAnimatedClass(options, context)) {
        image = IMAnimatedImage::initWithAnimatedCoder(animatedCoder, scaleOf(decodeOptions));
        if (!image && (options & IMLoadOptionMatchAnimatedClass)) return nullptr;
    }
    if (!image) image = coder->incrementalDecodedImageWithOptions(decodeOptions);
    if (!image) return nullptr;
    image = finish(std::move(image), decodeOptions, options, context);
    if (image) setIm_isIncremental(*image, !finished);
    return image;
}

} // namespace qx::imaging
