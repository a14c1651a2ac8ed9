/*
 * Translates between load options, load contexts and decoder options, and turns encoded bytes into
 * finished images. IMDecodeCachedImageData builds the decoder options from the context and hands
 * them to IMDecodeImageDataWithDecodeOptions, which tries the animated class or a coder and ends
 * in IMFinishDecodedImage. IMApplyDecodeOptionsToContext goes the other way and writes decoder
 * options back into a context. No state is carried from one call to the next.
 */
#include "imaging/cache/IMImageCacheDefine.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/ImageTypes.h"

namespace qx::imaging {

namespace {

struct BitMap {
    IMLoadOptions load;
    IMCacheOptions cache;
    bool toCacheOnly; // dropped on the way back
};
// Both directions read this one table, so a shared option needs just one row, and a bit without a
// row is dropped silently. Cache options 9 (QueryMemoryData 1 and ScaleDownLarge 8) translate back
// to IMLoadOptionScaleDownLarge alone, because the query row is marked toCacheOnly.
constexpr BitMap kBits[] = {
    {IMLoadOptionQueryMemoryData, IMCacheOptionQueryMemoryData, true},
    {IMLoadOptionQueryMemoryDataSync, IMCacheOptionQueryMemoryDataSync, true},
    {IMLoadOptionQueryDiskDataSync, IMCacheOptionQueryDiskDataSync, true},
    {IMLoadOptionScaleDownLarge, IMCacheOptionScaleDownLarge, false},
    {IMLoadOptionNoForceDecode, IMCacheOptionNoForceDecode, false},
    {IMLoadOptionFirstFrameOnly, IMCacheOptionFirstFrameOnly, false},
    {IMLoadOptionPreloadAllFrames, IMCacheOptionPreloadAllFrames, false},
    {IMLoadOptionMatchAnimatedClass, IMCacheOptionMatchAnimatedClass, false},
};

// The path extension of a key read as a URL path; empty when none.
std::string keyExtension(const std::string& key) {
    // The query and fragment go first so that their dots and slashes do not count: "a/b.png?v=1.2"
    // becomes "a/b.png" and yields "png". Without either, find_first_of gives npos and substr
    // keeps the whole key.
    std::string path = key.substr(0, key.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "v1.2/photo" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

// An absent value erases the key instead of leaving it, so an older entry in the target cannot
// survive.
void setOrRemove(qx::Dictionary& options, const char* key, const Value& value) {
    if (value.isNilOrNull())
        options.remove(key);
    else
        options.set(key, value);
}

} // namespace

IMCacheOptions IMCacheOptionsFromLoadOptions(IMLoadOptions options) {
    IMCacheOptions result = 0;
    for (const auto& bit : kBits)
        if (options & bit.load) result |= bit.cache;
    return result;
}

IMLoadOptions IMLoadOptionsFromCacheOptions(IMCacheOptions options) {
    IMLoadOptions result = 0;
    for (const auto& bit : kBits)
        if (!bit.toCacheOnly && (options & bit.cache)) result |= bit.load;
    return result;
}

std::shared_ptr<IMCallbackQueue> IMContextCallbackQueue(const IMLoadContext* context) {
    // A null context gives null here, and with it the main queue.
    auto queue = IMContextObject<IMCallbackQueue>(context, IMLoadContextCallbackQueue);
    return queue ? queue : IMCallbackQueue::mainQueue();
}

IMImageCoderOptions IMDecodeOptionsFromContext(const IMLoadContext* context, IMLoadOptions options,
                                               const std::string* cacheKey) {
    // An empty context takes the place of a null one, so the lookups below need no null checks.
    static const auto& kEmpty = IMKeptForProcess(IMLoadContext());
    const IMLoadContext& ctx = context ? *context : kEmpty;
    double scale = 0;
    // A context scale counts only from 1 up: 2 is used as it is, while 0.5 or a missing number
    // leaves the scale to the key.
    if (auto n = ctx.get(IMLoadContextImageScaleFactor).number(); n && n->doubleValue() >= 1)
        scale = n->doubleValue();
    else
        scale = IMScaleFromCacheKey(cacheKey);
    Value limit = ctx.get(IMLoadContextImageScaleDownLimitBytes);
    // A limit in the context wins over the default. The test is isNil, so an explicit null also
    // holds the default back and later removes the entry.
    if (limit.isNil() && (options & IMLoadOptionScaleDownLarge))
        limit = IMImageCoderHelper::defaultScaleDownLimitBytes();
    Value typeHint = ctx.get(IMLoadContextImageTypeIdentifierHint);
    Value extensionHint;
    // The extension is only a fallback: with a type hint in the context, no extension hint is
    // passed on.
    if (typeHint.isNil() && cacheKey) {
        std::string extension = keyExtension(*cacheKey);
        if (!extension.empty()) extensionHint = extension;
    }
    IMImageCoderOptions result;
    // The context's own decode options form the base. Entries not touched below pass through
    // unchanged.
    if (auto given = ctx.get(IMLoadContextImageDecodeOptions).dictionary()) result = *given;
    // Written whether true or false, so the load option overrides a first-frame flag in the base
    // options.
    result.set(IMImageCoderDecodeFirstFrameOnly, (options & IMLoadOptionFirstFrameOnly) != 0);
    result.set(IMImageCoderDecodeScaleFactor, scale);
    // From here on, a value missing outside the base options also removes the base's entry of that
    // name.
    setOrRemove(result, IMImageCoderDecodePreserveAspectRatio,
                ctx.get(IMLoadContextImagePreserveAspectRatio));
    setOrRemove(result, IMImageCoderDecodeThumbnailPixelSize,
                ctx.get(IMLoadContextImageThumbnailPixelSize));
    setOrRemove(result, IMImageCoderDecodeTypeIdentifierHint, typeHint);
    setOrRemove(result, IMImageCoderDecodeFileExtensionHint, extensionHint);
    setOrRemove(result, IMImageCoderDecodeScaleDownLimitBytes, limit);
    return result;
}

void IMApplyDecodeOptionsToContext(IMLoadContext& context, IMLoadOptions* options,
                                   const IMImageCoderOptions& decodeOptions) {
    if (options) {
        // The bit is written both ways: a missing flag reads as false and clears it.
        if (decodeOptions.get(IMImageCoderDecodeFirstFrameOnly).boolOr(false))
            *options |= IMLoadOptionFirstFrameOnly;
        else
            *options &= ~IMLoadOptionFirstFrameOnly;
    }
    auto carry = [&](const char* contextKey, const char* optionKey) {
        setOrRemove(context, contextKey, decodeOptions.get(optionKey));
    };
    carry(IMLoadContextImageScaleFactor, IMImageCoderDecodeScaleFactor);
    carry(IMLoadContextImagePreserveAspectRatio, IMImageCoderDecodePreserveAspectRatio);
    carry(IMLoadContextImageThumbnailPixelSize, IMImageCoderDecodeThumbnailPixelSize);
    carry(IMLoadContextImageScaleDownLimitBytes, IMImageCoderDecodeScaleDownLimitBytes);
    Value typeHint = decodeOptions.get(IMImageCoderDecodeTypeIdentifierHint);
    if (typeHint.isNilOrNull()) {
        // The image type of the extension; one outside the image types counts as none.
        std::string extension = decodeOptions.get(IMImageCoderDecodeFileExtensionHint).stringOr();
        std::string type = extension.empty() ? "" : typeForFilenameExtension(extension);
        // An extension such as "txt" has no image type, so typeHint stays empty and the call below
        // removes any earlier hint from the context.
        if (!type.empty() && typeConformsTo(type, kTypeImage)) typeHint = type;
    }
    setOrRemove(context, IMLoadContextImageTypeIdentifierHint, typeHint);
}

bool IMWantsAnimatedImageClass(IMLoadOptions options, const IMLoadContext* context) {
    // Needs a context and this exact class name; any other name sends the decode to a coder.
    return !(options & IMLoadOptionFirstFrameOnly) && context &&
           context->get(IMLoadContextAnimatedImageClass).stringOr() == "IMAnimatedImage";
}

IMImagePtr IMFinishDecodedImage(IMImagePtr image, const IMImageCoderOptions& decodeOptions,
                                IMLoadOptions options, const IMLoadContext* context) {
    if (!image) return nullptr;
    // Never holds only under NoForceDecode. Otherwise a number in the context is passed on as
    // given, and without one the policy is automatic.
    std::uint64_t policy = IMImageForceDecodePolicyNever;
    if (!(options & IMLoadOptionNoForceDecode)) {
        auto n = context ? context->get(IMLoadContextImageForceDecodePolicy).number() : nullptr;
        policy = n ? n->uint64Value() : IMImageForceDecodePolicyAutomatic;
    }
    image = IMImageCoderHelper::decodedImageWithImage(image, policy);
    // Attached after the force decode, because that step may return a different image object or
    // null; options set earlier could stay behind on the replaced one.
    if (image) setIm_decodeOptions(*image, decodeOptions);
    return image;
}

IMImagePtr IMDecodeImageDataWithDecodeOptions(const Data& data,
                                              const IMImageCoderOptions& decodeOptions,
                                              IMLoadOptions options, const IMLoadContext* context) {
    auto scaleValue = decodeOptions.get(IMImageCoderDecodeScaleFactor).number();
    // Options made without a scale decode at 1.
    double scale = scaleValue ? scaleValue->doubleValue() : 1;
    IMImagePtr image;
    if (IMWantsAnimatedImageClass(options, context)) {
        auto animated = IMAnimatedImage::imageWithData(data, scale, decodeOptions);
        if (animated && (options & IMLoadOptionPreloadAllFrames)) animated->preloadAllFrames();
        // When the animated class cannot read the data, MatchAnimatedClass ends the decode with
        // null. Without that bit image stays null and the coder below gets its turn.
        if (!animated && (options & IMLoadOptionMatchAnimatedClass)) return nullptr;
        image = animated;
    }
    if (!image) {
        auto coder = IMContextObject<IMImageCoder>(context, IMLoadContextImageCoder);
        // A coder in the context replaces the shared manager altogether; if it fails, the manager
        // is not tried.
        if (!coder) coder = IMImageCodersManager::sharedManager();
        image = coder->decodedImageWithData(&data, decodeOptions);
    }
    return IMFinishDecodedImage(std::move(image), decodeOptions, options, context);
}

IMImagePtr IMDecodeCachedImageData(const Data& data, const std::string* cacheKey,
                                   IMLoadOptions options, const IMLoadContext* context) {
    // The options serve twice: first to build the decoder options, then to choose the animated
    // class and the force decode policy.
    return IMDecodeImageDataWithDecodeOptions(
        data, IMDecodeOptionsFromContext(context, options, cacheKey), options, context);
}

} // namespace qx::imaging
