#include "platform/image/Image.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

std::shared_ptr<Image> decodePNG(const Data& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
    if (static_cast<std::uint64_t>(image.width) * image.height > Image::kMaxPixels) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    Data pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return std::make_shared<Image>(static_cast<int>(image.width), static_cast<int>(image.height),
                                   std::move(pixels));
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void onJpegMessage(j_common_ptr) {}

// Decodes into pixels, which the caller owns: a longjmp out of libjpeg must not skip the
// destructor of, or leave indeterminate, an object changed after setjmp in this frame.
bool decodeJPEGInto(const Data& bytes, Data& pixels, int& width, int& height) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = onJpegError;
    error.mgr.output_message = onJpegMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<std::uint64_t>(info.image_width) * info.image_height > Image::kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    jpeg_destroy_decompress(&info);
    return true;
}

std::shared_ptr<Image> decodeJPEG(const Data& bytes) {
    Data pixels;
    int width = 0, height = 0;
    if (!decodeJPEGInto(bytes, pixels, width, height)) return nullptr;
    return std::make_shared<Image>(width, height, std::move(pixels));
}

// Encodes rows of RGB into a buffer that libjpeg allocates and the caller owns (and frees,
// also on failure): like decodeJPEGInto, nothing of this frame is relied on after a longjmp.
bool encodeJPEGInto(const Data& rgb, int width, int height, int quality, unsigned char** buffer,
                    unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = onJpegError;
    error.mgr.output_message = onJpegMessage;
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

} // namespace

Data Image::JPEGRepresentation(int quality) const {
    if (width_ <= 0 || height_ <= 0 ||
        pixels_.size() != static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4)
        return {};
    Data rgb(pixels_.size() / 4 * 3);
    for (std::size_t i = 0, j = 0; i < pixels_.size(); i += 4, j += 3)
        for (std::size_t k = 0; k < 3; ++k)
            rgb[j + k] = static_cast<std::uint8_t>((pixels_[i + k] * pixels_[i + 3] + 127) / 255);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Data out;
    if (encodeJPEGInto(rgb, width_, height_, std::clamp(quality, 1, 100), &buffer, &size) && buffer)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::shared_ptr<Image> Image::decode(const Data& bytes) {
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0)
        return decodePNG(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return decodeJPEG(bytes);
    return nullptr;
}

std::uint32_t Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

} // namespace qx
