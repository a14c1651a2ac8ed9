#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx {

class Image;

// The bitmap layout flags: the alpha position in the low 5 bits and the byte order in bits
// 12-14, with the platform's values.
enum ImageAlphaInfo : std::uint32_t {
    kImageAlphaNone = 0,
    kImageAlphaPremultipliedLast = 1,
    kImageAlphaPremultipliedFirst = 2,
    kImageAlphaLast = 3,
    kImageAlphaFirst = 4,
    kImageAlphaNoneSkipLast = 5,
    kImageAlphaNoneSkipFirst = 6,
    kImageAlphaOnly = 7,
};
enum ImageByteOrder : std::uint32_t {
    kImageByteOrderDefault = 0,
    kImageByteOrder16Little = 1u << 12,
    kImageByteOrder32Little = 2u << 12,
    kImageByteOrder16Big = 3u << 12,
    kImageByteOrder32Big = 4u << 12,
};
constexpr std::uint32_t kImageAlphaInfoMask = 0x1F;
constexpr std::uint32_t kImageByteOrderMask = 0x7000;

// What an image holds beside its bitmap, as the platform's image representations: the source
// of an animation, or a drawing that renders itself sharply at any size (a PDF page). Shared
// by the copies of an image.
class ImageRepresentation {
public:
    virtual ~ImageRepresentation() = default;
    // The platform class the representation stands for ("NSPDFImageRep"...).
    virtual std::string className() const = 0;
    // Whether it is a drawing rather than pixels.
    virtual bool isVector() const { return false; }
    // The drawing rendered at exactly this many pixels; none when it is not a drawing or
    // cannot be rendered.
    virtual std::shared_ptr<Image> renderedImage(int /*pixelWidth*/, int /*pixelHeight*/) const {
        return nullptr;
    }
};

// An 8-bit bitmap with its layout (components per pixel, alpha position, byte order, bytes
// per row), its scale (pixels per point) and what it was decoded from. Orientation is applied
// when decoding, so pixels are always upright. Besides its pixels an image may carry the frame
// and loop counts of an animation and a representation (an animation's source, a drawing).
// Pixels are shared between copies and never change.
class Image : public Object {
public:
    // Images above this many pixels are never decoded or drawn.
    static constexpr std::uint64_t kMaxPixels = 100'000'000;

    // Decodes the first frame of any readable format. None for other or damaged data, and for
    // images larger than kMaxPixels.
    static std::shared_ptr<Image> decode(const Data& bytes);

    // Straight (not premultiplied) RGBA pixels, 4 bytes each, rows top to bottom.
    Image(int width, int height, Data rgba);
    // Pixels in any 8-bit layout. bitsPerPixel is 8, 16, 24 or 32.
    Image(int width, int height, Data pixels, std::size_t bytesPerRow, std::uint32_t bitmapInfo,
          int bitsPerPixel = 32);
    // The same pixels and representation under another scale.
    Image(const Image& other) = default;

    int width() const { return width_; }
    int height() const { return height_; }
    const Data& pixels() const { return *pixels_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint32_t bitmapInfo() const { return bitmapInfo_; }
    std::uint32_t alphaInfo() const { return bitmapInfo_ & kImageAlphaInfoMask; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    int bitsPerComponent() const { return 8; }
    bool hasBitmap() const { return width_ > 0 && height_ > 0; }
    // Whether the layout carries alpha (not none or skipped).
    bool containsAlpha() const;

    // The pixel at (x, y) as straight RGBA packed 0xRRGGBBAA; 0 outside the bitmap.
    std::uint32_t pixel(int x, int y) const;
    // All pixels as straight RGBA, 4 bytes each, rows packed.
    Data rgbaPixels() const;
    // All pixels premultiplied, 4 bytes each in R G B A order, rows packed.
    Data premultipliedRGBAPixels() const;

    // Pixels per point, at least 1 when set through the decoders.
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    Size size() const { return {width_ / scale_, height_ / scale_}; }

    // Type identifier of the data the bitmap was decoded from; empty for drawn bitmaps.
    const std::string& typeIdentifier() const { return typeIdentifier_; }
    void setTypeIdentifier(std::string type) { typeIdentifier_ = std::move(type); }

    // The bitmap's animation properties. frameCountProperty is 0 for a single bitmap.
    std::size_t frameCountProperty() const { return frameCountProperty_; }
    void setFrameCountProperty(std::size_t count) { frameCountProperty_ = count; }
    std::uint64_t loopCountProperty() const { return loopCountProperty_; }
    void setLoopCountProperty(std::uint64_t count) { loopCountProperty_ = count; }
    // The representation the image holds besides its bitmap; none for a plain bitmap.
    const std::shared_ptr<ImageRepresentation>& representation() const { return representation_; }
    void setRepresentation(std::shared_ptr<ImageRepresentation> representation) {
        representation_ = std::move(representation);
    }

    // A copy redrawn upright from the given EXIF orientation (1-8); the same pixels for 1.
    std::shared_ptr<Image> oriented(int orientation) const;
    // A copy resampled to exactly width x height pixels by area averaging; none for an empty
    // or too large size.
    std::shared_ptr<Image> resampled(int width, int height) const;
    // The rectangle of pixels cut out; none when it is empty or outside.
    std::shared_ptr<Image> cropped(int x, int y, int width, int height) const;

    // Values attached to this image by the libraries above (the platform's associated objects).
    Value associatedValue(const std::string& key) const;
    void setAssociatedValue(const std::string& key, Value value);

    // The image as a baseline JPEG of the given quality (1...100; 75 is the coder's default).
    // JPEG has no transparency: each pixel is written as it shows over black. Empty for an
    // empty image or when the coder fails.
    Data JPEGRepresentation(int quality = 75) const;

    std::string className() const override { return "NSImage"; }

private:
    int width_ = 0, height_ = 0;
    std::shared_ptr<const Data> pixels_;
    std::size_t bytesPerRow_ = 0;
    std::uint32_t bitmapInfo_ = kImageAlphaLast;
    int bitsPerPixel_ = 32;
    double scale_ = 1;
    std::string typeIdentifier_;
    std::size_t frameCountProperty_ = 0;
    std::uint64_t loopCountProperty_ = 0;
    std::shared_ptr<ImageRepresentation> representation_;
    std::map<std::string, Value> associated_;
};

} // namespace qx
