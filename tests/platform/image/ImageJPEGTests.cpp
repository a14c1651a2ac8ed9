/*
 * Encodes small single-colour images as JPEG and decodes them again, comparing one inner pixel
 * within a tolerance because JPEG is lossy. The helper solid builds the input and near compares
 * the colours; images without usable pixels must encode to empty data.
 */
#include "platform/image/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
qx::Image solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t a) {
    qx::Data pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {r, g, b, a});
    return qx::Image(width, height, std::move(pixels));
}

bool near(std::uint32_t pixel, std::uint32_t expected, int tolerance) {
    // A pixel holds red in its top byte and alpha in its lowest, so starting at bit 8 leaves alpha
    // out. For 0xC8285AFF the compared parts are 90, 40 and 200.
    for (int shift = 8; shift < 32; shift += 8) {
        int a = static_cast<int>((pixel >> shift) & 0xFF);
        int b = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}
} // namespace

TEST(ImageJPEG, EncodesWhatDecodeReadsBack) {
    qx::Image image = solid(17, 9, 200, 40, 90, 255);
    qx::Data jpeg = image.JPEGRepresentation();
    ASSERT_GT(jpeg.size(), 3u);
    // FF D8 is the marker that starts a JPEG stream.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    auto back = qx::Image::decode(jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 17);
    EXPECT_EQ(back->height(), 9);
    EXPECT_TRUE(near(back->pixel(8, 4), 0xC8285AFF, 6)) << std::hex << back->pixel(8, 4);
    EXPECT_EQ(back->pixel(8, 4) & 0xFF, 0xFFu) << "JPEG pixels are opaque";
}

TEST(ImageJPEG, TransparencyShowsOverBlackAndEmptyImagesGiveNothing) {
    // JPEG has no alpha, so fully transparent white must be blended over black before encoding and
    // comes back black, not white.
    auto back = qx::Image::decode(solid(8, 8, 255, 255, 255, 0).JPEGRepresentation());
    ASSERT_TRUE(back);
    EXPECT_TRUE(near(back->pixel(4, 4), 0x000000FF, 4)) << std::hex << back->pixel(4, 4);
    EXPECT_TRUE(qx::Image(0, 0, {}).JPEGRepresentation().empty());
    // A 4 by 4 image needs 64 bytes of RGBA but gets 3; encoding must give nothing rather than
    // read past the end.
    EXPECT_TRUE(qx::Image(4, 4, qx::Data(3)).JPEGRepresentation().empty()) << "short pixels";
}
