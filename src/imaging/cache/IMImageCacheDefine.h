#pragma once
#include "imaging/IMCallbackQueue.h"
#include "imaging/IMLoadOptions.h"
#include "imaging/coders/IMImageCoder.h"
#include "platform/foundation/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qx::imaging {

// A load context: the keys of IMLoadOptions.h. Objects (callback queues, caches, coders) are
// stored boxed, see IMContextSetObject.
using IMLoadContext = qx::Dictionary;

// Scope of a query, remove, contains or clear; target of a store; where a result came from.
using IMCacheType = std::int64_t;
enum : IMCacheType {
    IMCacheTypeNone = 0,
    IMCacheTypeDisk = 1,
    IMCacheTypeMemory = 2,
    IMCacheTypeAll = 3,
};

using IMCacheOptions = std::uint64_t;
enum : IMCacheOptions {
    IMCacheOptionQueryMemoryData = 1,
    IMCacheOptionQueryMemoryDataSync = 2,
    IMCacheOptionQueryDiskDataSync = 4,
    IMCacheOptionScaleDownLarge = 8,
    IMCacheOptionNoForceDecode = 16,
    IMCacheOptionFirstFrameOnly = 32,
    IMCacheOptionPreloadAllFrames = 64,
    IMCacheOptionMatchAnimatedClass = 128,
};

IMCacheOptions IMCacheOptionsFromLoadOptions(IMLoadOptions options);
IMLoadOptions IMLoadOptionsFromCacheOptions(IMCacheOptions options);

// Something a caller may cancel (a query, a download, a whole load).
class IMImageOperation {
public:
    virtual ~IMImageOperation() = default;
    virtual void cancel() = 0;
};
using IMImageOperationPtr = std::shared_ptr<IMImageOperation>;

// A C++ object carried in a context dictionary.
template <class T> class IMContextBox : public Object {
public:
    explicit IMContextBox(std::shared_ptr<T> value) : value(std::move(value)) {}
    std::string className() const override { return "IMContextBox"; }
    std::shared_ptr<T> value;
};

template <class T>
void IMContextSetObject(IMLoadContext& context, const char* key, std::shared_ptr<T> value) {
    context.set(
        key, std::static_pointer_cast<Object>(std::make_shared<IMContextBox<T>>(std::move(value))));
}

template <class T>
std::shared_ptr<T> IMContextObject(const IMLoadContext* context, const char* key) {
    if (!context) return nullptr;
    auto box = context->get(key).objectAs<IMContextBox<T>>();
    return box ? box->value : nullptr;
}

// The context's "callbackQueue", else the main one.
std::shared_ptr<IMCallbackQueue> IMContextCallbackQueue(const IMLoadContext* context);

// Decoder options for a load: scale (context, else the key's "@2x"), aspect ratio, thumbnail
// size, type or extension hint and the scale-down limit, over the context's own decode options.
IMImageCoderOptions IMDecodeOptionsFromContext(const IMLoadContext* context, IMLoadOptions options,
                                               const std::string* cacheKey);
// The way back: decode options written into a context ("imageScaleFactor",
// "imagePreserveAspectRatio", "imageThumbnailPixelSize", "imageScaleDownLimitBytes", the type
// hint, or the image type of the extension hint) and the FirstFrameOnly bit of the options. An
// absent value removes its key.
void IMApplyDecodeOptionsToContext(IMLoadContext& context, IMLoadOptions* options,
                                   const IMImageCoderOptions& decodeOptions);
// Decodes cached or downloaded bytes the way every path does: "animatedImageClass"
// ("IMAnimatedImage") first unless FirstFrameOnly, else the context's or shared coder; then
// force-decoded by the policy, with the decode options attached.
IMImagePtr IMDecodeCachedImageData(const Data& data, const std::string* cacheKey,
                                   IMLoadOptions options, const IMLoadContext* context);
// The same with the decode options already made.
IMImagePtr IMDecodeImageDataWithDecodeOptions(const Data& data,
                                              const IMImageCoderOptions& decodeOptions,
                                              IMLoadOptions options, const IMLoadContext* context);
// Whether a decode goes through the context's animated image class.
bool IMWantsAnimatedImageClass(IMLoadOptions options, const IMLoadContext* context);
// The last step of every decode: the force decode of the context's policy (never under
// NoForceDecode) and the decode options attached to the image.
IMImagePtr IMFinishDecodedImage(IMImagePtr image, const IMImageCoderOptions& decodeOptions,
                                IMLoadOptions options, const IMLoadContext* context);

// The common face of image caches: the manager and the caches manager talk to this.
class IMImageCacheProtocol {
public:
    using QueryCompletion = std::function<void(IMImagePtr, std::optional<Data>, IMCacheType)>;
    using Completion = std::function<void()>;
    using ContainsCompletion = std::function<void(IMCacheType)>;
    virtual ~IMImageCacheProtocol() = default;

    virtual IMImageOperationPtr queryImageForKey(const std::string* key, IMLoadOptions options,
                                                 const IMLoadContext* context,
                                                 IMCacheType cacheType,
                                                 QueryCompletion completion) = 0;
    IMImageOperationPtr queryImageForKey(const std::string* key, IMLoadOptions options,
                                         const IMLoadContext* context, QueryCompletion completion) {
        return queryImageForKey(key, options, context, IMCacheTypeAll, std::move(completion));
    }
    virtual void storeImage(IMImagePtr image, std::optional<Data> imageData, const std::string* key,
                            IMLoadOptions options, const IMLoadContext* context,
                            IMCacheType cacheType, Completion completion) = 0;
    virtual void removeImageForKey(const std::string* key, IMCacheType cacheType,
                                   Completion completion) = 0;
    virtual void containsImageForKey(const std::string* key, IMCacheType cacheType,
                                     ContainsCompletion completion) = 0;
    virtual void clearWithCacheType(IMCacheType cacheType, Completion completion) = 0;
};
using IMImageCachePtr = std::shared_ptr<IMImageCacheProtocol>;

} // namespace qx::imaging
