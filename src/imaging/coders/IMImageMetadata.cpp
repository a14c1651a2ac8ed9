/*
 * Keeps decoding facts about an image as associated values stored on the image itself, and offers
 * one-call decoding and encoding that hand the work to the coder helper, the GIF coder or the
 * shared coders manager. The getters for loop count, frame count and format ask an IMAnimatedImage
 * first and use stored values or properties for other images. The loop count and format setters do
 * nothing for an animated image, so copying metadata onto one leaves its own answers in place.
 * Null input gives null from the decoding calls and nullopt from the encoding ones.
 */
#include "imaging/coders/IMImageMetadata.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/animated/IMAnimatedImageRep.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"

#include <cmath>
#include <cstdio>

namespace qx::imaging {
namespace {

const IMAnimatedImage* animated(const IMImage& image) {
    return dynamic_cast<const IMAnimatedImage*>(&image);
}
bool flag(const IMImage& image, const char* key) {
    return image.associatedValue(key).boolOr(false);
}
// Whether the image is shown through its bitmap (possibly animated) rather than a drawing.
bool bitmapRepresented(const IMImage& image) {
    // An image without a representation counts as a bitmap; a representation other than
    // IMAnimatedImageRep makes it a drawing.
    const auto& rep = image.representation();
    return !rep || dynamic_cast<const IMAnimatedImageRep*>(rep.get());
}
// The size test must come first: the subtraction is unsigned and would wrap for a shorter text,
// and compare would then throw.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

Value im_extendedObject(const IMImage& image) {
    return image.associatedValue("im_extendedObject");
}
void setIm_extendedObject(IMImage& image, Value object) {
    image.setAssociatedValue("im_extendedObject", std::move(object));
}
bool im_isDecoded(const IMImage& image) {
    return flag(image, "im_isDecoded");
}
void setIm_isDecoded(IMImage& image, bool decoded) {
    image.setAssociatedValue("im_isDecoded", decoded);
}

std::uint64_t im_memoryCost(const IMImage& image) {
    Value stored = image.associatedValue("im_memoryCost");
    // A stored number wins, even zero, so a caller can override the computed cost.
    if (stored.isNumber()) return stored.number()->uint64Value();
    if (!image.hasBitmap()) return 0;
    // Both factors are widened before multiplying, so a large bitmap does not overflow a narrower
    // type. 4000 bytes per row and 3000 rows cost 12,000,000.
    std::uint64_t single = std::uint64_t(image.bytesPerRow()) * std::uint64_t(image.height());
    if (auto a = animated(image)) {
        // Until all frames are loaded only one is counted. Ten loaded frames turn 12,000,000 into
        // 120,000,000; a frame count of zero is treated as one, so the cost does not fall to zero.
        std::uint64_t factor = a->isAllFramesLoaded() ? a->animatedImageFrameCount() : 1;
        return single * (factor == 0 ? 1 : factor);
    }
    return single;
}
void setIm_memoryCost(IMImage& image, std::uint64_t cost) {
    image.setAssociatedValue("im_memoryCost", Value(cost));
}

std::uint64_t im_imageLoopCount(const IMImage& image) {
    if (auto a = animated(image)) return a->animatedImageLoopCount();
    if (!bitmapRepresented(image)) return 0;
    return image.loopCountProperty();
}
void setIm_imageLoopCount(IMImage& image, std::uint64_t count) {
    // The getter above would not return a value stored here: an animated image answers with its
    // own count and a drawing with zero.
    if (animated(image) || !bitmapRepresented(image)) return;
    image.setLoopCountProperty(count);
}

std::uint64_t im_imageFrameCount(const IMImage& image) {
    if (auto a = animated(image)) return a->animatedImageFrameCount();
    // A drawing is one frame; a single bitmap names no frame count.
    if (!bitmapRepresented(image)) return 1;
    return image.frameCountProperty();
}
// An IMAnimatedImage is animated whatever its frame count, while another bitmap needs at least two
// frames.
bool im_isAnimated(const IMImage& image) {
    if (animated(image)) return true;
    return bitmapRepresented(image) && image.frameCountProperty() > 1;
}
bool im_isVector(const IMImage& image) {
    if (animated(image) || !image.representation()) return false;
    std::string name = image.representation()->className();
    // The first two names must match exactly, the SVG one only by its ending, so a prefixed name
    // such as "_NSSVGImageRep" matches too.
    return name == "NSPDFImageRep" || name == "NSEPSImageRep" || endsWith(name, "NSSVGImageRep");
}

IMImageFormat im_imageFormat(const IMImage& image) {
    if (auto a = animated(image)) return a->animatedImageFormat();
    // A format set explicitly takes precedence over the type identifier; with neither, the format
    // is undefined.
    Value stored = image.associatedValue("im_imageFormat");
    if (stored.isNumber()) return stored.number()->int64Value();
    if (image.typeIdentifier().empty()) return IMImageFormatUndefined;
    return im_imageFormatFromUTType(&image.typeIdentifier());
}
void setIm_imageFormat(IMImage& image, IMImageFormat format) {
    if (animated(image)) return;
    image.setAssociatedValue("im_imageFormat", Value(format));
}

bool im_isIncremental(const IMImage& image) {
    return flag(image, "im_isIncremental");
}
void setIm_isIncremental(IMImage& image, bool v) {
    image.setAssociatedValue("im_isIncremental", v);
}
bool im_isTransformed(const IMImage& image) {
    return flag(image, "im_isTransformed");
}
void setIm_isTransformed(IMImage& image, bool v) {
    image.setAssociatedValue("im_isTransformed", v);
}

std::optional<IMImageCoderOptions> im_decodeOptions(const IMImage& image) {
    Value stored = image.associatedValue("im_decodeOptions");
    if (!stored.isDictionary()) return std::nullopt;
    return *stored.dictionary();
}
void setIm_decodeOptions(IMImage& image, std::optional<IMImageCoderOptions> options) {
    // Storing nullopt writes an empty Value, which the getter reads back as nullopt, so this also
    // clears earlier options.
    image.setAssociatedValue("im_decodeOptions", options ? Value(*options) : Value());
}

bool im_isThumbnail(const IMImage& image) {
    auto options = im_decodeOptions(image);
    if (!options) return false;
    Size size = im_optionSize(*options, IMImageCoderDecodeThumbnailPixelSize);
    // Both sides must be positive: 200 x 200 marks a thumbnail, 200 x 0 does not.
    return size.width > 0 && size.height > 0;
}

void IMCopyImageMetadata(const IMImage* source, IMImage* target) {
    if (!source || !target) return;
    // Values are written even where the source has none, so a false flag or missing options on the
    // source replace what the target held.
    setIm_isIncremental(*target, im_isIncremental(*source));
    setIm_isTransformed(*target, im_isTransformed(*source));
    setIm_decodeOptions(*target, im_decodeOptions(*source));
    setIm_imageLoopCount(*target, im_imageLoopCount(*source));
    // The getter's answer is stored, so a format the source derives from its type identifier
    // becomes an explicit value on the target and overrides the target's own identifier.
    setIm_imageFormat(*target, im_imageFormat(*source));
    setIm_isDecoded(*target, im_isDecoded(*source));
    setIm_extendedObject(*target, im_extendedObject(*source));
}

std::string im_hexString(const Color& color) {
    // Clamping to 0..1 keeps a component within eight bits, so it cannot spill into its neighbour
    // when shifted. 0.5 gives 127.5, rounded to 128 (hex 80).
    auto component = [](double v) {
        return static_cast<unsigned>(std::lround(std::max(0.0, std::min(1.0, v)) * 255));
    };
    // Alpha takes the top byte: opaque red becomes #ffff0000. The zero padding in the format keeps
    // all eight digits when alpha is small.
    unsigned value = (component(color.alpha) << 24) | (component(color.red) << 16) |
                     (component(color.green) << 8) | component(color.blue);
    char text[16];
    std::snprintf(text, sizeof text, "#%08x", value);
    return text;
}

IMImagePtr im_imageWithCGImage(const IMImage& bitmap, double scale, int orientation) {
    // Orientations 2 to 8 are applied; 1 and values out of range count as upright. The upright
    // case makes a new image, so the scale set below does not touch the caller's.
    IMImagePtr image = orientation > 1 && orientation <= 8 ? bitmap.oriented(orientation)
                                                           : std::make_shared<IMImage>(bitmap);
    if (!image) return nullptr;
    image->setScale(std::max(scale, 1.0));
    return image;
}

IMImagePtr im_imageWithGIFData(const Data* data) {
    if (!data) return nullptr;
    return IMImageGIFCoder::sharedCoder()->decodedImageWithData(data, {});
}

IMImagePtr im_decodedImageWithImage(const IMImagePtr& image) {
    if (!image) return nullptr;
    return IMImageCoderHelper::decodedImageWithImage(image);
}

IMImagePtr im_decodedAndScaledDownImageWithImage(const IMImagePtr& image) {
    return im_decodedAndScaledDownImageWithImage(image, 0);
}

IMImagePtr im_decodedAndScaledDownImageWithImage(const IMImagePtr& image,
                                                 std::uint64_t limitBytes) {
    if (!image) return nullptr;
    return IMImageCoderHelper::decodedAndScaledDownImageWithImage(image, limitBytes);
}

IMImagePtr im_imageWithData(const Data* data, double scale, bool firstFrameOnly) {
    if (!data) return nullptr;
    // The scale is raised to at least 1 here, so the options never carry a smaller factor.
    IMImageCoderOptions options{{IMImageCoderDecodeScaleFactor, std::max(scale, 1.0)},
                                {IMImageCoderDecodeFirstFrameOnly, firstFrameOnly}};
    return IMImageCodersManager::sharedManager()->decodedImageWithData(data, options);
}

std::optional<Data> im_imageDataAsFormat(const IMImagePtr& image, IMImageFormat format,
                                         double compressionQuality, bool firstFrameOnly) {
    if (!image) return std::nullopt;
    // An animated image encodes itself; other images go through the manager with quality and
    // first-frame choice as options.
    if (auto a = std::dynamic_pointer_cast<IMAnimatedImage>(image))
        return a->im_imageDataAsFormat(format, compressionQuality, firstFrameOnly);
    IMImageCoderOptions options{{IMImageCoderEncodeCompressionQuality, compressionQuality},
                                {IMImageCoderEncodeFirstFrameOnly, firstFrameOnly}};
    return IMImageCodersManager::sharedManager()->encodedDataWithImage(image, format, options);
}

std::optional<Data> im_imageData(const IMImagePtr& image) {
    if (!image) return std::nullopt;
    if (auto a = std::dynamic_pointer_cast<IMAnimatedImage>(image)) return a->im_imageData();
    // Data already held is preferred to encoding again. The last line is the fallback and uses the
    // default quality of 1.0 with all frames allowed.
    if (auto rep = dynamic_cast<const IMAnimatedImageRep*>(image->representation().get()))
        if (const Data* data = rep->animatedImageData()) return *data;
    return im_imageDataAsFormat(image, im_imageFormat(*image));
}

} // namespace qx::imaging
