#include "platform/image/ImageReaders.h"
#include "platform/image/ImageSource.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>

namespace {

using qx::Data;

struct PNGCase {
    const char* name;
    int width, height;
    int colorType; // PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced;
    int maxPixelSize;
};

int channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

void appendBytes(png_structp png, png_bytep bytes, png_size_t size) {
    auto* out = static_cast<Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + size);
}

// A picture with gradients, noise and varying transparency, so averaging shows in every
// component.
Data pngFile(const PNGCase& c) {
    Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.bitDepth, c.colorType,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int n = channels(c.colorType), bytes = c.bitDepth / 8;
    std::vector<std::vector<png_byte>> rows(std::size_t(c.height));
    unsigned seed = 7;
    for (int y = 0; y < c.height; ++y) {
        auto& row = rows[std::size_t(y)];
        row.resize(std::size_t(c.width) * n * bytes);
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < n; ++k) {
                seed = seed * 1103515245u + 12345u;
                unsigned v = (x * 255 / c.width + y * 97 / c.height + k * 60 + (seed >> 24) % 40);
                if (k == n - 1 && (n == 2 || n == 4)) v = (x + 3 * y) % 256; // alpha
                for (int b = 0; b < bytes; ++b)
                    row[(std::size_t(x) * n + k) * bytes + b] = png_byte((v + b * 31) & 0xFF);
            }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The largest difference between two bitmaps' stored bytes; -1 when their sizes differ.
int largestDifference(const qx::Image& a, const qx::Image& b) {
    if (a.width() != b.width() || a.height() != b.height() ||
        a.pixels().size() != b.pixels().size())
        return -1;
    int most = 0;
    for (std::size_t i = 0; i < a.pixels().size(); ++i)
        most = std::max(most, std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    return most;
}

const PNGCase kCases[] = {
    {"rgba", 300, 200, PNG_COLOR_TYPE_RGBA, 8, false, 64},
    {"rgb tall", 37, 1000, PNG_COLOR_TYPE_RGB, 8, false, 64},
    {"gray 16-bit", 257, 513, PNG_COLOR_TYPE_GRAY, 16, false, 100},
    {"gray alpha", 129, 130, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 128},
    {"thin line", 3, 500, PNG_COLOR_TYPE_RGBA, 8, false, 64},
    {"rgba 16-bit", 640, 480, PNG_COLOR_TYPE_RGBA, 16, false, 333},
    {"interlaced", 300, 200, PNG_COLOR_TYPE_RGBA, 8, true, 64},
};

} // namespace

// A thumbnail shrunk while the rows decode shows the same pixels as the whole picture decoded
// and then shrunk, at the same size.
TEST(ImagePNGThumbnail, MatchesWholeDecodeThenShrink) {
    for (const PNGCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Data png = pngFile(c);
        auto source = qx::ImageSource::create(png);
        ASSERT_TRUE(source);
        auto whole = source->createImageAtIndex(0);
        ASSERT_TRUE(whole);
        qx::PixelSize size = qx::thumbnailPixelSize(c.width, c.height, c.maxPixelSize);
        auto expected = whole->resampled(size.width, size.height);
        ASSERT_TRUE(expected);
        auto thumbnail = source->createThumbnailAtIndex(0, c.maxPixelSize, true);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width(), size.width);
        EXPECT_EQ(thumbnail->height(), size.height);
        EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), c.maxPixelSize);
        EXPECT_EQ(thumbnail->typeIdentifier(), qx::kTypePNG);
        int difference = largestDifference(*thumbnail, *expected);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 1);
    }
}

// The reader itself decodes a non-interlaced picture at the thumbnail's size; an interlaced
// one (whose rows come once per pass) whole.
TEST(ImagePNGThumbnail, ReaderDecodesAtThumbnailSize) {
    for (const PNGCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Data png = pngFile(c);
        auto reader = qx::makePNGReader();
        ASSERT_TRUE(reader->parse(png, true));
        auto image = reader->decodeFrame(0, c.maxPixelSize);
        ASSERT_TRUE(image);
        qx::PixelSize size = qx::thumbnailPixelSize(c.width, c.height, c.maxPixelSize);
        if (c.interlaced) size = {c.width, c.height};
        EXPECT_EQ(image->width(), size.width);
        EXPECT_EQ(image->height(), size.height);
        // A picture already within the size is decoded as it is.
        auto full = reader->decodeFrame(0, std::max(c.width, c.height));
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width(), c.width);
        EXPECT_EQ(full->height(), c.height);
    }
}

// A picture still arriving shows its rows so far over transparency, in the thumbnail as in the
// whole picture; a cut complete stream and a broken header give none.
TEST(ImagePNGThumbnail, PartialStreamsShrinkWhatArrived) {
    const PNGCase c = kCases[0];
    Data png = pngFile(c);
    for (std::size_t cut : {png.size() / 3, png.size() / 2, png.size() - 20}) {
        SCOPED_TRACE(cut);
        Data prefix(png.begin(), png.begin() + std::ptrdiff_t(cut));
        auto source = qx::ImageSource::createIncremental();
        source->updateData(prefix, false);
        ASSERT_EQ(source->count(), 1u);
        auto whole = source->createImageAtIndex(0);
        ASSERT_TRUE(whole);
        qx::PixelSize size = qx::thumbnailPixelSize(c.width, c.height, c.maxPixelSize);
        auto expected = whole->resampled(size.width, size.height);
        auto thumbnail = source->createThumbnailAtIndex(0, c.maxPixelSize, true);
        ASSERT_TRUE(thumbnail);
        int difference = largestDifference(*thumbnail, *expected);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 1);
        // Half the file or less leaves the last thumbnail row clear.
        if (cut <= png.size() / 2)
            EXPECT_EQ(thumbnail->pixel(size.width / 2, size.height - 1) & 0xFF, 0u);

        auto reader = qx::makePNGReader();
        ASSERT_TRUE(reader->parse(prefix, true));
        EXPECT_FALSE(reader->decodeFrame(0, c.maxPixelSize));
    }
    Data broken = png;
    broken[20] ^= 0xFF; // inside IHDR: its CRC no longer matches
    auto reader = qx::makePNGReader();
    if (reader->parse(broken, true)) {
        EXPECT_FALSE(reader->decodeFrame(0, c.maxPixelSize));
    }
}
