/*
 * Reads the first picture of a TIFF held in memory through libtiff. The callbacks present a Data
 * as a file with a read position. parse opens the stream only to learn the size, and decodeFrame
 * opens it again to get the pixels, so parse must have succeeded first and its data must still be
 * alive then.
 */
#include "platform/image/ImageReaders.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// The bytes are borrowed, not copied. libtiff holds a pointer to this struct, so it must outlive
// the TIFF handle; both users keep it as a local and close the handle before returning.
struct Memory {
    const Data* data;
    toff_t at = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<Memory*>(h);
    // A seek may leave the position past the end, so this test must come before the subtraction
    // below, which would otherwise wrap round. A read near the end returns fewer bytes than asked.
    if (m->at >= m->data->size() || size <= 0) return 0;
    std::size_t n = std::min<std::size_t>(std::size_t(size), m->data->size() - m->at);
    std::memcpy(buf, m->data->data() + m->at, n);
    m->at += n;
    return tsize_t(n);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->data->size();
    // toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps to
    // the right place: from 100, an offset of -20 gives 80.
    m->at = base + off;
    return m->at;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<Memory*>(h)->data->size();
}
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    // A nonzero result tells libtiff the message is handled, so it isn't passed on to the global
    // handlers.
    return 1;
}

// Opens the first directory from memory with libtiff's own allocation bound.
TIFF* openTIFF(Memory& memory) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // No single allocation may exceed one RGBA picture of kMaxPixels, whatever sizes the stream
    // claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(Image::kMaxPixels) * 4);
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    // The m in the mode turns off memory mapping, so the bytes are fetched through readProc.
    TIFF* tiff = TIFFClientOpenExt("memory", "rm", &memory, readProc, writeProc, seekProc,
                                   closeProc, sizeProc, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

class TIFFReader final : public ImageReader {
public:
    bool parse(const Data& data, bool) override {
        data_ = &data;
        Memory memory{&data};
        TIFF* tiff = openTIFF(memory);
        if (!tiff) return false;
        // A missing tag leaves its zero in place, and the size check at the end decides on it.
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(tiff);
        width_ = int(w), height_ = int(h);
        return imageSizeAllowed(w, h);
    }
    std::size_t frameCount() const override { return 1; }
    Value frameProperties(std::size_t) const override {
        return imageFrameProperties(width_, height_, 1, nullptr, -1);
    }
    // The requested thumbnail size is ignored, and the picture comes back at full size.
    std::shared_ptr<Image> decodeFrame(std::size_t, int) override {
        Memory memory{data_};
        TIFF* tiff = openTIFF(memory);
        if (!tiff) return nullptr;
        Data pixels(static_cast<std::size_t>(width_) * height_ * 4);
        // Reads upright whatever the orientation tag says; alpha comes premultiplied.
        int ok = TIFFReadRGBAImageOriented(tiff, std::uint32_t(width_), std::uint32_t(height_),
                                           reinterpret_cast<std::uint32_t*>(pixels.data()),
                                           ORIENTATION_TOPLEFT, 0);
        std::uint16_t extra = 0;
        std::uint16_t* kinds = nullptr;
        // Must be asked before TIFFClose, as libtiff owns the array behind kinds. Only the count
        // matters here: with no extra sample the fourth byte is marked as one to skip.
        bool alpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra, &kinds) && extra > 0;
        TIFFClose(tiff);
        if (!ok) return nullptr;
        // The packed ABGR words are R, G, B, A bytes in memory on little-endian machines.
        return std::make_shared<Image>(width_, height_, std::move(pixels), std::size_t(width_) * 4,
                                       alpha ? kImageAlphaPremultipliedLast
                                             : kImageAlphaNoneSkipLast);
    }

private:
    const Data* data_ = nullptr;
    int width_ = 0, height_ = 0;
};

} // namespace

std::unique_ptr<ImageReader> makeTIFFReader() {
    return std::make_unique<TIFFReader>();
}

} // namespace qx
