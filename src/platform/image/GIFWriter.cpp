/*
 * Encodes a list of images as one GIF in memory, with giflib's output appended to a buffer as it
 * is produced. The first image sets the canvas size and the others are resampled to it; more than
 * one image makes an animation with a loop extension. Each frame carries its own colour table, so
 * there is no global one. The list must not be empty, and a failure at any step discards the whole
 * output.
 */
#include "platform/image/ImageDestination.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

int writeBytes(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<Data*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// One frame quantised by giflib to at most 255 colours; index 255 marks pixels that are
// mostly transparent when the frame has any.
bool putFrame(GifFileType* gif, const Image& image, double delay, bool animated) {
    int w = image.width(), h = image.height();
    std::size_t n = std::size_t(w) * h;
    Data rgba = image.rgbaPixels();
    Data r(n), g(n), b(n), indices(n);
    bool transparent = false;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = rgba[i * 4], g[i] = rgba[i * 4 + 1], b[i] = rgba[i * 4 + 2];
        // Transparency is all or nothing: alpha 127 becomes transparent, 128 opaque.
        transparent |= rgba[i * 4 + 3] < 128;
    }
    // Quantising to 128 colours uses indices 0 to 127, which leaves 255 free as the transparent
    // marker. The map has 256 entries either way.
    int mapSize = transparent ? 128 : 256;
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (!map) return false;
    if (GifQuantizeBuffer(unsigned(w), unsigned(h), &mapSize, r.data(), g.data(), b.data(),
                          indices.data(), map->Colors) != GIF_OK) {
        GifFreeMapObject(map);
        return false;
    }
    if (transparent)
        for (std::size_t i = 0; i < n; ++i)
            if (rgba[i * 4 + 3] < 128) indices[i] = 255;
    GraphicsControlBlock gcb{};
    // Clearing each frame before the next keeps old pixels from showing through the next frame's
    // transparent ones.
    gcb.DisposalMode = animated ? DISPOSE_BACKGROUND : DISPOSAL_UNSPECIFIED;
    // GIF counts delays in hundredths of a second in 16 bits: 0.125 s gives 12.5, rounded to 13.
    gcb.DelayTime = int(std::clamp(std::lround(delay * 100), 0L, 65535L));
    gcb.TransparentColor = transparent ? 255 : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, map) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(gif, indices.data() + std::size_t(y) * w, w) == GIF_OK;
    GifFreeMapObject(map);
    return ok;
}

} // namespace

std::optional<Data> writeGIF(const std::vector<DestinationImage>& images, std::uint64_t loopCount) {
    Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeBytes, &error);
    if (!gif) return std::nullopt;
    int w = images.front().image->width(), h = images.front().image->height();
    bool animated = images.size() > 1;
    // Must precede the screen descriptor, which writes the version into the header; extensions
    // need GIF89a.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) == GIF_OK;
    if (ok && animated) {
        GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        GifByteType loop[] = {1, GifByteType(loopCount & 0xFF),
                              GifByteType((loopCount >> 8) & 0xFF)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK &&
             EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const auto& entry : images) {
        if (!ok) break;
        std::shared_ptr<Image> frame = entry.image;
        if (frame->width() != w || frame->height() != h) frame = frame->resampled(w, h);
        ok = frame && putFrame(gif, *frame, entry.delay, animated);
    }
    // Closing writes the trailer, so the data is complete only after it. It also runs after a
    // failure, to free the encoder.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) return std::nullopt;
    return out;
}

} // namespace qx
