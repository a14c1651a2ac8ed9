/*
 * Builds image files in memory, decodes them and compares the result with known pixels, or with
 * the codec library's own output where the format is lossy. Most tests go through a coders
 * manager; a few call one coder or the platform decoder directly. Later tests alter valid files in
 * place, enlarging the claimed dimensions or cutting off the end, and expect no image at all.
 * Those edits depend on the byte layout of each format, so a change to the fixture writers can
 * move the offsets.
 */
#include "ImagingFixtures.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/coders/IMImageMetadata.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

IMImagePtr decode(const Data& data, IMImageCoderOptions options = {}) {
    // A new manager for every call keeps the added coders local. WebP and HEIC are added here
    // because the default list does not include their coders.
    auto manager = std::make_shared<IMImageCodersManager>();
    manager->addCoder(IMImageAWebPCoder::sharedCoder());
    manager->addCoder(IMImageHEICCoder::sharedCoder());
    return manager->decodedImageWithData(&data, options);
}

void expectPixels(const IMImagePtr& image, int w, int h, const Data& rgba) {
    // A failed assertion leaves this helper but not the calling test, so a caller that goes on to
    // use the image needs its own check.
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), w);
    ASSERT_EQ(image->height(), h);
    EXPECT_EQ(image->rgbaPixels(), rgba);
}

TEST(DecodingTest, LosslessFormatsArePixelExact) {
    Data opaque = pattern(7, 5, 3), alpha = pattern(7, 5, 4, true);
    expectPixels(decode(pngFile(7, 5, alpha)), 7, 5, alpha);
    expectPixels(decode(pngFile(7, 5, alpha, true)), 7, 5, alpha);
    expectPixels(decode(webpLossless(7, 5, alpha)), 7, 5, alpha);
    expectPixels(decode(tiffFile(7, 5, opaque)), 7, 5, opaque);
    // GIF: palette indices.
    Data indices(12), expected(12 * 4);
    // Pixel i uses palette entry i % 4, so pixel 5 takes entry 1 and fills bytes 20 to 23 of the
    // expected data, with alpha 255.
    for (int i = 0; i < 12; ++i) {
        indices[std::size_t(i)] = std::uint8_t(i % 4);
        for (int k = 0; k < 3; ++k)
            expected[std::size_t(i) * 4 + k] = kGIFPalette[i % 4][k];
        expected[std::size_t(i) * 4 + 3] = 255;
    }
    expectPixels(decode(gifFile(4, 3, {{indices, 10}})), 4, 3, expected);
}

TEST(DecodingTest, LossyFormatsMatchTheLibrarysOwnDecode) {
    Data rgba = pattern(16, 12, 5);
    int w = 0, h = 0;
    Data jpeg = jpegFile(16, 12, rgba);
    // Lossy coding changes the pixels, so the source pattern cannot serve as the expected value;
    // the library's decode of the same bytes can.
    expectPixels(decode(jpeg), 16, 12, libjpegDecode(jpeg, w, h));
    Data webp = webpLossy(16, 12, rgba);
    expectPixels(decode(webp), 16, 12, libwebpDecode(webp, w, h));
    Data heic = heicFile(16, 12, rgba);
    auto image = decode(heic);
    ASSERT_TRUE(image) << "HEIC through the added coder";
    EXPECT_EQ(im_imageFormat(*image), IMImageFormatHEIC);
    expectPixels(image, 16, 12, libheifDecode(heic, w, h));
}

TEST(DecodingTest, ExifOrientationSixRotates) {
    Data rgba = pattern(30, 20, 6);
    Data jpeg = jpegFile(30, 20, rgba, 95, false, 6);
    auto image = decode(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 20);
    EXPECT_EQ(image->height(), 30);
    int w = 0, h = 0;
    // The plain library decode ignores the orientation, so its first bytes are the stored top-left
    // pixel.
    Data plain = libjpegDecode(jpeg, w, h);
    // Orientation 6: the stored top-left pixel shows at the top right.
    std::uint32_t stored =
        (std::uint32_t(plain[0]) << 24) | (plain[1] << 16) | (plain[2] << 8) | 0xFF;
    // After the turn the image is 20 wide, which makes x = 19, y = 0 its top-right corner.
    EXPECT_EQ(image->pixel(19, 0), stored);
}

TEST(DecodingTest, ThumbnailsAndByteLimits) {
    Data png = pngFile(100, 50, pattern(100, 50, 7));
    // The box limits the width first: 40 / 100 = 0.4, giving 40 x 20. Without the aspect ratio the
    // result fills the box, and a box larger than the image leaves it at its own size.
    auto thumb = decode(png, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{40, 40}}});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 40);
    EXPECT_EQ(thumb->height(), 20);
    auto exact = decode(png, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{40, 40}},
                              {IMImageCoderDecodePreserveAspectRatio, false}});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->width(), 40);
    EXPECT_EQ(exact->height(), 40);
    auto full = decode(png, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{200, 200}}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 100);
    // JPEG thumbnails decode small through DCT scaling and stay within the box.
    Data jpeg = jpegFile(400, 200, pattern(400, 200, 8));
    // 400 / 50 = 8, so one eighth in each direction gives exactly 50 x 25.
    auto small = decode(jpeg, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{50, 50}}});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 50);
    EXPECT_EQ(small->height(), 25);
    // A byte limit through the animated coder: 40,000 bytes of a 400 x 200 GIF.
    Data indices(400 * 200, 1);
    Data gif = gifFile(400, 200, {{indices, 10}});
    auto limited = IMImageGIFCoder::sharedCoder()->decodedImageWithData(
        &gif, {{IMImageCoderDecodeScaleDownLimitBytes, 40000}});
    ASSERT_TRUE(limited);
    // The box is (141, 70); the thumbnail keeps the 2:1 ratio inside it.
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(qx::Size{400, 200}, 40000, 4, 0),
              (qx::Size{141, 70}));
    // The height is the tighter side, 70 / 200 = 0.35 against 141 / 400 = 0.3525, and 400 * 0.35 =
    // 140.
    EXPECT_EQ(limited->width(), 140);
    EXPECT_EQ(limited->height(), 70);
}

TEST(DecodingTest, ScaleComesFromTheOptions) {
    Data png = pngFile(20, 10, pattern(20, 10, 9));
    auto image = decode(png, {{IMImageCoderDecodeScaleFactor, 2.0}});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2.0);
    // 20 pixels at scale 2 are 10 points.
    EXPECT_EQ(image->size().width, 10);
    auto low = decode(png, {{IMImageCoderDecodeScaleFactor, 0.5}});
    // A factor below 1 is not applied; the image keeps scale 1.
    EXPECT_EQ(low->scale(), 1.0);
}

// Tiny files claiming 100,000 x 100,000 pixels are refused before anything is allocated.
TEST(DecodingTest, DecompressionBombsAreRefused) {
    // Returns a copy of the data with 100,000 (0x0186A0) written at the given offset: 00 01 86 A0
    // for four big-endian bytes, A0 86 01 for three little-endian ones.
    auto big = [](Data d, std::size_t at, bool bigEndian, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            std::uint32_t v = 100000;
            int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            d[at + std::size_t(i)] = std::uint8_t(v >> shift);
        }
        return d;
    };
    // A PNG whose header (with a right CRC) claims the size.
    Data png = pngFile(1, 1, pattern(1, 1, 1));
    // The width sits at offset 16, after the 8-byte signature and the chunk's length and type,
    // with the height 4 bytes on.
    Data bombPNG = big(big(png, 16, true, 4), 20, true, 4);
    // The checksum covers the 4 type bytes and 13 header bytes, 17 in all from offset 12, and is
    // stored at 29. Without the new value the file could be refused for a bad checksum, and the
    // size check would go untested.
    std::uint32_t crc = std::uint32_t(crc32(0, bombPNG.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bombPNG[29 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    EXPECT_FALSE(decode(bombPNG));
    Data apng = apngFile(1, 1, {{pattern(1, 1, 1)}, {pattern(1, 1, 2)}});
    // An animated PNG starts with the same header chunk, so the same offsets and checksum range
    // apply.
    Data bombAPNG = big(big(apng, 16, true, 4), 20, true, 4);
    crc = std::uint32_t(crc32(0, bombAPNG.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bombAPNG[29 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    EXPECT_FALSE(decode(bombAPNG));
    Data gif = gifFile(1, 1, {{{0}, 10}});
    // These fields have 16 bits, and 34,464 is what remains of 100,000 in them.
    gif[6] = 0xA0, gif[7] = 0x86, gif[8] = 0xA0, gif[9] = 0x86; // 34464 x 34464 screen
    EXPECT_FALSE(decode(gif));
    Data jpeg = jpegFile(8, 8, pattern(8, 8, 1));
    // Looks for the baseline frame header, FF C0. After the marker come two length bytes and one
    // precision byte, so height and width start at i + 5; both become 65,535. The loop bound keeps
    // these writes inside the data. If no marker were found, the intact file would decode and the
    // test would fail.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xFF, jpeg[i + 6] = 0xFF, jpeg[i + 7] = 0xFF, jpeg[i + 8] = 0xFF;
            break;
        }
    EXPECT_FALSE(decode(jpeg));
    EXPECT_FALSE(decode(Data{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}));
    // Animated WebP: the VP8X canvas (24-bit sides less one) claims the size.
    Data webp = webpAnimated(2, 2, {pattern(2, 2, 1), pattern(2, 2, 2)}, 50, 0);
    // The offsets below hold only if the extended header is the first chunk: its payload starts at
    // 20, the width at 24 and the height at 27.
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
    webp = big(big(webp, 24, false, 3), 27, false, 3);
    EXPECT_FALSE(decode(webp));
    // The animated path must refuse at creation, before any frame is asked for.
    EXPECT_FALSE(IMImageAWebPCoder::sharedCoder()->initWithAnimatedImageData(&webp, {}));
    // TIFF: the width and length entries of the first directory (little-endian fixture).
    Data tiff = tiffFile(2, 2, pattern(2, 2, 3));
    // Bytes 4 to 7 of the header give the offset of the first directory, which opens with a 2-byte
    // entry count.
    std::size_t ifd = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::size_t(tiff[7]) << 24);
    std::size_t entries = tiff[ifd] | (tiff[ifd + 1] << 8);
    for (std::size_t e = 0; e < entries; ++e) {
        // Each entry has 12 bytes: tag, type, count, then the value at + 8. Entry 1 thus starts at
        // ifd + 14.
        std::size_t at = ifd + 2 + e * 12;
        int tag = tiff[at] | (tiff[at + 1] << 8);
        if (tag == 256 || tag == 257) {
            // As a 2-byte SHORT the value would be read as 34,464; LONG makes all four bytes
            // count.
            tiff[at + 2] = 4, tiff[at + 3] = 0; // LONG
            tiff = big(tiff, at + 8, false, 4);
        }
    }
    EXPECT_FALSE(decode(tiff));
    // HEIC: the image spatial extents box.
    Data heic = heicFile(8, 8, pattern(8, 8, 4));
    std::string text(heic.begin(), heic.end());
    // After the box type come 4 bytes of version and flags, so the width is at + 8 from the name
    // and the height at + 12.
    std::size_t ispe = text.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    heic = big(big(heic, ispe + 8, true, 4), ispe + 12, true, 4);
    EXPECT_FALSE(decode(heic));
}

} // namespace

namespace {

// Whole data cut short is damaged data, not a partial image.
TEST(DecodingTest, TruncatedWholeDataDecodesToNothing) {
    Data png = pngFile(32, 32, pattern(32, 32, 2));
    Data cut(png.begin(), png.begin() + std::ptrdiff_t(png.size() * 2 / 3));
    // Asks the platform decoder directly, without a manager or coder in between.
    EXPECT_FALSE(qx::Image::decode(cut));
    Data gif = gifFile(8, 8, {{Data(64, 1), 10}});
    // Losing just the last 6 bytes is enough to make the file count as damaged.
    Data gifCut(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() - 6));
    EXPECT_FALSE(decode(gifCut));
    Data webp = webpLossless(32, 32, pattern(32, 32, 3));
    EXPECT_FALSE(decode(Data(webp.begin(), webp.begin() + std::ptrdiff_t(webp.size() / 2))));
}

} // namespace
