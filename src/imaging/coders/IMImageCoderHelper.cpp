/*
 * Decides whether an image needs decoding, and decodes, scales or rescales it, or joins and splits
 * the frames of an animation. The decode methods ask shouldDecodeImage first and hand back the
 * very image they were given when there is nothing to do or a step fails, so a caller must not
 * count on a new object. New decoded images take over the source's scale and metadata and are
 * marked decoded, which turns a second pass into a no-op. The byte limit and the decode solution
 * are process-wide atomics read at each call, so a change affects later calls on every thread.
 */
#include "imaging/coders/IMImageCoderHelper.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/animated/IMAnimatedImageRep.h"
#include "imaging/coders/IMGraphicsImageRenderer.h"
#include "imaging/coders/IMImageMetadata.h"

#include <array>
#include <atomic>
#include <cmath>

namespace qx::imaging {
namespace {

// Stands in wherever a caller passes a limit of 0. At 4 bytes a pixel these 94,371,840 bytes (90
// MiB) hold 23,592,960 pixels.
std::atomic<std::uint64_t> defaultLimitBytes{94'371'840};
std::atomic<std::uint64_t> decodeSolution{0};

// The platform's bitmap contexts pad each row to 32 bits.
constexpr std::uint64_t kContextRowAlignment = 4;

// The bitmap info a bitmap context of the renderer draws in, opaque or not.
std::uint32_t rendererBitmapInfo(bool opaque) {
    IMGraphicsImageRendererFormat format;
    format.scale = 1;
    format.opaque = opaque;
    auto sample = IMGraphicsImageRenderer({1, 1}, format)
                      .imageWithActions([](qx::gui::GraphicsContext& context) {
                          context.fillRect({{0, 0}, {1, 1}}, Color{1, 0, 0, 1});
                      });
    // Should no sample come out, the answer falls back to a fixed layout with the same alpha
    // state.
    if (sample) return sample->bitmapInfo();
    return opaque ? kImageAlphaNoneSkipLast : kImageAlphaPremultipliedLast;
}

} // namespace

IMImagePtr IMImageCoderHelper::animatedImageWithFrames(const std::vector<IMImageFrame>& frames) {
    // The frames are kept as given: writing them as a GIF first would cut every frame to 256
    // colours and one bit of alpha.
    auto rep = IMAnimatedImageRep::imageRepWithFrames(frames);
    // This check has to come before frames.front(), which is undefined on an empty vector.
    if (!rep) return nullptr;
    // A copy, so that the representation, counts and scale set below do not land on the caller's
    // first frame.
    auto image = std::make_shared<IMImage>(*frames.front().image);
    image->setRepresentation(rep);
    image->setFrameCountProperty(frames.size());
    // A placeholder of 0: a decoder that knows the real loop count sets it on the result
    // afterwards.
    image->setLoopCountProperty(0);
    image->setScale(std::max(frames.front().image->scale(), 1.0));
    return image;
}

std::optional<std::vector<IMImageFrame>>
IMImageCoderHelper::framesFromAnimatedImage(const IMImagePtr& image) {
    if (!image) return std::nullopt;
    auto* rep = dynamic_cast<IMAnimatedImageRep*>(image->representation().get());
    if (!rep) return std::nullopt;
    // Frames kept from animatedImageWithFrames come back as they were given; only a representation
    // without them is decoded frame by frame.
    if (const auto* kept = rep->frames()) return *kept;
    if (rep->frameCount() == 0) return std::nullopt;
    std::vector<IMImageFrame> frames;
    for (std::size_t i = 0; i < rep->frameCount(); ++i) {
        // The duration below is read from the current frame, so the frame must be selected first.
        rep->setCurrentFrame(i);
        auto bitmap = rep->frameImageAtIndex(i);
        // A frame that gives no bitmap is left out together with its duration, so the list can be
        // shorter than frameCount().
        if (!bitmap) continue;
        auto frame = std::make_shared<IMImage>(*bitmap);
        frame->setScale(image->scale());
        frames.emplace_back(frame, rep->currentFrameDuration());
    }
    if (frames.empty()) return std::nullopt;
    return frames;
}

const std::string& IMImageCoderHelper::colorSpaceGetDeviceRGB() {
    static const std::string sRGB = "kCGColorSpaceSRGB";
    return sRGB;
}

IMImagePixelFormat IMImageCoderHelper::preferredPixelFormat(bool containsAlpha) {
    // Both samples are drawn on the first call and kept for the process. Index 0 is the opaque
    // layout and index 1 the one with alpha, which the lookup below relies on.
    static const std::array<std::uint32_t, 2> info{rendererBitmapInfo(true),
                                                   rendererBitmapInfo(false)};
    return {info[containsAlpha ? 1 : 0], kContextRowAlignment};
}

// With an alignment of 4, a row of 32 bytes passes and a row of 30 bytes does not, since 30 % 4 is
// 2.
bool IMImageCoderHelper::CGImageIsHardwareSupported(const IMImage* image) {
    if (!image || !image->hasBitmap()) return false;
    // Every bitmap here is in the device colour space (sRGB), so the rows decide.
    return image->bytesPerRow() % preferredPixelFormat(image->containsAlpha()).alignment == 0;
}

bool IMImageCoderHelper::CGImageContainsAlpha(const IMImage* image) {
    return image && image->containsAlpha();
}

IMImagePtr IMImageCoderHelper::CGImageCreateDecoded(const IMImage* image, int orientation) {
    if (!image || !image->hasBitmap()) return nullptr;
    auto upright = image->oriented(orientation);
    if (!upright) return nullptr;
    // Taken after the turn, because a quarter turn swaps width and height.
    int w = upright->width(), h = upright->height();
    qx::gui::GraphicsContext context(w, h, 1, !image->containsAlpha());
    context.drawImage(*upright, {{0, 0}, {double(w), double(h)}});
    return context.makeImage();
}

IMImagePtr IMImageCoderHelper::CGImageCreateScaled(const IMImagePtr& image, Size size) {
    // Sides under 1 are refused because the conversion to int below cuts fractions off: 99.9
    // becomes 99, and 0.9 would become an empty side.
    if (!image || size.width < 1 || size.height < 1) return nullptr;
    int w = int(size.width), h = int(size.height);
    if (w == image->width() && h == image->height()) return image;
    return image->resampled(w, h);
}

// Fits the image's shape into the box by shortening one side of the box. For 400 x 200 in 100 x
// 100, r is 2, above the box's 1, so the height becomes 100 / 2 = 50. Rounding up keeps a thin
// image visible: 1000 x 1 in the same box gives a height of 0.1, raised to 1.
Size IMImageCoderHelper::scaledSizeWithImageSize(Size imageSize, Size scaleSize,
                                                 bool preserveAspectRatio, bool shouldScaleUp) {
    if (imageSize.width <= 0 || imageSize.height <= 0 || scaleSize.width <= 0 ||
        scaleSize.height <= 0)
        return imageSize;
    if (preserveAspectRatio) {
        double r = imageSize.width / imageSize.height;
        if (r > scaleSize.width / scaleSize.height)
            scaleSize.height = std::ceil(scaleSize.width / r);
        else
            scaleSize.width = std::ceil(r * scaleSize.height);
    }
    // Without scaling up, each side is capped at the image's own: 50 x 25 in a 100 x 100 box is
    // first fitted to 100 x 50, then cut back to 50 x 25.
    if (shouldScaleUp) return scaleSize;
    return {std::min(imageSize.width, scaleSize.width),
            std::min(imageSize.height, scaleSize.height)};
}

// Finds the size of the image's shape at which all frames together fit the limit. With 4,000,000
// bytes, 4 bytes a pixel and 10 frames, each frame gets 100,000 pixels. A 400 x 100 image has
// ratio 0.25, so the width is sqrt(400,000), floored to 632, and the height 158, which makes
// 99,856 pixels. The result can be larger than the image itself, so callers must treat it as an
// upper box and not as a target.
Size IMImageCoderHelper::scaledSizeWithImageSize(Size imageSize, std::uint64_t limitBytes,
                                                 std::uint64_t bytesPerPixel,
                                                 std::uint64_t frameCount) {
    if (imageSize.width <= 0 || imageSize.height <= 0) return {1, 1};
    std::uint64_t pixels = limitBytes / std::max<std::uint64_t>(bytesPerPixel, 1) /
                           std::max<std::uint64_t>(frameCount, 1);
    double ratio = imageSize.height / imageSize.width;
    double w = std::sqrt(double(pixels) / ratio);
    return {std::max(1.0, std::floor(w)), std::max(1.0, std::floor(ratio * w))};
}

bool IMImageCoderHelper::shouldDecodeImage(const IMImage* image, std::uint64_t policy) {
    if (!image || policy == IMImageForceDecodePolicyNever) return false;
    // Tested before the policy, so even the always policy leaves decoded, animated and vector
    // images alone.
    if (im_isDecoded(*image) || im_isAnimated(*image) || im_isVector(*image)) return false;
    if (policy == IMImageForceDecodePolicyAlways) return true;
    // A bitmap not read from a source (drawn) needs decoding only when it cannot be drawn as
    // it is.
    if (image->hasBitmap() && image->typeIdentifier().empty())
        return !CGImageIsHardwareSupported(image);
    // Reached by images read from a source, but also by ones without a bitmap, which is why the
    // decode methods test hasBitmap() themselves.
    return true;
}

IMImagePtr IMImageCoderHelper::decodedImageWithImage(const IMImagePtr& image,
                                                     std::uint64_t policy) {
    if (!image || !shouldDecodeImage(image.get(), policy) || !image->hasBitmap()) return image;
    IMImagePtr decoded;
    if (defaultDecodeSolution() == 1) {
        decoded = CGImageCreateDecoded(image.get(), 1);
        if (!decoded) return image;
        // The redrawn bitmap comes out at scale 1, so the source's scale is put back to keep its
        // size in points.
        decoded->setScale(image->scale());
        IMCopyImageMetadata(image.get(), decoded.get());
        // Set after the metadata copy, so nothing copied can undo the mark.
        setIm_isDecoded(*decoded, true);
        return decoded;
    }
    // The readers leave every bitmap decoded in memory already, in a layout the drawing code
    // takes as it is: the decoded image shares those pixels. Redrawing them into a second,
    // premultiplied buffer would double the peak memory of every large image (and lose
    // precision in its translucent pixels) for nothing.
    decoded = std::make_shared<IMImage>(*image);
    IMCopyImageMetadata(image.get(), decoded.get());
    setIm_isDecoded(*decoded, true);
    return decoded;
}

bool IMImageCoderHelper::shouldScaleDownImagePixelSize(Size pixelSize, std::uint64_t limitBytes) {
    double pixels = pixelSize.width * pixelSize.height;
    if (pixels <= 0) return false;
    if (limitBytes == 0) limitBytes = defaultScaleDownLimitBytes();
    // The limit is turned into whole pixels of 4 bytes, at least one. With 4,000,000 bytes an
    // image of exactly 1,000,000 pixels still fits; one pixel more is scaled down.
    return pixels > double(std::max<std::uint64_t>(limitBytes, 4) / 4);
}

IMImagePtr IMImageCoderHelper::decodedAndScaledDownImageWithImage(const IMImagePtr& image,
                                                                  std::uint64_t limitBytes,
                                                                  std::uint64_t policy) {
    if (!image || !shouldDecodeImage(image.get(), policy)) return image;
    if (limitBytes == 0) limitBytes = defaultScaleDownLimitBytes();
    std::uint64_t bytes = std::max<std::uint64_t>(limitBytes, 4);
    if (!image->hasBitmap()) return image;
    Size pixelSize{double(image->width()), double(image->height())};
    if (!shouldScaleDownImagePixelSize(pixelSize, bytes)) return decodedImageWithImage(image, 0);
    double destinationPixels = double(bytes / 4);
    // The pixel count falls with the square of the side factor, hence the root. A 4000 x 1000
    // image under a limit of 4,000,000 bytes may keep 1,000,000 of its 4,000,000 pixels, so s is
    // 0.5 and the result 2000 x 500. Cutting the sides to int stays under the limit, and the floor
    // of 1 keeps a very thin image from losing a side.
    double s = std::sqrt(destinationPixels / (pixelSize.width * pixelSize.height));
    int w = std::max(1, int(pixelSize.width * s)), h = std::max(1, int(pixelSize.height * s));
    auto scaled = image->resampled(w, h);
    if (!scaled) return image;
    scaled->setScale(image->scale());
    IMCopyImageMetadata(image.get(), scaled.get());
    setIm_isDecoded(*scaled, true);
    return scaled;
}

std::uint64_t IMImageCoderHelper::defaultDecodeSolution() {
    return decodeSolution;
}
void IMImageCoderHelper::setDefaultDecodeSolution(std::uint64_t solution) {
    decodeSolution = solution;
}

std::uint64_t IMImageCoderHelper::defaultScaleDownLimitBytes() {
    return defaultLimitBytes;
}
void IMImageCoderHelper::setDefaultScaleDownLimitBytes(std::uint64_t bytes) {
    // Less than 4 bytes would not hold a single pixel.
    if (bytes < 4) return;
    defaultLimitBytes = bytes;
}

double IMScaleFromCacheKey(const std::string* key) {
    if (!key || key->size() < 8) return 1;
    bool web = key->rfind("http://", 0) == 0 || key->rfind("https://", 0) == 0;
    // The mark may stand anywhere in the key, and 2 is tried before 3, so a key holding both gives
    // 2. The percent form counts only in web keys, where "@" may be escaped; elsewhere "%402x." is
    // taken as part of a plain name.
    for (int s : {2, 3}) {
        std::string plain = "@" + std::to_string(s) + "x.";
        std::string encoded = "%40" + std::to_string(s) + "x.";
        if (key->find(plain) != std::string::npos) return s;
        if (web && key->find(encoded) != std::string::npos) return s;
    }
    return 1;
}

IMImagePtr IMImageRescaledForKey(const std::string* key, const IMImagePtr& image) {
    if (!image) return nullptr;
    // A null key gives scale 1, for which the image comes back as it is.
    return IMImageRescaledToScale(image, IMScaleFromCacheKey(key));
}

IMImagePtr IMImageRescaledToScale(const IMImagePtr& image, double scale) {
    if (!image) return nullptr;
    // A scale of 1 or less means none was asked for, so an image at scale 2 is not brought back to
    // 1 here.
    if (scale <= 1 || scale == image->scale()) return image;
    // An animated image is built anew from its coder or, failing that, its data, because copying
    // it as an IMImage below would slice off its animated part. With neither at hand it keeps its
    // old scale.
    if (auto animated = std::dynamic_pointer_cast<IMAnimatedImage>(image)) {
        if (auto coder = animated->animatedCoder())
            return IMAnimatedImage::initWithAnimatedCoder(coder, scale);
        if (const Data* data = animated->animatedImageData())
            return IMAnimatedImage::imageWithData(*data, scale);
        return image;
    }
    // The scale goes on a copy, since the image given may be shared with other holders. The copy
    // is a still IMImage with the same metadata.
    auto copy = std::make_shared<IMImage>(*image);
    copy->setScale(scale);
    IMCopyImageMetadata(image.get(), copy.get());
    return copy;
}

} // namespace qx::imaging
