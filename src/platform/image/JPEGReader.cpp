#include "platform/image/ImageReaders.h"

#include "platform/image/JPEGErrors.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// The EXIF orientation (1-8) of the APP1 segment, 1 when absent or unreadable.
int exifOrientation(const Data& d) {
    std::size_t at = 2;
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        std::uint8_t marker = d[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;
        std::size_t length = (std::size_t(d[at + 2]) << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > d.size()) break;
        const std::uint8_t* p = d.data() + at + 4;
        std::size_t n = length - 2;
        if (marker == 0xE1 && n >= 14 && std::memcmp(p, "Exif\0\0", 6) == 0) {
            const std::uint8_t* t = p + 6;
            std::size_t tn = n - 6;
            bool little = t[0] == 'I';
            auto u16 = [&](std::size_t o) -> unsigned {
                return little ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1];
            };
            auto u32 = [&](std::size_t o) -> std::size_t {
                return little ? t[o] | (t[o + 1] << 8) | (t[o + 2] << 16) |
                                    (std::size_t(t[o + 3]) << 24)
                              : (std::size_t(t[o]) << 24) | (t[o + 1] << 16) | (t[o + 2] << 8) |
                                    t[o + 3];
            };
            std::size_t ifd = u32(4);
            if (ifd + 2 > tn) return 1;
            unsigned entries = u16(ifd);
            for (unsigned i = 0; i < entries; ++i) {
                std::size_t e = ifd + 2 + i * 12;
                if (e + 12 > tn) break;
                if (u16(e) == 0x0112) {
                    unsigned v = u16(e + 8);
                    return v >= 1 && v <= 8 ? int(v) : 1;
                }
            }
            return 1;
        }
        at += 2 + length;
    }
    return 1;
}

// Where the last table or scan segment before `before` starts; 0 when there is none.
std::size_t lastSegmentStart(const Data& d, std::size_t before) {
    for (std::size_t i = before; i-- > 2;)
        if (d[i - 1] == 0xFF && (d[i] == 0xC4 || d[i] == 0xDA || d[i] == 0xDB || d[i] == 0xDD))
            return i - 1;
    return 0;
}

// Decodes into pixels, which the caller owns: a longjmp out of libjpeg must not skip the
// destructor of, or leave indeterminate, an object changed after setjmp in this frame. Data
// cut short decodes as far as it goes (libjpeg pads the rest). denominator is the DCT scale.
bool decodeInto(const Data& data, unsigned denominator, bool headerOnly, Data& pixels, int& width,
                int& height) {
    jpeg_decompress_struct info;
    JpegError error;
    installJpegError(reinterpret_cast<jpeg_common_struct*>(&info), error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !imageSizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (headerOnly) {
        width = int(info.image_width), height = int(info.image_height);
        jpeg_destroy_decompress(&info);
        return true;
    }
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    info.scale_num = 1;
    info.scale_denom = denominator;
    // Progressive data is read in buffered-image mode: every scan that has arrived is taken in,
    // and the picture as the last of them leaves it is put out.
    bool progressive = jpeg_has_multiple_scans(&info);
    info.buffered_image = progressive ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    if (progressive) {
        while (!jpeg_input_complete(&info)) {
            int status = jpeg_consume_input(&info);
            if (status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI) break;
        }
        jpeg_start_output(&info, info.input_scan_number);
    }
    std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    pixels.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (progressive) jpeg_finish_output(&info);
    if (cmyk) // Adobe's inverted CMYK to RGB
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
            unsigned k = pixels[i + 3];
            for (int c = 0; c < 3; ++c)
                pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * k / 255);
            pixels[i + 3] = 0xFF;
        }
    jpeg_finish_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    jpeg_destroy_decompress(&info);
    return true;
}

class JPEGReader final : public ImageReader {
public:
    bool parse(const Data& data, bool final) override {
        data_ = &data;
        final_ = final;
        Data none;
        if (!decodeInto(data, 1, true, none, width_, height_)) return false;
        orientation_ = exifOrientation(data);
        return true;
    }
    std::size_t frameCount() const override { return 1; }
    Value frameProperties(std::size_t) const override {
        return imageFrameProperties(width_, height_, orientation_, nullptr, -1);
    }
    std::shared_ptr<Image> decodeFrame(std::size_t, int maxPixelSize) override {
        unsigned denominator = 1;
        int longer = std::max(width_, height_);
        // The largest DCT reduction that keeps the longer side at or above the size asked.
        while (maxPixelSize > 0 && denominator < 8 &&
               (longer + int(denominator) * 2 - 1) / int(denominator * 2) >= maxPixelSize)
            denominator *= 2;
        Data pixels;
        int width = 0, height = 0;
        bool ok = decodeInto(*data_, denominator, false, pixels, width, height);
        // Data cut inside a table or scan header cannot be padded: decode what comes before
        // the segment that is still arriving.
        std::size_t end = data_->size();
        for (int attempt = 0; !ok && !final_ && attempt < 16; ++attempt) {
            end = lastSegmentStart(*data_, end);
            if (end == 0) break;
            Data prefix(data_->begin(), data_->begin() + std::ptrdiff_t(end));
            ok = decodeInto(prefix, denominator, false, pixels, width, height);
        }
        if (!ok) return nullptr;
        return std::make_shared<Image>(width, height, std::move(pixels), std::size_t(width) * 4,
                                       kImageAlphaNoneSkipLast);
    }

private:
    const Data* data_ = nullptr;
    int width_ = 0, height_ = 0;
    int orientation_ = 1;
    bool final_ = true;
};

} // namespace

std::unique_ptr<ImageReader> makeJPEGReader() {
    return std::make_unique<JPEGReader>();
}

} // namespace qx
