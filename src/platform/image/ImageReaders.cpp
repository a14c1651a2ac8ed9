/*
 * Holds what the format readers share: the size limit, thumbnail sizing, property dictionaries and
 * the animation canvas. FrameComposer keeps the canvas between calls, with next_ as the next frame
 * to draw. For each frame it first disposes of the one before, then fetches the new pixels through
 * the callback, saves the canvas if the frame asks to be undone, and draws.
 */
#include "platform/image/ImageReaders.h"

#include <algorithm>
#include <cmath>

namespace qx {

bool imageSizeAllowed(std::uint64_t width, std::uint64_t height) {
    // The limits on each side are tested first, which keeps the 64-bit product from wrapping and
    // lets both sides fit an int.
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
           width * height <= Image::kMaxPixels;
}

PixelSize thumbnailPixelSize(int width, int height, int maxPixelSize) {
    int longer = std::max(width, height);
    if (maxPixelSize <= 0 || longer <= maxPixelSize) return {width, height};
    // With a limit of 300, 3000 x 2000 gets f = 0.1 and becomes 300 x 200. With a limit of 100,
    // 10000 x 3 would round to height 0 and is held at 1.
    double f = double(maxPixelSize) / longer;
    return {std::max(1, int(std::lround(width * f))), std::max(1, int(std::lround(height * f)))};
}

Value imageFrameProperties(int width, int height, int orientation, const char* dictionary,
                           double delay) {
    Dictionary d{{kPropertyPixelWidth, width},
                 {kPropertyPixelHeight, height},
                 {kPropertyOrientation, orientation}};
    // A delay under 0.011 seconds is reported as 0.1 while the unclamped entry keeps the real
    // figure: 0.01 gives 0.1 and 0.01, but 0.02 stays 0.02 in both.
    if (dictionary && delay >= 0)
        d.set(dictionary, Dictionary{{kPropertyDelayTime, delay < 0.011 ? 0.1 : delay},
                                     {kPropertyUnclampedDelayTime, delay}});
    return Value(d);
}

Value imageLoopProperties(const char* dictionary, std::uint64_t loopCount) {
    return Value(Dictionary{{dictionary, Dictionary{{kPropertyLoopCount, loopCount}}}});
}

std::shared_ptr<Image> FrameComposer::compose(std::size_t index, const FramePixels& pixels) {
    // Frames build on each other, so going back means replaying from frame 0. That includes asking
    // again for the frame just composed, as next_ is already one past it.
    if (index < next_ || canvas_.empty()) {
        canvas_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
        previous_.clear();
        next_ = 0;
        lastRegion_ = {};
    }
    for (; next_ <= index; ++next_) {
        // Dispose of the frame before this one.
        if (next_ > 0) {
            const Region& r = lastRegion_;
            if (r.dispose == kDisposePrevious && !previous_.empty())
                canvas_ = previous_;
            else if (r.dispose == kDisposeBackground)
                for (int y = std::max(0, r.y); y < std::min(height_, r.y + r.height); ++y)
                    for (int x = std::max(0, r.x); x < std::min(width_, r.x + r.width); ++x)
                        std::fill_n(canvas_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4,
                                    4, 0);
        }
        Region region;
        Data& rgba = scratch_; // reused from frame to frame
        if (!pixels(next_, rgba, region)) {
            // An empty canvas makes the next call start over, rather than build on a half-finished
            // state.
            canvas_.clear();
            return nullptr;
        }
        // The copy must be taken before drawing, as it is what the next step restores.
        if (region.dispose == kDisposePrevious) previous_ = canvas_;
        draw(rgba, region);
        lastRegion_ = region;
    }
    return std::make_shared<Image>(width_, height_, canvas_);
}

void FrameComposer::draw(const Data& rgba, const Region& r) {
    if (rgba.size() < static_cast<std::size_t>(r.width) * r.height * 4) return;
    int x0 = std::max(0, r.x), x1 = std::min(width_, r.x + r.width);
    if (x0 >= x1) return;
    for (int y = 0; y < r.height; ++y) {
        int cy = r.y + y;
        if (cy < 0 || cy >= height_) continue;
        // Skips the source pixels cut off on the left: a region at x = -3 starts at its fourth
        // pixel, drawn at canvas column 0.
        const std::uint8_t* s =
            rgba.data() + (static_cast<std::size_t>(y) * r.width + (x0 - r.x)) * 4;
        std::uint8_t* d = canvas_.data() + (static_cast<std::size_t>(cy) * width_ + x0) * 4;
        if (!r.blend) {
            std::copy_n(s, std::size_t(x1 - x0) * 4, d);
            continue;
        }
        for (int x = x0; x < x1; ++x, s += 4, d += 4) {
            if (s[3] == 255) {
                std::copy_n(s, 4, d);
            } else if (s[3] != 0) {
                // Straight-alpha "over".
                int sa = s[3], da = d[3];
                // Source 200 at alpha 128 over opaque 100 gives outA 255 and colour (25600 +
                // 12700) / 255, stored as 150.
                int outA = sa + da * (255 - sa) / 255;
                for (int k = 0; k < 3; ++k)
                    d[k] = static_cast<std::uint8_t>(
                        outA ? (s[k] * sa + d[k] * da * (255 - sa) / 255) / outA : 0);
                d[3] = static_cast<std::uint8_t>(outA);
            }
        }
    }
}

} // namespace qx
