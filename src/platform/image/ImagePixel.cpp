/*
 * Turns the raw bytes of one pixel into a PixelColor. pixelColorFromBytes splits the bitmap info
 * into alpha position and byte order, then chooses grayColor or rgbColor by the component count.
 * Both scale bytes by 1/255 and use the byte order to decide which byte holds which component.
 */
#include "platform/image/ImagePixel.h"

#include "platform/image/Image.h"

namespace qx {

bool pixelByteOrderReversed(std::uint32_t bitmapInfo) {
    std::uint32_t order = bitmapInfo & kImageByteOrderMask;
    return order == kImageByteOrder16Little || order == kImageByteOrder32Little ||
           order > kImageByteOrder32Big;
}

namespace {

// Reads a two-byte pixel, where reversed order swaps the bytes. Bytes 51, 255 with alpha last give
// gray 0.2 and alpha 1; reversed, they give gray 1 and alpha 0.2. The skip layouts ignore the
// spare byte and stay opaque.
PixelColor grayColor(const std::uint8_t* p, std::uint32_t alpha, bool reversed) {
    auto v = [&](int i) { return p[i] / 255.0; };
    PixelColor c;
    c.gray = true;
    double gray = 0, a = 1;
    switch (alpha) {
    case kImageAlphaNone:
        gray = v(0);
        break;
    case kImageAlphaPremultipliedLast:
    // Premultiplied and straight gray share a case because gray is not divided by alpha.
    case kImageAlphaLast:
        gray = reversed ? v(1) : v(0), a = reversed ? v(0) : v(1);
        break;
    case kImageAlphaPremultipliedFirst:
    case kImageAlphaFirst:
        gray = reversed ? v(0) : v(1), a = reversed ? v(1) : v(0);
        break;
    case kImageAlphaNoneSkipLast:
        gray = reversed ? v(1) : v(0);
        break;
    case kImageAlphaNoneSkipFirst:
        gray = reversed ? v(0) : v(1);
        break;
    // Here the first byte is coverage, so gray stays 0.
    case kImageAlphaOnly:
        a = v(0);
        break;
    default:
        break;
    }
    c.red = c.green = c.blue = gray;
    c.alpha = a;
    return c;
}

PixelColor rgbColor(const std::uint8_t* p, std::size_t components, std::uint32_t alpha,
                    bool reversed) {
    // The copy lets the cases below index four bytes even for a three-byte pixel, whose fourth
    // reads as 0 instead of the next pixel's first byte.
    std::uint8_t cell[4] = {p[0], p[1], p[2], components == 4 ? p[3] : std::uint8_t(0)};
    auto v = [&](int i) { return cell[i] / 255.0; };
    PixelColor c;
    bool premultiplied = false;
    // Reversed order mirrors the whole four-byte cell, so alpha first ends up in byte 3 and the
    // colours run blue, green, red. Premultiplied first with bytes 0, 64, 128, 128 reads as red
    // 128, green 64, blue 0, alpha 128, which after the division below is red 1, green 0.5, blue
    // 0.
    switch (alpha) {
    case kImageAlphaNone:
        if (reversed)
            c = {v(2), v(1), v(0), 1};
        else
            c = {v(0), v(1), v(2), 1};
        break;
    case kImageAlphaPremultipliedLast:
    case kImageAlphaLast:
        premultiplied = alpha == kImageAlphaPremultipliedLast;
        if (reversed)
            c = {v(3), v(2), v(1), v(0)};
        else
            c = {v(0), v(1), v(2), v(3)};
        break;
    case kImageAlphaPremultipliedFirst:
    case kImageAlphaFirst:
        premultiplied = alpha == kImageAlphaPremultipliedFirst;
        if (reversed)
            c = {v(2), v(1), v(0), v(3)};
        else
            c = {v(1), v(2), v(3), v(0)};
        break;
    case kImageAlphaNoneSkipLast:
        if (reversed)
            c = {v(3), v(2), v(1), 1};
        else
            c = {v(0), v(1), v(2), 1};
        break;
    case kImageAlphaNoneSkipFirst:
        if (reversed)
            c = {v(2), v(1), v(0), 1};
        else
            c = {v(1), v(2), v(3), 1};
        break;
    case kImageAlphaOnly:
        c = {0, 0, 0, v(0)};
        break;
    default:
        c = {0, 0, 0, 1};
        break;
    }
    // At alpha 0 there is nothing to divide by, so the colour stays as read.
    if (premultiplied && c.alpha > 0) {
        c.red /= c.alpha;
        c.green /= c.alpha;
        c.blue /= c.alpha;
    }
    return c;
}

} // namespace

PixelColor pixelColorFromBytes(const std::uint8_t* p, std::size_t components,
                               std::uint32_t bitmapInfo, bool& ok) {
    ok = true;
    std::uint32_t alpha = bitmapInfo & kImageAlphaInfoMask;
    bool reversed = pixelByteOrderReversed(bitmapInfo);
    if (components == 2) return grayColor(p, alpha, reversed);
    if (components == 3 || components == 4) return rgbColor(p, components, alpha, reversed);
    // The returned colour is then the default opaque black, so callers must look at ok to tell it
    // from a real pixel.
    ok = false;
    return {};
}

} // namespace qx
