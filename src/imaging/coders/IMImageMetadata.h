#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/foundation/Color.h"

#include <string>

namespace qx::imaging {

// What the library knows about an image beyond its pixels, attached to the image. Animated
// images (IMAnimatedImage) answer from their coder instead.
Value im_extendedObject(const IMImage& image);
void setIm_extendedObject(IMImage& image, Value object);
bool im_isDecoded(const IMImage& image);
void setIm_isDecoded(IMImage& image, bool decoded);
// The stored cost, else bytes per row x height of the bitmap (times the frames an animated
// image holds loaded).
std::uint64_t im_memoryCost(const IMImage& image);
void setIm_memoryCost(IMImage& image, std::uint64_t cost);
std::uint64_t im_imageLoopCount(const IMImage& image);
void setIm_imageLoopCount(IMImage& image, std::uint64_t count);
std::uint64_t im_imageFrameCount(const IMImage& image);
bool im_isAnimated(const IMImage& image);
bool im_isVector(const IMImage& image);
IMImageFormat im_imageFormat(const IMImage& image);
void setIm_imageFormat(IMImage& image, IMImageFormat format);
bool im_isIncremental(const IMImage& image);
void setIm_isIncremental(IMImage& image, bool incremental);
bool im_isTransformed(const IMImage& image);
void setIm_isTransformed(IMImage& image, bool transformed);
// None when nothing (or something other than a dictionary) is stored.
std::optional<IMImageCoderOptions> im_decodeOptions(const IMImage& image);
void setIm_decodeOptions(IMImage& image, std::optional<IMImageCoderOptions> options);
bool im_isThumbnail(const IMImage& image);

// Copies the incremental, transformed, decode options, loop count, format, decoded and
// extended-object values (not the memory cost).
void IMCopyImageMetadata(const IMImage* source, IMImage* target);

// "#aarrggbb" of the colour, components rounded half away from zero.
std::string im_hexString(const Color& color);

// A bitmap image at a scale from an upright or EXIF-oriented bitmap; the size in points is the
// pixel size divided by max(scale, 1).
IMImagePtr im_imageWithCGImage(const IMImage& bitmap, double scale, int orientation);

// One-call decoding and encoding through the shared coders manager.
IMImagePtr im_imageWithData(const Data* data, double scale = 1, bool firstFrameOnly = false);
// GIF data through the shared GIF coder, without options.
IMImagePtr im_imageWithGIFData(const Data* data);
// The coder helper's force decoding (automatic policy); none for none.
IMImagePtr im_decodedImageWithImage(const IMImagePtr& image);
// The same, scaled down under a byte limit (0: the helper's default limit).
IMImagePtr im_decodedAndScaledDownImageWithImage(const IMImagePtr& image);
IMImagePtr im_decodedAndScaledDownImageWithImage(const IMImagePtr& image, std::uint64_t limitBytes);
// The animated data an image's animation representation holds, else the image encoded in its
// own format.
std::optional<Data> im_imageData(const IMImagePtr& image);
std::optional<Data> im_imageDataAsFormat(const IMImagePtr& image, IMImageFormat format,
                                         double compressionQuality = 1.0,
                                         bool firstFrameOnly = false);

} // namespace qx::imaging
