#include "platform/image/ImageDestination.h"

#include "platform/image/JPEGErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qx {
namespace {

// Encodes rows of RGB into a buffer that libjpeg allocates and the caller owns (and frees,
// also on failure): nothing of this frame is relied on after a longjmp.
bool encodeInto(const Data& rgb, int width, int height, int quality, unsigned char** buffer,
                unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    installJpegError(reinterpret_cast<jpeg_common_struct*>(&info), error);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) + stride * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::optional<Data> encode(const Data& rgb, int width, int height, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::optional<Data> out;
    if (encodeInto(rgb, width, height, quality, &buffer, &size) && buffer)
        out = Data(buffer, buffer + size);
    std::free(buffer);
    return out;
}

} // namespace

std::optional<Data> writeJPEG(const std::vector<DestinationImage>& images) {
    const DestinationImage& first = images.front();
    const Image& image = *first.image;
    // No transparency in JPEG: each pixel is written as it shows over the background colour
    // (black unless one is given).
    Color background = first.background.value_or(Color{0, 0, 0, 1});
    Data rgba = image.rgbaPixels(), rgb(rgba.size() / 4 * 3);
    double bg[3] = {background.red * 255, background.green * 255, background.blue * 255};
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            double a = rgba[i + 3] / 255.0;
            rgb[j + k] = static_cast<std::uint8_t>(
                std::lround(std::clamp(rgba[i + k] * a + bg[k] * (1 - a), 0.0, 255.0)));
        }
    if (first.requestedFileSize > 0) {
        // The best quality whose file fits the size asked for; the smallest when none does.
        std::optional<Data> best;
        for (int q = 95; q >= 5; q -= 10) {
            best = encode(rgb, image.width(), image.height(), q);
            if (!best || best->size() <= first.requestedFileSize) break;
        }
        return best;
    }
    int quality = std::clamp(int(std::lround(first.quality * 100)), 1, 100);
    return encode(rgb, image.width(), image.height(), quality);
}

} // namespace qx
