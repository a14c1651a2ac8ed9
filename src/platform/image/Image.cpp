/*
 * Reads and transforms bitmaps held in several 8-bit layouts. Most operations first bring the
 * pixels to packed RGBA, through a row copy where the layout already matches and pixel by pixel
 * otherwise, then build a new image from the result; cropping instead keeps the source layout.
 * Pixel buffers are shared and constant, so no operation changes its source. JPEG output and
 * decoding go through ImageDestination and ImageSource.
 */
#include "platform/image/Image.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImagePixel.h"
#include "platform/image/ImageSource.h"

#include <algorithm>
#include <cmath>

namespace qx {

// The buffer's size is not checked against the dimensions here; the readers below test their
// offsets instead. A negative width would turn into a huge row size in the unsigned cast, hence
// the 0.
Image::Image(int width, int height, Data rgba)
    : width_(width), height_(height), pixels_(std::make_shared<const Data>(std::move(rgba))),
      bytesPerRow_(width > 0 ? static_cast<std::size_t>(width) * 4 : 0) {}

Image::Image(int width, int height, Data pixels, std::size_t bytesPerRow, std::uint32_t bitmapInfo,
             int bitsPerPixel)
    : width_(width), height_(height), pixels_(std::make_shared<const Data>(std::move(pixels))),
      bytesPerRow_(bytesPerRow), bitmapInfo_(bitmapInfo), bitsPerPixel_(bitsPerPixel) {}

bool Image::containsAlpha() const {
    std::uint32_t a = alphaInfo();
    return !(a == kImageAlphaNone || a == kImageAlphaNoneSkipLast || a == kImageAlphaNoneSkipFirst);
}

std::uint32_t Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    std::size_t components = static_cast<std::size_t>(bitsPerPixel_ / 8);
    std::size_t offset = static_cast<std::size_t>(y) * bytesPerRow_ + x * components;
    // A buffer shorter than its dimensions promise reads as 0 past its end.
    if (offset + components > pixels_->size()) return 0;
    const std::uint8_t* p = pixels_->data() + offset;
    // A single byte is either alpha alone, returned in the lowest byte with black as colour, or an
    // opaque grey: 0x80 gives 0x808080FF.
    if (components == 1) {
        if (alphaInfo() == kImageAlphaOnly) return p[0];
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[0]) << 16) | (p[0] << 8) | 0xFF;
    }
    bool ok = false;
    PixelColor c = pixelColorFromBytes(p, components, bitmapInfo_, ok);
    auto byte = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return (byte(c.red) << 24) | (byte(c.green) << 16) | (byte(c.blue) << 8) | byte(c.alpha);
}

Data Image::rgbaPixels() const {
    Data out;
    if (!hasBitmap()) return out;
    out.resize(static_cast<std::size_t>(width_) * height_ * 4);
    // Compares the whole flag word, so a byte order other than the default also takes the slower
    // path.
    bool plain = bitsPerPixel_ == 32 && bitmapInfo_ == kImageAlphaLast;
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * width_ * 4;
        // A row that would run past the buffer goes through pixel(), which fills the lacking
        // pixels with 0.
        if (plain && static_cast<std::size_t>(y) * bytesPerRow_ + width_ * 4u <= pixels_->size()) {
            std::copy_n(pixels_->data() + y * bytesPerRow_, width_ * 4, row);
            continue;
        }
        for (int x = 0; x < width_; ++x) {
            std::uint32_t p = pixel(x, y);
            row[x * 4] = p >> 24, row[x * 4 + 1] = (p >> 16) & 0xFF;
            row[x * 4 + 2] = (p >> 8) & 0xFF, row[x * 4 + 3] = p & 0xFF;
        }
    }
    return out;
}

Data Image::premultipliedRGBAPixels() const {
    Data out = rgbaPixels();
    // Adding 127 rounds to the nearest value: 200 at alpha 200 is 40127 / 255 = 157, where plain
    // division would give 156.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            out[i + k] = static_cast<std::uint8_t>((out[i + k] * out[i + 3] + 127) / 255);
    return out;
}

std::shared_ptr<Image> Image::oriented(int orientation) const {
    if (!hasBitmap()) return nullptr;
    // Orientation 1 and unknown values return a plain copy, which keeps the layout and all
    // attached data. The turned image below is straight RGBA and takes over just the scale and
    // type.
    if (orientation < 2 || orientation > 8) return std::make_shared<Image>(*this);
    // Orientations 5 to 8 exchange the axes, so a stored 3 x 2 image becomes 2 x 3.
    bool swap = orientation >= 5;
    int w = swap ? height_ : width_, h = swap ? width_ : height_;
    Data src = rgbaPixels(), out(src.size());
    // For each upright output pixel, the stored pixel it shows, per the EXIF orientation.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With orientation 6 and a stored 3 x 2 image, output (0, 0) takes stored (0, 1), the
            // bottom left, and output (1, 0) takes stored (0, 0): a clockwise quarter turn.
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = width_ - 1 - x;
                break;
            case 3:
                sx = width_ - 1 - x, sy = height_ - 1 - y;
                break;
            case 4:
                sy = height_ - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                sx = y, sy = height_ - 1 - x;
                break;
            case 7:
                sx = width_ - 1 - y, sy = height_ - 1 - x;
                break;
            case 8:
                sx = width_ - 1 - y, sy = x;
                break;
            }
            std::copy_n(src.data() + (static_cast<std::size_t>(sy) * width_ + sx) * 4, 4,
                        out.data() + (static_cast<std::size_t>(y) * w + x) * 4);
        }
    auto image = std::make_shared<Image>(w, h, std::move(out));
    image->scale_ = scale_;
    image->typeIdentifier_ = typeIdentifier_;
    return image;
}

std::shared_ptr<Image> Image::resampled(int width, int height) const {
    if (!hasBitmap() || width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * height > kMaxPixels)
        return nullptr;
    if (width == width_ && height == height_) return std::make_shared<Image>(*this);
    // Averaging works on premultiplied values so that the hidden colour of transparent pixels does
    // not bleed into their neighbours. The result stays premultiplied and is labelled so below.
    Data src = premultipliedRGBAPixels(), out(static_cast<std::size_t>(width) * height * 4);
    double fx = double(width_) / width, fy = double(height_) / height;
    // Area averaging over the source rectangle each output pixel covers (bilinear when
    // enlarging, as the covered area is then below one pixel).
    for (int y = 0; y < height; ++y) {
        double y0 = y * fy, y1 = std::max(y0 + fy, y0 + 1e-9);
        for (int x = 0; x < width; ++x) {
            double x0 = x * fx, x1 = std::max(x0 + fx, x0 + 1e-9);
            double acc[4] = {0, 0, 0, 0}, total = 0;
            // Enlarging along one axis is enough to use bilinear sampling for both.
            if (fx < 1 || fy < 1) {
                // Maps pixel centres. Going from 2 to 4 pixels, output 1 lands at 1.5 * 0.5 - 0.5
                // = 0.25, so it mixes 3/4 of pixel 0 with 1/4 of pixel 1. Output 0 lands at -0.25
                // and is clamped to the edge.
                double cx = std::clamp((x + 0.5) * fx - 0.5, 0.0, width_ - 1.0);
                double cy = std::clamp((y + 0.5) * fy - 0.5, 0.0, height_ - 1.0);
                int ix = int(cx), iy = int(cy);
                int jx = std::min(ix + 1, width_ - 1), jy = std::min(iy + 1, height_ - 1);
                double ax = cx - ix, ay = cy - iy;
                for (int k = 0; k < 4; ++k) {
                    auto at = [&](int px, int py) {
                        return double(src[(static_cast<std::size_t>(py) * width_ + px) * 4 + k]);
                    };
                    acc[k] = (at(ix, iy) * (1 - ax) + at(jx, iy) * ax) * (1 - ay) +
                             (at(ix, jy) * (1 - ax) + at(jx, jy) * ax) * ay;
                }
                total = 1;
            } else {
                for (int sy = int(y0); sy < std::min(height_, int(std::ceil(y1))); ++sy) {
                    // Weights are the covered part of each source pixel. Going from 3 to 2 pixels,
                    // output 0 covers 0 to 1.5 and takes pixel 0 with weight 1 and pixel 1 with
                    // 0.5; the sum is divided by the total of 1.5 along that axis.
                    double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                    for (int sx = int(x0); sx < std::min(width_, int(std::ceil(x1))); ++sx) {
                        double wgt = wy * (std::min(x1, sx + 1.0) - std::max(x0, double(sx)));
                        const std::uint8_t* p =
                            src.data() + (static_cast<std::size_t>(sy) * width_ + sx) * 4;
                        for (int k = 0; k < 4; ++k)
                            acc[k] += p[k] * wgt;
                        total += wgt;
                    }
                }
            }
            std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int k = 0; k < 4; ++k)
                o[k] = static_cast<std::uint8_t>(std::lround(total > 0 ? acc[k] / total : 0));
        }
    }
    auto image = std::make_shared<Image>(width, height, std::move(out), std::size_t(width) * 4,
                                         kImageAlphaPremultipliedLast);
    image->scale_ = scale_;
    image->typeIdentifier_ = typeIdentifier_;
    return image;
}

std::shared_ptr<Image> Image::cropped(int x, int y, int width, int height) const {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
    // A rectangle reaching beyond the bitmap is trimmed: 20 pixels from x = 90 in a width of 100
    // become 10.
    width = std::min(width, width_ - x);
    height = std::min(height, height_ - y);
    std::size_t bpp = static_cast<std::size_t>(bitsPerPixel_ / 8), row = width * bpp;
    Data out(row * height);
    for (int r = 0; r < height; ++r) {
        std::size_t from = static_cast<std::size_t>(y + r) * bytesPerRow_ + x * bpp;
        // A buffer too short for the rectangle fails the whole crop, unlike pixel(), which answers
        // 0.
        if (from + row > pixels_->size()) return nullptr;
        std::copy_n(pixels_->data() + from, row, out.data() + r * row);
    }
    auto image =
        std::make_shared<Image>(width, height, std::move(out), row, bitmapInfo_, bitsPerPixel_);
    image->scale_ = scale_;
    return image;
}

Value Image::associatedValue(const std::string& key) const {
    auto it = associated_.find(key);
    return it == associated_.end() ? Value() : it->second;
}

void Image::setAssociatedValue(const std::string& key, Value value) {
    // Storing nil removes the key, and a lookup of an absent key gives nil, so both read the same.
    if (value.isNil())
        associated_.erase(key);
    else
        associated_[key] = std::move(value);
}

Data Image::JPEGRepresentation(int quality) const {
    // An empty bitmap, or a buffer too small for its rows, gives empty data before any coder is
    // set up. The sign tests come first because the product is unsigned.
    if (width_ <= 0 || height_ <= 0 || bytesPerRow_ * height_ > pixels_->size()) return {};
    auto destination = ImageDestination::create(kTypeJPEG, 1);
    Dictionary properties;
    // The destination takes a fraction: 75 becomes 0.75, and 0 is raised to 1 and becomes 0.01.
    properties.set(kDestinationLossyCompressionQuality, std::clamp(quality, 1, 100) / 100.0);
    destination->addImage(*this, Value(properties));
    return destination->finalize().value_or(Data{});
}

std::shared_ptr<Image> Image::decode(const Data& bytes) {
    auto source = ImageSource::create(bytes);
    if (!source || source->count() == 0) return nullptr;
    auto image = source->createImageAtIndex(0);
    if (!image) return nullptr;
    // A missing orientation counts as 1, which leaves the pixels as stored. For 2 to 8 the image
    // is redrawn, so callers need not apply the orientation again.
    int orientation =
        static_cast<int>(source->propertiesAtIndex(0)[kPropertyOrientation].int64Or(1));
    return orientation > 1 ? image->oriented(orientation) : image;
}

} // namespace qx
