/*
 * Encodes images as PNG bytes in memory. A single image goes straight through encodeStill; for
 * several, each frame is encoded as a complete still PNG, split again by PNGChunks, and its
 * compressed pieces are repacked into one output stream. The sequence counter is shared by the
 * fcTL and fdAT chunks of the whole stream, so chunks must be appended in exactly the order in
 * which they take their numbers.
 */
#include "platform/image/ImageDestination.h"
#include "platform/image/PNGChunks.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx {
namespace {

std::optional<Data> encodeStill(const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width());
    png.height = png_uint_32(image.height());
    png.format = PNG_FORMAT_RGBA;
    Data rgba = image.rgbaPixels();
    png_alloc_size_t size = 0;
    // The first call only measures: libpng puts the needed byte count in size. The second call
    // writes and updates size, to which the buffer is then cut.
    if (!png_image_write_get_memory_size(png, size, 0, rgba.data(), 0, nullptr))
        return std::nullopt;
    Data out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return std::nullopt;
    out.resize(size);
    return out;
}

// PNG integers are big-endian, so the high byte goes first: 1000 becomes 0, 0, 3, 232.
void put32(Data& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16(Data& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

} // namespace

// One image is a plain PNG. Several become an animated PNG: each frame is encoded as a whole
// canvas by libpng, and its image data is moved into IDAT (the first) or fdAT chunks behind
// an fcTL that carries its delay in milliseconds.
std::optional<Data> writePNG(const std::vector<DestinationImage>& images, std::uint64_t loopCount) {
    // The list must hold at least one image, since front() is read without a check. The first
    // image also sets the canvas size for all the others.
    if (images.size() == 1) return encodeStill(*images.front().image);
    int width = images.front().image->width(), height = images.front().image->height();
    Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::shared_ptr<Image> frame = images[i].image;
        if (frame->width() != width || frame->height() != height)
            frame = frame->resampled(width, height);
        if (!frame) return std::nullopt;
        auto still = encodeStill(*frame);
        if (!still) return std::nullopt;
        PNGChunks chunks;
        if (!chunks.read(*still, true) || chunks.idat.empty()) return std::nullopt;
        // IHDR, acTL and the copied chunks are written once, from the first frame, and must come
        // before its IDAT. Later frames contribute only their image data.
        if (i == 0) {
            appendPNGChunk(out, "IHDR", chunks.ihdr.data(), chunks.ihdr.size());
            Data actl;
            put32(actl, std::uint32_t(images.size()));
            // PNG limits its four-byte integers to 31 bits, so a larger loop count is capped.
            put32(actl, std::uint32_t(std::min<std::uint64_t>(loopCount, 0x7FFFFFFF)));
            appendPNGChunk(out, "acTL", actl.data(), actl.size());
            for (auto& chunk : chunks.ancillary)
                out.insert(out.end(), chunk.begin(), chunk.end());
        }
        Data fctl;
        // With one data piece per frame the numbers run fcTL 0, IDAT (none), fcTL 1, fdAT 2, fcTL
        // 3, fdAT 4. A gap makes PNGChunks treat the stream as a still.
        put32(fctl, sequence++);
        put32(fctl, std::uint32_t(width));
        put32(fctl, std::uint32_t(height));
        put32(fctl, 0);
        put32(fctl, 0);
        // A delay of 0.1 s becomes 100 over 1000. The numerator has 16 bits, so delays stop at
        // 65.535 s and negative ones become 0.
        double ms = std::clamp(std::round(images[i].delay * 1000), 0.0, 65535.0);
        put16(fctl, std::uint16_t(ms));
        put16(fctl, 1000);
        fctl.push_back(0); // dispose: none
        fctl.push_back(0); // blend: source
        appendPNGChunk(out, "fcTL", fctl.data(), fctl.size());
        for (auto& piece : chunks.idat) {
            if (i == 0) {
                appendPNGChunk(out, "IDAT", still->data() + piece.offset, piece.length);
            } else {
                Data fdat;
                put32(fdat, sequence++);
                fdat.insert(fdat.end(), still->begin() + piece.offset,
                            still->begin() + piece.offset + piece.length);
                appendPNGChunk(out, "fdAT", fdat.data(), fdat.size());
            }
        }
    }
    appendPNGChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace qx
