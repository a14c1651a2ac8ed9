#pragma once
#include <cstddef>
#include <cstdint>

namespace qx {

// A colour read from a bitmap, components 0...1, alpha straight (not premultiplied).
struct PixelColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool gray = false;
};

// Whether the byte order of a bitmap info counts as reversed: the 16- and 32-bit little-endian
// orders and any order value above 4.
bool pixelByteOrderReversed(std::uint32_t bitmapInfo);

// The colour of the pixel whose bytes start at p, for a layout of `components` bytes per
// pixel (2 gray + alpha, 3 or 4 colour) and the bitmap info's alpha position and byte order.
// Premultiplied colour is divided by alpha when alpha is above 0; gray is not.
// ok is false for other component counts.
PixelColor pixelColorFromBytes(const std::uint8_t* p, std::size_t components,
                               std::uint32_t bitmapInfo, bool& ok);

} // namespace qx
