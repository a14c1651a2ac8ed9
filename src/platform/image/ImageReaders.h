#pragma once
#include "platform/image/ImageSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qx {

std::unique_ptr<ImageReader> makePNGReader();
std::unique_ptr<ImageReader> makeJPEGReader();
std::unique_ptr<ImageReader> makeGIFReader();
std::unique_ptr<ImageReader> makeWebPReader();
std::unique_ptr<ImageReader> makeHEIFReader();
std::unique_ptr<ImageReader> makeTIFFReader();

// Whether a bitmap of this size may be allocated (non-zero, within Image::kMaxPixels).
bool imageSizeAllowed(std::uint64_t width, std::uint64_t height);

// The pixel size of a thumbnail of a width x height picture whose longer side is at most
// maxPixelSize: scaled down keeping the aspect ratio (no side below 1), else unchanged.
struct PixelSize {
    int width = 0, height = 0;
};
PixelSize thumbnailPixelSize(int width, int height, int maxPixelSize);

// Frame properties with the pixel size, orientation and, when delay >= 0, the delay under the
// format's dictionary (delay and unclamped delay).
Value imageFrameProperties(int width, int height, int orientation, const char* dictionary,
                           double delay);
// Container properties with a loop count under the format's dictionary.
Value imageLoopProperties(const char* dictionary, std::uint64_t loopCount);

// Builds the frames of an animation on a canvas: each frame's rectangle is drawn by replacing
// or blending over what is there, then disposed of (kept, cleared or restored). Frames are
// composed in order; asking for an earlier frame starts again from the first.
class FrameComposer {
public:
    enum Dispose { kDisposeNone, kDisposeBackground, kDisposePrevious };
    struct Region {
        int x = 0, y = 0, width = 0, height = 0;
        bool blend = false; // over what is there, else replace
        Dispose dispose = kDisposeNone;
    };

    FrameComposer(int width, int height) : width_(width), height_(height) {}
    // The canvas after drawing frame `index` whose straight-RGBA pixels (region-sized) the
    // callback gives; none when a frame cannot be decoded.
    using FramePixels = std::function<bool(std::size_t index, Data& rgba, Region& region)>;
    std::shared_ptr<Image> compose(std::size_t index, const FramePixels& pixels);

private:
    void draw(const Data& rgba, const Region& region);
    int width_, height_;
    Data canvas_, previous_, scratch_;
    Region lastRegion_;
    std::size_t next_ = 0;
};

} // namespace qx
