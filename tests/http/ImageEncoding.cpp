/*
 * Builds valid PNG and JPEG images of a requested size in memory, through libpng's simplified API
 * and libjpeg. Each function paints one flat colour, compresses it and returns the encoded bytes
 * by value; they share no state.
 */
#include "TestSupport.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <stdexcept>

namespace qx::test {

Data encodePNG(int width, int height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    Data pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 255;
    }
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only stores the byte count it needs in size; the second call
    // then writes into a buffer of that length.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Data out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("png encoding failed");
    out.resize(size);
    return out;
}

Data encodeJPEG(int width, int height) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width * 3), 200);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop. The same row is
    // written for each line.
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    Data out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest had the library malloc this buffer, and jpeg_destroy_compress does not release
    // it, so it is freed here, after the copy.
    std::free(buffer);
    return out;
}

} // namespace qx::test
