/*
 * Writes one image as a TIFF into a growing memory buffer through libtiff's client callbacks. The
 * tags are set first, then the rows go out from top to bottom, and closing the handle completes
 * the stream. Only after that may the bytes be taken from the buffer.
 */
#include "platform/image/ImageDestination.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// libtiff keeps a pointer to this struct while the handle is open, so it must stay in place until
// TIFFClose.
struct Buffer {
    Data bytes;
    toff_t at = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* b = static_cast<Buffer*>(h);
    if (b->at >= b->bytes.size() || size <= 0) return 0;
    std::size_t n = std::min<std::size_t>(std::size_t(size), b->bytes.size() - b->at);
    std::memcpy(buf, b->bytes.data() + b->at, n);
    b->at += n;
    return tsize_t(n);
}
tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* b = static_cast<Buffer*>(h);
    if (size <= 0) return 0;
    // The buffer grows only when a write passes its end. With 108 bytes held, 4 bytes written at
    // position 4 overwrite in place, while 50 written at 108 make it 158. libtiff needs both,
    // since it goes back to fill in the directory offset in the header.
    if (b->at + std::size_t(size) > b->bytes.size()) b->bytes.resize(b->at + std::size_t(size));
    std::memcpy(b->bytes.data() + b->at, buf, std::size_t(size));
    b->at += std::size_t(size);
    return size;
}
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* b = static_cast<Buffer*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->at : b->bytes.size();
    // The position may lie beyond the end; readProc then returns 0 and writeProc enlarges the
    // buffer up to it.
    b->at = base + off;
    return b->at;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<Buffer*>(h)->bytes.size();
}

} // namespace

// The first image as an RGBA TIFF (straight alpha), LZW-compressed.
std::optional<Data> writeTIFF(const std::vector<DestinationImage>& images) {
    const Image& image = *images.front().image;
    Buffer buffer;
    TIFF* tiff = TIFFClientOpen("memory", "w", &buffer, readProc, writeProc, seekProc, closeProc,
                                sizeProc, nullptr, nullptr);
    if (!tiff) return std::nullopt;
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height()));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    // Comes after the sample count because libtiff checks one against the other: 4 samples less 1
    // extra leaves the 3 that RGB needs. The extra one is declared as alpha not multiplied into
    // the colours.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Passing 0 lets libtiff choose the strip height. It works from the row size, so width,
    // samples and bits must be set already.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    Data rgba = image.rgbaPixels();
    bool ok = true;
    // Stops at the first row that fails. The handle is closed either way, which frees it.
    for (int y = 0; ok && y < image.height(); ++y)
        ok = TIFFWriteScanline(tiff, rgba.data() + std::size_t(y) * image.width() * 4,
                               std::uint32_t(y), 0) == 1;
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    // A member of a local isn't moved by a plain return, so std::move saves copying the whole
    // stream.
    return std::move(buffer.bytes);
}

} // namespace qx
