// Decodes 1024 x 768 PNG, JPEG, WebP, HEIC and TIFF fixtures, and every frame of a 50-frame GIF
// and animated WebP, through the coders manager and through the codec library directly, and
// prints the ratio of the two times per format (medians of rounds that alternate which side goes
// first).
#include "imaging/ImagingFixtures.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/demux.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// Each fixture is encoded once in memory, outside the timed work, and handed to compare as two
// closures, one going through the project's coders and one calling the codec library. Both sides
// must produce full RGBA pixels for the ratio to mean anything, so the direct decoders also
// allocate and fill whole buffers. For animations both sides visit every frame in order. The
// closures add the decoded byte counts to a shared sink, which is never printed or checked.
constexpr int kWidth = 1024, kHeight = 768, kFrames = 50;
// Volatile, so the compiler has to carry out each update and cannot drop a decode whose result is
// otherwise unused.
volatile std::size_t sink = 0;

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs at least one value. The round counts passed in main are odd, so the middle element is a
// real median: 15 rounds pick index 7.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs both sides `rounds` times, alternating which goes first, and prints the medians and
// their ratio (ours / direct).
void compare(const char* name, int rounds, const std::function<void()>& ours,
             const std::function<void()>& direct) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        // Even rounds time the coders first and odd rounds the library, so neither side always
        // gets the warmer caches.
        if (i % 2) {
            b.push_back(seconds(direct));
            a.push_back(seconds(ours));
        } else {
            a.push_back(seconds(ours));
            b.push_back(seconds(direct));
        }
    }
    double mo = median(a), md = median(b);
    std::printf("rate %s_ours %.2f ms\n", name, mo * 1000);
    std::printf("rate %s_direct %.2f ms\n", name, md * 1000);
    // A ratio of times, so above 1 means the coders are slower than the library.
    std::printf("ratio %s %.3f\n", name, mo / md);
}

Data photo() {
    // Smooth gradients with some texture, closer to a photograph than the test pattern.
    Data out(std::size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * kWidth + x) * 4;
            p[0] = std::uint8_t(x * 255 / kWidth);
            p[1] = std::uint8_t(y * 255 / kHeight);
            // A checkerboard of 16-pixel tiles adds 0 or 60 to a fine XOR texture of 0 to 63. The
            // sum peaks at 123 and fits a byte; at x = 16, y = 0 it is 60 + 16 = 76.
            p[2] = std::uint8_t(((x / 16 + y / 16) % 2) * 60 + (x ^ y) % 64);
            p[3] = 255;
        }
    return out;
}

// Uses libpng's simplified API, which needs the version set before reading begins. The output
// format has to be chosen before PNG_IMAGE_SIZE, since the size depends on it: 1024 x 768 x 4 =
// 3,145,728 bytes here.
Data pngDirect(const Data& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    image.format = PNG_FORMAT_RGBA;
    Data pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    return pixels;
}

// Read position over bytes it does not own, passed to libtiff as its client handle. It must stay
// alive until TIFFClose.
struct Mem {
    const Data* d;
    toff_t at = 0;
};
Data tiffDirect(const Data& tiff) {
    Mem m{&tiff};
    // The "m" turns memory mapping off, so libtiff fetches the data through the read and seek
    // callbacks.
    TIFF* t = TIFFClientOpen(
        "bench", "rm", &m,
        [](thandle_t h, tdata_t b, tsize_t n) -> tsize_t {
            auto* mm = static_cast<Mem*>(h);
            // Requests are cut to what remains: with 10 bytes left, asking for 64 copies and
            // reports 10.
            std::size_t k = std::min<std::size_t>(std::size_t(n), mm->d->size() - mm->at);
            std::memcpy(b, mm->d->data() + mm->at, k);
            mm->at += k;
            return tsize_t(k);
        },
        [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; },
        [](thandle_t h, toff_t o, int w) -> toff_t {
            auto* mm = static_cast<Mem*>(h);
            // The offset type is unsigned, so a backward seek arrives as a wrapped value and the
            // addition wraps it back to the right position.
            mm->at = (w == SEEK_SET ? 0 : w == SEEK_CUR ? mm->at : mm->d->size()) + o;
            return mm->at;
        },
        [](thandle_t) { return 0; },
        [](thandle_t h) -> toff_t { return static_cast<Mem*>(h)->d->size(); }, nullptr, nullptr);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    Data pixels(std::size_t(w) * h * 4);
    // Asks for the top row first; libtiff's plain RGBA call would put the origin at the bottom
    // left.
    TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<std::uint32_t*>(pixels.data()),
                              ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    return pixels;
}

// Every frame of the GIF composed onto an RGBA canvas, as a viewer needs them.
std::size_t gifDirect(const Data& gif) {
    // The GIF counterpart of Mem. giflib hands its address back to the read callback as UserData.
    struct R {
        const Data* d;
        std::size_t at = 0;
    } r{&gif};
    int error = 0;
    GifFileType* file = DGifOpen(
        &r,
        [](GifFileType* g, GifByteType* out, int n) {
            auto* rr = static_cast<R*>(g->UserData);
            int k = std::min<int>(n, int(rr->d->size() - rr->at));
            std::memcpy(out, rr->d->data() + rr->at, std::size_t(k));
            rr->at += std::size_t(k);
            return k;
        },
        &error);
    // Reads and decompresses every frame up front, so the loop below only maps colours and copies.
    DGifSlurp(file);
    Data canvas(std::size_t(file->SWidth) * file->SHeight * 4, 0);
    std::size_t total = 0;
    for (int i = 0; i < file->ImageCount; ++i) {
        const SavedImage& s = file->SavedImages[i];
        // A frame's own palette takes precedence over the file's global one.
        ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : file->SColorMap;
        for (int y = 0; y < s.ImageDesc.Height; ++y)
            for (int x = 0; x < s.ImageDesc.Width; ++x) {
                int c = s.RasterBits[y * s.ImageDesc.Width + x];
                std::uint8_t* p =
                    canvas.data() +
                    (std::size_t(y + s.ImageDesc.Top) * file->SWidth + x + s.ImageDesc.Left) * 4;
                p[0] = map->Colors[c].Red, p[1] = map->Colors[c].Green, p[2] = map->Colors[c].Blue,
                p[3] = 255;
            }
        // Snapshots the canvas, because the next frame draws over it. Areas that frame does not
        // cover keep the earlier colours.
        Data frame = canvas;
        total += frame.size();
    }
    DGifCloseFile(file, &error);
    return total;
}

std::size_t webpAnimDirect(const Data& webp) {
    WebPAnimDecoderOptions options;
    // Fills in the defaults, so it must come before the colour mode is set or it would overwrite
    // it.
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    // Only points at the caller's bytes, which must outlive the decoder.
    WebPData bytes{webp.data(), webp.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&bytes, &options);
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(dec, &info);
    std::size_t total = 0;
    std::uint8_t* buffer = nullptr;
    int timestamp = 0;
    while (WebPAnimDecoderGetNext(dec, &buffer, &timestamp)) {
        // The buffer belongs to the decoder and is reused by the next call, so each frame is
        // copied out, matching the copy gifDirect makes.
        Data frame(buffer, buffer + std::size_t(info.canvas_width) * info.canvas_height * 4);
        total += frame.size();
    }
    WebPAnimDecoderDelete(dec);
    return total;
}

// Builds a new coder from the data on each call, so its setup is part of the measured time, as
// opening the file is on the direct side. Frames are dereferenced unchecked, so every index must
// decode.
std::size_t oursAllFrames(const std::shared_ptr<IMAnimatedImageCoder>& prototype,
                          const Data& data) {
    auto coder = prototype->initWithAnimatedImageData(&data, {});
    std::size_t total = 0;
    for (std::uint64_t i = 0; i < coder->animatedImageFrameCount(); ++i)
        total += coder->animatedImageFrameAtIndex(i)->pixels().size();
    return total;
}

} // namespace

int main() {
    // WebP and HEIC are registered here; PNG, JPEG and TIFF rely on the coders a new manager
    // already has.
    auto manager = std::make_shared<IMImageCodersManager>();
    manager->addCoder(IMImageAWebPCoder::sharedCoder());
    manager->addCoder(IMImageHEICCoder::sharedCoder());
    Data pixels = photo();
    auto decode = [&](const Data& d) {
        sink = sink + manager->decodedImageWithData(&d, {})->pixels().size();
    };
    int w = 0, h = 0;

    Data png = pngFile(kWidth, kHeight, pixels);
    compare(
        "decode_png", 11, [&] { decode(png); }, [&] { sink = sink + pngDirect(png).size(); });
    Data jpeg = jpegFile(kWidth, kHeight, pixels, 90);
    compare(
        "decode_jpeg", 15, [&] { decode(jpeg); },
        [&] { sink = sink + libjpegDecode(jpeg, w, h).size(); });
    Data webp = webpLossy(kWidth, kHeight, pixels);
    compare(
        "decode_webp", 15, [&] { decode(webp); },
        [&] { sink = sink + libwebpDecode(webp, w, h).size(); });
    Data heic = heicFile(kWidth, kHeight, pixels);
    compare(
        "decode_heic", 9, [&] { decode(heic); },
        [&] { sink = sink + libheifDecode(heic, w, h).size(); });
    Data tiff = tiffFile(kWidth, kHeight, pixels);
    compare(
        "decode_tiff", 15, [&] { decode(tiff); }, [&] { sink = sink + tiffDirect(tiff).size(); });

    std::vector<GIFFrame> gifFrames;
    std::vector<Data> webpFrames;
    for (int i = 0; i < kFrames; ++i) {
        Data indices(std::size_t(kWidth) * kHeight);
        // Runs of 64 pixels cycle through palette entries 0 to 3, shifted by one per frame: in
        // frame 1, pixel 128 gets (2 + 1) % 4 = 3. A row holds 16 runs, a multiple of 4, so the
        // runs line up as vertical bars.
        for (std::size_t p = 0; p < indices.size(); ++p)
            indices[p] = std::uint8_t((p / 64 + std::size_t(i)) % 4);
        gifFrames.push_back({indices, 5});
        Data frame = pixels;
        // Steps over whole pixels and changes red alone, so successive frames differ. The byte
        // wraps: in frame 49 a red of 254 becomes 254 + 245 - 256 = 243.
        for (std::size_t p = 0; p < frame.size(); p += 4)
            frame[p] = std::uint8_t(frame[p] + i * 5);
        webpFrames.push_back(frame);
    }
    Data gif = gifFile(kWidth, kHeight, gifFrames, 0);
    compare(
        "decode_gif_50_frames", 7,
        [&] { sink = sink + oursAllFrames(IMImageGIFCoder::sharedCoder(), gif); },
        [&] { sink = sink + gifDirect(gif); });
    Data awebp = webpAnimated(kWidth, kHeight, webpFrames, 50, 0);
    compare(
        "decode_animated_webp_50_frames", 7,
        [&] { sink = sink + oursAllFrames(IMImageAWebPCoder::sharedCoder(), awebp); },
        [&] { sink = sink + webpAnimDirect(awebp); });
    return 0;
}
