#pragma once
#include "imaging/coders/IMImageFormat.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qx::imaging {

using IMImage = qx::Image;
using IMImagePtr = std::shared_ptr<qx::Image>;
// Options of one decode or encode call, under the keys below.
using IMImageCoderOptions = qx::Dictionary;

inline constexpr const char* IMImageCoderDecodeFirstFrameOnly = "decodeFirstFrameOnly";
inline constexpr const char* IMImageCoderDecodeScaleFactor = "decodeScaleFactor";
inline constexpr const char* IMImageCoderDecodePreserveAspectRatio = "decodePreserveAspectRatio";
inline constexpr const char* IMImageCoderDecodeThumbnailPixelSize = "decodeThumbnailPixelSize";
inline constexpr const char* IMImageCoderDecodeFileExtensionHint = "decodeFileExtensionHint";
inline constexpr const char* IMImageCoderDecodeTypeIdentifierHint = "decodeTypeIdentifierHint";
inline constexpr const char* IMImageCoderDecodeUseLazyDecoding = "decodeUseLazyDecoding";
inline constexpr const char* IMImageCoderDecodeScaleDownLimitBytes = "decodeScaleDownLimitBytes";
inline constexpr const char* IMImageCoderEncodeFirstFrameOnly = "encodeFirstFrameOnly";
inline constexpr const char* IMImageCoderEncodeCompressionQuality = "encodeCompressionQuality";
inline constexpr const char* IMImageCoderEncodeBackgroundColor = "encodeBackgroundColor";
inline constexpr const char* IMImageCoderEncodeMaxPixelSize = "encodeMaxPixelSize";
inline constexpr const char* IMImageCoderEncodeMaxFileSize = "encodeMaxFileSize";
inline constexpr const char* IMImageCoderEncodeEmbedThumbnail = "encodeEmbedThumbnail";

// One frame of an animated image.
class IMImageFrame {
public:
    IMImageFrame(IMImagePtr image, double duration) : image(std::move(image)), duration(duration) {}
    static IMImageFrame frameWithImage(IMImagePtr image, double duration) {
        return IMImageFrame(std::move(image), duration);
    }
    IMImagePtr image;
    double duration = 0;
};

// What decodes and encodes image data. Data and options may be absent (nil).
class IMImageCoder {
public:
    virtual ~IMImageCoder() = default;
    virtual bool canDecodeFromData(const Data* data) = 0;
    virtual IMImagePtr decodedImageWithData(const Data* data,
                                            const IMImageCoderOptions& options) = 0;
    virtual bool canEncodeToFormat(IMImageFormat format) = 0;
    virtual std::optional<Data> encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                                     const IMImageCoderOptions& options) = 0;
    // Optional: whether this coder writes frame lists.
    virtual bool respondsToEncodedDataWithFrames() const { return false; }
    virtual std::optional<Data> encodedDataWithFrames(const std::vector<IMImageFrame>&,
                                                      std::uint64_t /*loopCount*/,
                                                      IMImageFormat /*format*/,
                                                      const IMImageCoderOptions&) {
        return std::nullopt;
    }
};
using IMImageCoderPtr = std::shared_ptr<IMImageCoder>;

// A coder that decodes data as it arrives: each update carries the whole prefix.
class IMProgressiveImageCoder : public virtual IMImageCoder {
public:
    virtual bool canIncrementalDecodeFromData(const Data* data) = 0;
    // A new coder of the same class holding an incremental decoding state.
    virtual std::shared_ptr<IMProgressiveImageCoder>
    initIncrementalWithOptions(const IMImageCoderOptions& options) = 0;
    virtual void updateIncrementalData(const Data& data, bool finished) = 0;
    virtual IMImagePtr incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) = 0;
};

// Frames on demand from encoded animated data.
class IMAnimatedImageProvider {
public:
    virtual ~IMAnimatedImageProvider() = default;
    virtual const Data* animatedImageData() const = 0;
    virtual std::uint64_t animatedImageFrameCount() const = 0;
    virtual std::uint64_t animatedImageLoopCount() const = 0;
    virtual IMImagePtr animatedImageFrameAtIndex(std::uint64_t index) = 0;
    virtual double animatedImageDurationAtIndex(std::uint64_t index) = 0;
};
using IMAnimatedImageProviderPtr = std::shared_ptr<IMAnimatedImageProvider>;

// A coder bound to one animated image's data.
class IMAnimatedImageCoder : public virtual IMImageCoder, public IMAnimatedImageProvider {
public:
    // A new coder of the same class over the data; none when it cannot serve as animation.
    virtual std::shared_ptr<IMAnimatedImageCoder>
    initWithAnimatedImageData(const Data* data, const IMImageCoderOptions& options) = 0;
};
using IMAnimatedImageCoderPtr = std::shared_ptr<IMAnimatedImageCoder>;

// Readers of the option values with their defaults.
double im_optionDouble(const IMImageCoderOptions& options, const char* key, double fallback);
bool im_optionBool(const IMImageCoderOptions& options, const char* key, bool fallback);
Size im_optionSize(const IMImageCoderOptions& options, const char* key);

} // namespace qx::imaging
