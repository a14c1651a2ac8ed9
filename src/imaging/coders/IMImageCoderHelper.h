#pragma once
#include "imaging/coders/IMImageCoder.h"

#include <string>
#include <vector>

namespace qx::imaging {

// Force-decode policy: 0 automatic, 1 never, 2 always.
enum IMImageForceDecodePolicy : std::uint64_t {
    IMImageForceDecodePolicyAutomatic = 0,
    IMImageForceDecodePolicyNever = 1,
    IMImageForceDecodePolicyAlways = 2,
};

// A bitmap layout: the bitmap info flags and the row alignment in bytes.
struct IMImagePixelFormat {
    std::uint32_t bitmapInfo = 0;
    std::uint64_t alignment = 0;
    bool operator==(const IMImagePixelFormat&) const = default;
};

// Pixel work that decoders, caches and loaders share.
class IMImageCoderHelper {
public:
    // An image holding the frames as they are (no lossy round trip), shown as its first frame;
    // none for no frames.
    static IMImagePtr animatedImageWithFrames(const std::vector<IMImageFrame>& frames);
    // The frames an image was made from, or decoded from its animated data; none for a still.
    static std::optional<std::vector<IMImageFrame>>
    framesFromAnimatedImage(const IMImagePtr& image);

    // The colour space of the screen. The platform's bitmaps are all sRGB, and so is it.
    static const std::string& colorSpaceGetDeviceRGB();
    // The layout the platform's bitmap contexts draw in, with or without alpha, read once from
    // a 1 x 1 sample drawn through the image renderer; rows aligned as those contexts align
    // them.
    static IMImagePixelFormat preferredPixelFormat(bool containsAlpha);
    // Whether the bitmap can be drawn as it is: rows aligned as the preferred format's and the
    // device colour space.
    static bool CGImageIsHardwareSupported(const IMImage* image);
    static bool CGImageContainsAlpha(const IMImage* image);
    // The bitmap redrawn upright from an EXIF orientation into a bitmap context of the
    // preferred format for its alpha state, at scale 1; none for an empty bitmap.
    static IMImagePtr CGImageCreateDecoded(const IMImage* image, int orientation = 1);
    // The bitmap resampled to exactly this size; the same bitmap when equal.
    static IMImagePtr CGImageCreateScaled(const IMImagePtr& image, Size size);

    static Size scaledSizeWithImageSize(Size imageSize, Size scaleSize, bool preserveAspectRatio,
                                        bool shouldScaleUp);
    static Size scaledSizeWithImageSize(Size imageSize, std::uint64_t limitBytes,
                                        std::uint64_t bytesPerPixel, std::uint64_t frameCount);

    static bool shouldDecodeImage(const IMImage* image, std::uint64_t policy);
    static IMImagePtr decodedImageWithImage(const IMImagePtr& image, std::uint64_t policy = 0);
    static bool shouldScaleDownImagePixelSize(Size pixelSize, std::uint64_t limitBytes);
    static IMImagePtr decodedAndScaledDownImageWithImage(const IMImagePtr& image,
                                                         std::uint64_t limitBytes,
                                                         std::uint64_t policy = 0);

    // 1 decodes by redrawing into a bitmap context of the preferred format
    // (CGImageCreateDecoded); 0 (the default) and every other value keep the pixels, already
    // decoded in memory, in their own layout.
    static std::uint64_t defaultDecodeSolution();
    static void setDefaultDecodeSolution(std::uint64_t solution);

    static std::uint64_t defaultScaleDownLimitBytes();
    // Values below 4 are ignored.
    static void setDefaultScaleDownLimitBytes(std::uint64_t bytes);
};

// The scale named by a cache key's "@2x." or "@3x." (or "%402x." in http(s) keys); 1 otherwise.
double IMScaleFromCacheKey(const std::string* key);
IMImagePtr IMImageRescaledForKey(const std::string* key, const IMImagePtr& image);
IMImagePtr IMImageRescaledToScale(const IMImagePtr& image, double scale);

} // namespace qx::imaging
