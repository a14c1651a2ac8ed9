#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <vector>

// Image files made by the codec libraries directly (never by the library under test), and
// the pixels they hold.
namespace imaging_fixtures {

using qx::Data;

// Straight RGBA pixels of a w x h test pattern; opaque unless withAlpha.
Data pattern(int w, int h, int seed, bool withAlpha = false);

Data pngFile(int w, int h, const Data& rgba, bool interlaced = false);
// An animated PNG written chunk by chunk: frames (each w x h RGBA) with delays given as
// numerator/denominator, and an optional play count.
struct APNGFrame {
    Data rgba;
    std::uint16_t delayNum = 10, delayDen = 100;
};
Data apngFile(int w, int h, const std::vector<APNGFrame>& frames, std::uint32_t plays = 0);
Data jpegFile(int w, int h, const Data& rgba, int quality = 90, bool progressive = false,
              int exifOrientation = 0);
// A GIF of 4-colour frames whose pixels index the palette; delays in hundredths (-1: no
// control extension); loops < 0 writes no loop extension.
struct GIFFrame {
    Data indices;
    int delay = 10;
};
extern const std::uint8_t kGIFPalette[4][3];
Data gifFile(int w, int h, const std::vector<GIFFrame>& frames, int loops = -1);
Data webpLossless(int w, int h, const Data& rgba);
Data webpLossy(int w, int h, const Data& rgba);
Data webpAnimated(int w, int h, const std::vector<Data>& frames, int durationMs, int loops);
Data tiffFile(int w, int h, const Data& rgba);
// Crafted animations of `frames` opaque 1 x 1 frames on a `side` x `side` canvas: a few bytes a
// frame, but every frame shown is composed on the whole canvas.
Data tinyFramesGIF(int side, int frames);  // 23 bytes a frame
Data tinyFramesAPNG(int side, int frames); // the first frame's data is its IDAT
Data tinyFramesWebP(int side, int frames); // lossless frames assembled by libwebpmux
Data heicFile(int w, int h, const Data& rgba);

// The libraries' own decodes, as straight RGBA.
Data libjpegDecode(const Data& jpeg, int& w, int& h);
Data libwebpDecode(const Data& webp, int& w, int& h);
Data libheifDecode(const Data& heic, int& w, int& h);

} // namespace imaging_fixtures
