/*
 * Encodes one image to HEIC bytes in memory through libheif. The pixels are copied as straight
 * RGBA into a libheif picture, encoded into a context, and the context is then written out through
 * a callback that appends to a buffer. The list of images must not be empty, and entries after the
 * first are ignored.
 */
#include "platform/image/ImageDestination.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Data*>(userdata);
    auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

} // namespace

// The first image as HEVC in a HEIF file; quality 1.0 writes lossless.
std::optional<Data> writeHEIC(const std::vector<DestinationImage>& images) {
    const DestinationImage& entry = images.front();
    const Image& image = *entry.image;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    std::optional<Data> out;
    // Each step runs only if the one before succeeded. Pointers not reached stay null, which tells
    // the cleanup below what to release.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok &&
        heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, &picture)
                .code == heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8)
                .code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        Data rgba = image.rgbaPixels();
        // Copied row by row because libheif may pad its rows: at a width of 10, 40 bytes are
        // copied while the plane advances by its stride.
        for (int y = 0; y < image.height(); ++y)
            std::copy_n(rgba.data() + std::size_t(y) * image.width() * 4, image.width() * 4,
                        plane + std::size_t(y) * stride);
        // Below 1.0 the quality becomes a percentage, so 0.8 gives 80.
        if (entry.quality >= 1.0)
            heif_encoder_set_lossless(encoder, 1);
        else
            heif_encoder_set_lossy_quality(encoder, int(std::lround(entry.quality * 100)));
        Data bytes;
        heif_writer writer{1, appendBytes};
        // Encoding adds the picture to the context, so it has to come before the write. Bytes from
        // a write that fails midway are dropped with the local buffer.
        if (heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code ==
                heif_error_Ok &&
            heif_context_write(context, &writer, &bytes).code == heif_error_Ok)
            out = std::move(bytes);
    }
    if (picture) heif_image_release(picture);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

} // namespace qx
