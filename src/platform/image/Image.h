#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qx {

// A decoded bitmap: 8-bit RGBA pixels, rows top to bottom. Its size in points equals its
// size in pixels (scale 1).
class Image : public Object {
public:
    // PNG and JPEG, detected from the bytes. None for other or damaged data, and for images
    // larger than kMaxPixels.
    static std::shared_ptr<Image> decode(const Data& bytes);
    static constexpr std::uint64_t kMaxPixels = 100'000'000;

    Image(int width, int height, Data rgba)
        : width_(width), height_(height), pixels_(std::move(rgba)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    const Data& pixels() const { return pixels_; }
    // The RGBA pixel at (x, y) packed as 0xRRGGBBAA.
    std::uint32_t pixel(int x, int y) const;

    // The image as a baseline JPEG of the given quality (1...100; 75 is the coder's default).
    // JPEG has no transparency: each pixel is written as it shows over black. Empty for an
    // empty image or when the coder fails.
    Data JPEGRepresentation(int quality = 75) const;

    std::string className() const override { return "NSImage"; }

private:
    int width_, height_;
    Data pixels_;
};

} // namespace qx
