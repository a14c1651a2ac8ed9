/*
 * Reads a still image from HEIF data through libheif. Parsing opens a context and the handle of
 * the primary image, and takes the size from that handle; decoding then produces RGBA pixels from
 * the same handle. Context and handle belong to the reader and stay open between the two calls, so
 * decoding requires a successful parse.
 */
#include "platform/image/ImageReaders.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

// The primary image of a HEIF file (sequences are not read). libheif applies the rotation and
// mirroring boxes itself, so frames are upright. It reads the source's data, which outlives
// the reader, without copying it.
class HEIFReader final : public ImageReader {
public:
    ~HEIFReader() override { reset(); }

    bool parse(const Data& data, bool) override {
        reset();
        context_ = heif_context_alloc();
        if (!context_) return false;
        // The limit is given as a side length: the square root of 100,000,000 pixels is 10,000. It
        // is set before the read so that it already applies there.
        heif_context_set_maximum_image_size_limit(context_,
                                                  int(std::sqrt(double(Image::kMaxPixels))));
        // A failure from here on leaves the context open; the next parse or the destructor
        // releases it.
        if (heif_context_read_from_memory_without_copy(context_, data.data(), data.size(), nullptr)
                .code != heif_error_Ok)
            return false;
        if (heif_context_get_primary_image_handle(context_, &handle_).code != heif_error_Ok)
            return false;
        width_ = heif_image_handle_get_width(handle_);
        height_ = heif_image_handle_get_height(handle_);
        return imageSizeAllowed(std::uint64_t(std::max(width_, 0)),
                                std::uint64_t(std::max(height_, 0)));
    }
    std::size_t frameCount() const override { return handle_ ? 1 : 0; }
    Value frameProperties(std::size_t) const override {
        return imageFrameProperties(width_, height_, 1, nullptr, -1);
    }
    std::shared_ptr<Image> decodeFrame(std::size_t, int) override {
        heif_image* image = nullptr;
        if (heif_decode_image(handle_, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              nullptr)
                .code != heif_error_Ok)
            return nullptr;
        int stride = 0;
        const std::uint8_t* plane =
            heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // The size comes from the decoded picture, not from the handle, so the copy matches the
        // plane it reads.
        int w = heif_image_get_width(image, heif_channel_interleaved);
        int h = heif_image_get_height(image, heif_channel_interleaved);
        std::shared_ptr<Image> out;
        // Rows may be padded: with a width of 3 and a stride of 16, 12 bytes are copied and 4
        // skipped. A stride shorter than a row yields no image.
        if (plane && w > 0 && h > 0 && stride >= w * 4) {
            Data pixels(static_cast<std::size_t>(w) * h * 4);
            for (int y = 0; y < h; ++y)
                std::copy_n(plane + std::size_t(y) * stride, w * 4,
                            pixels.data() + std::size_t(y) * w * 4);
            out = std::make_shared<Image>(w, h, std::move(pixels));
        }
        heif_image_release(image);
        return out;
    }

private:
    // Releases the handle before the context it came from. Nulling both lets parse and the
    // destructor call this at any time.
    void reset() {
        if (handle_) heif_image_handle_release(handle_);
        if (context_) heif_context_free(context_);
        handle_ = nullptr;
        context_ = nullptr;
    }
    heif_context* context_ = nullptr;
    heif_image_handle* handle_ = nullptr;
    int width_ = 0, height_ = 0;
};

} // namespace

std::unique_ptr<ImageReader> makeHEIFReader() {
    return std::make_unique<HEIFReader>();
}

} // namespace qx
