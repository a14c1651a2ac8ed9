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

// Pixel work that decoders, caches and loaders share.
class IMImageCoderHelper {
public:
    // An image holding the frames as they are (no lossy round trip), shown as its first frame;
    // none for no frames.
    static IMImagePtr animatedImageWithFrames(const std::vector<IMImageFrame>& frames);
    // The frames an image was made from, or decoded from its animated data; none for a still.
    static std::optional<std::vector<IMImageFrame>>
    framesFromAnimatedImage(const IMImagePtr& image);

    static bool CGImageContainsAlpha(const IMImage* image);
    // The bitmap redrawn upright from an EXIF orientation; none for an empty bitmap.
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

    static std::uint64_t defaultScaleDownLimitBytes();
    // Values below 4 are ignored.
    static void setDefaultScaleDownLimitBytes(std::uint64_t bytes);
};

// The scale named by a cache key's "@2x." or "@3x." (or "%402x." in http(s) keys); 1 otherwise.
double IMScaleFromCacheKey(const std::string* key);
IMImagePtr IMImageRescaledForKey(const std::string* key, const IMImagePtr& image);
IMImagePtr IMImageRescaledToScale(const IMImagePtr& image, double scale);

} // namespace qx::imaging
