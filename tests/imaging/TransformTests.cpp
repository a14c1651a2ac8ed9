/*
 * Checks the image transforms, the cache keys derived from them, the bitmap renderer and the image
 * metadata on tiny images whose results can be worked out by hand. `imageOf` and `pixelsOf`
 * convert between packed RGBA values and images, so expectations read as rows of named colours.
 * Geometry passed to the transforms is in points, so an image's scale decides how many pixels a
 * rectangle covers. Blur is compared with `referenceBlur`, a slow but plain implementation. The
 * renderer works on a current bitmap context, so its begin and end calls must pair up.
 */
#include "imaging/coders/IMGraphicsImageRenderer.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/transform/IMImageTransformer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qx::imaging;
using qx::Color;
using qx::Data;
using qx::Rect;
using qx::Size;
using namespace qx;

namespace {

// Red sits in the highest byte and alpha in the lowest, so `kRed` unpacks to the bytes 255, 0, 0,
// 255. `kClear` is zero in all four channels, not just in alpha.
constexpr std::uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF,
                        kWhite = 0xFFFFFFFF, kClear = 0;

// An image whose pixels are the given packed RGBA values, row by row.
IMImagePtr imageOf(int w, int h, std::vector<std::uint32_t> px, double scale = 1) {
    Data rgba;
    for (auto p : px)
        rgba.insert(rgba.end(), {std::uint8_t(p >> 24), std::uint8_t(p >> 16), std::uint8_t(p >> 8),
                                 std::uint8_t(p)});
    auto image = std::make_shared<IMImage>(w, h, rgba);
    image->setScale(scale);
    return image;
}

// Reads row by row from the first row, the same order in which `imageOf` takes its values, so the
// two can be compared directly.
std::vector<std::uint32_t> pixelsOf(const IMImagePtr& image) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x)
            out.push_back(image->pixel(x, y));
    return out;
}

// The keys are compared as literal text because they become part of cache keys: a change in number
// format or separator would make entries stored under the old key unreachable.
TEST(TransformerTest, KeysExactly) {
    auto blur = IMImageBlurTransformer::transformerWithRadius(2);
    auto tint = IMImageTintTransformer::transformerWithColor(Color{1, 0, 0, 1});
    EXPECT_EQ(blur->transformerKey(), "IMImageBlurTransformer(2.000000)");
    // The hex colour puts alpha first, so opaque red is ff, ff, 00, 00.
    EXPECT_EQ(tint->transformerKey(), "IMImageTintTransformer(#ffff0000)");
    auto pipeline = IMImagePipelineTransformer::transformerWithTransformers({blur, tint});
    EXPECT_EQ(pipeline->transformerKey(),
              "IMImageBlurTransformer(2.000000)-IMImageTintTransformer(#ffff0000)");
    // An empty pipeline joins nothing and gives an empty key, not a null one.
    EXPECT_EQ(IMImagePipelineTransformer::transformerWithTransformers({})->transformerKey(), "");
    // A component of 0.5 is 127.5 out of 255 and rounds up to 128, which is 80 in hex.
    EXPECT_EQ(
        IMImageRoundCornerTransformer::transformerWithRadius(10, 15, 1.5, Color{0.5, 0.5, 0.5, 1})
            ->transformerKey(),
        "IMImageRoundCornerTransformer(10.000000,15,1.500000,#ff808080)");
    EXPECT_EQ(IMImageRoundCornerTransformer::transformerWithRadius(10, 15, 1.5, std::nullopt)
                  ->transformerKey(),
              "IMImageRoundCornerTransformer(10.000000,15,1.500000,(null))");
    EXPECT_EQ(IMImageResizingTransformer::transformerWithSize({100, 50}, 1)->transformerKey(),
              "IMImageResizingTransformer({100.000000,50.000000},1)");
    EXPECT_EQ(IMImageCroppingTransformer::transformerWithRect({{1, 2}, {3, 4}})->transformerKey(),
              "IMImageCroppingTransformer({1.000000,2.000000,3.000000,4.000000})");
    EXPECT_EQ(IMImageFlippingTransformer::transformerWithHorizontal(true, false)->transformerKey(),
              "IMImageFlippingTransformer(1,0)");
    EXPECT_EQ(IMImageRotationTransformer::transformerWithAngle(M_PI_2, true)->transformerKey(),
              "IMImageRotationTransformer(1.570796,1)");
    EXPECT_EQ(IMImageFilterTransformer::transformerWithFilter(IMImageFilter{"sepia", {}})
                  ->transformerKey(),
              "IMImageFilterTransformer(sepia)");
}

TEST(TransformerTest, CacheKeys) {
    std::string t = IMImageBlurTransformer::transformerWithRadius(2)->transformerKey();
    // The transformer key goes before the file extension, so the extension still ends the name.
    // Without an extension it goes at the very end. For a web address the extension is looked for
    // in the path, so query and fragment stay behind it; if the path has none, the key follows
    // even the query.
    struct Case {
        std::string key, expected;
    } cases[] = {
        {"photo.png", "photo-IMImageBlurTransformer(2.000000).png"},
        {"plainkey", "plainkey-IMImageBlurTransformer(2.000000)"},
        {"file:///tmp/a/photo.png", "file:///tmp/a/photo-IMImageBlurTransformer(2.000000).png"},
        {"https://host/a/b.jpg?x=1#top",
         "https://host/a/b-IMImageBlurTransformer(2.000000).jpg?x=1#top"},
        {"https://host/a/b?x=1", "https://host/a/b?x=1-IMImageBlurTransformer(2.000000)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMCacheKeyByAppendingTransformerKey(&c.key, &t), c.expected);
    std::string key = "k";
    // Either pointer being null yields no key at all, rather than the other part unchanged.
    EXPECT_FALSE(IMCacheKeyByAppendingTransformerKey(&key, nullptr));
    EXPECT_FALSE(IMCacheKeyByAppendingTransformerKey(nullptr, &t));
    std::string file = "file:///tmp/p.png";
    EXPECT_EQ(IMThumbnailCacheKey(&file, {100, 50}, true),
              "file:///tmp/p-Thumbnail({100.000000,50.000000},1).png");
    std::string web = "https://h/p.png?v=2";
    // The braces of the size are percent-encoded in the https key, while the file key above keeps
    // them as they are.
    EXPECT_EQ(IMThumbnailCacheKey(&web, {100, 50}, false),
              "https://h/p-Thumbnail(%7B100.000000,50.000000%7D,0).png?v=2");
}

TEST(TransformTest, CropFlipRotateTint) {
    // 4 x 2 points at scale 2 is 8 x 4 pixels; its left half red, right half blue.
    std::vector<std::uint32_t> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            px.push_back(x < 4 ? kRed : kBlue);
    auto image = imageOf(8, 4, px, 2);
    // The rectangle is in points: x 1 to 3 and y 0 to 1 become pixels 2 to 6 and 0 to 2 at scale
    // 2. Columns 2 and 3 are red, 4 and 5 blue.
    auto crop = im_croppedImageWithRect(image, {{1, 0}, {2, 1}});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 4);
    EXPECT_EQ(crop->height(), 2);
    EXPECT_EQ(pixelsOf(crop),
              (std::vector<std::uint32_t>{kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue}));
    // A rectangle without area and one wholly outside the 4-point width both give null instead of
    // an empty image.
    EXPECT_FALSE(im_croppedImageWithRect(image, {{0, 0}, {0, 1}}));
    EXPECT_FALSE(im_croppedImageWithRect(image, {{9, 0}, {1, 1}}));

    // Four different colours, with red and green above blue and white, so a flip along the wrong
    // axis can't pass by chance.
    auto small = imageOf(2, 2, {kRed, kGreen, kBlue, kWhite});
    EXPECT_EQ(pixelsOf(im_flippedImageWithHorizontal(small, true, false)),
              (std::vector<std::uint32_t>{kGreen, kRed, kWhite, kBlue}));
    EXPECT_EQ(pixelsOf(im_flippedImageWithHorizontal(small, false, true)),
              (std::vector<std::uint32_t>{kBlue, kWhite, kRed, kGreen}));

    // A quarter turn (counter-clockwise in y-up drawing) of a 2 x 1 image fits 1 x 2.
    auto wide = imageOf(2, 1, {kRed, kBlue});
    auto turned = im_rotatedImageWithAngle(wide, M_PI_2, true);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 1);
    EXPECT_EQ(turned->height(), 2);
    // The right-hand end swings up, so blue becomes the first row.
    EXPECT_EQ(pixelsOf(turned), (std::vector<std::uint32_t>{kBlue, kRed}));

    // The tint replaces the opaque pixel's colour but doesn't spread into the clear one, so the
    // shape of the image is kept.
    auto tinted = im_tintedImageWithColor(imageOf(2, 1, {kRed, kClear}), Color{0, 1, 0, 1});
    EXPECT_EQ(pixelsOf(tinted), (std::vector<std::uint32_t>{kGreen, kClear}));
    // This compares pointers: a tint with zero alpha hands back the very same image, not a copy.
    EXPECT_EQ(im_tintedImageWithColor(small, Color{1, 0, 0, 0}), small) << "transparent tint";
}

TEST(TransformTest, ResizeInTheThreeModes) {
    // A 2 x 1 image into a 4 x 4 box.
    auto wide = imageOf(2, 1, {kRed, kRed});
    // Fill stretches each axis on its own, 2 times across and 4 times down, so no clear border may
    // remain.
    auto fill = im_resizedImageWithSize(wide, {4, 4}, IMImageScaleModeFill);
    ASSERT_TRUE(fill);
    for (auto p : pixelsOf(fill))
        EXPECT_EQ(p, kRed);
    // Aspect fit takes the smaller of the factors 4 / 2 and 4 / 1, which is 2, and leaves one row
    // free above and below.
    auto fit = im_resizedImageWithSize(wide, {4, 4}, IMImageScaleModeAspectFit);
    ASSERT_TRUE(fit);
    // Drawn 4 x 2, centred: rows 1 and 2 red, rows 0 and 3 clear.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(fit->pixel(x, 0), kClear);
        EXPECT_EQ(fit->pixel(x, 1), kRed);
        EXPECT_EQ(fit->pixel(x, 2), kRed);
        EXPECT_EQ(fit->pixel(x, 3), kClear);
    }
    auto halves = imageOf(4, 2, {kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue});
    // Aspect fill takes the larger of 2 / 4 and 2 / 2, which is 1, so the image keeps its size and
    // loses one column on each side.
    auto aspectFill = im_resizedImageWithSize(halves, {2, 2}, IMImageScaleModeAspectFill);
    ASSERT_TRUE(aspectFill);
    // Drawn 4 x 2 centred and cut: x from -1 to 3, red to x = 1, blue after.
    EXPECT_EQ(aspectFill->pixel(0, 0), kRed);
    EXPECT_EQ(aspectFill->pixel(1, 1), kBlue);
    EXPECT_FALSE(im_resizedImageWithSize(wide, {0, 10}, 0));
    EXPECT_FALSE(im_resizedImageWithSize(wide, {200000, 200000}, 0)) << "over the pixel limit";
    EXPECT_TRUE(im_rotatedImageWithAngle(imageOf(1, 1, {kRed}), 0.3, true));
    // A 20,000 x 1 line turned by 45 degrees needs a 14,143-pixel square: over the limit.
    auto line = std::make_shared<IMImage>(20000, 1, Data(20000 * 4, 255));
    EXPECT_FALSE(im_rotatedImageWithAngle(line, M_PI_4, true));
    // The same line and angle succeed without the fit flag, so the refusal above comes from the
    // enlarged canvas and not from the line's own 20,000 pixels.
    EXPECT_TRUE(im_rotatedImageWithAngle(line, M_PI_4, false));
}

TEST(TransformTest, RoundedCornersWithBorder) {
    std::vector<std::uint32_t> px(20 * 20, kRed);
    auto image = imageOf(20, 20, px);
    auto rounded =
        im_roundedCornerImageWithRadius(image, 8, IMRectCornerAllCorners, 0, std::nullopt);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->pixel(0, 0), kClear);
    EXPECT_EQ(rounded->pixel(10, 10), kRed);
    // With radius 8 the top edge is straight from x = 8 to 12, so its middle keeps the image's
    // colour.
    EXPECT_EQ(rounded->pixel(10, 0), kRed);
    auto oneCorner =
        im_roundedCornerImageWithRadius(image, 8, IMRectCornerTopLeft, 0, std::nullopt);
    EXPECT_EQ(oneCorner->pixel(0, 0), kClear) << "top left in y-up is the first row";
    EXPECT_EQ(oneCorner->pixel(19, 19), kRed);
    // No corner is rounded here, so only the border acts. It lies inside the image's bounds:
    // column 0 is already clear, column 2 is border and the centre still shows the image.
    auto bordered = im_roundedCornerImageWithRadius(image, 0, 0, 2, Color{0, 0, 1, 1});
    EXPECT_EQ(bordered->pixel(0, 10), kClear) << "outside the stroke";
    EXPECT_EQ(bordered->pixel(2, 10), kBlue);
    EXPECT_EQ(bordered->pixel(10, 10), kRed);
    // A border of 10 on both sides uses up all 20 pixels, leaving no area to draw in. The result
    // is still a full-size image, entirely clear, and not null.
    auto nothing = im_roundedCornerImageWithRadius(image, 4, 15, 10, Color{0, 0, 1, 1});
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->width(), 20);
    for (auto p : pixelsOf(nothing))
        ASSERT_EQ(p, kClear);
}

// Three passes of a kernel x kernel box average with edges extended, written plainly.
Data referenceBlur(Data px, int w, int h, int kernel) {
    // The kernel must be odd, so that the window of 2r + 1 samples matches the divisor: 5 gives r
    // = 2 and offsets -2 to 2.
    int r = kernel / 2;
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass writes to a separate buffer, since neighbours still need the values from
        // before this pass.
        Data out(px.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    std::uint64_t sum = 0;
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx) {
                            // Outside positions fall back to the nearest edge pixel. At x = 0 with
                            // r = 2, offsets -2, -1 and 0 all read column 0, so the window always
                            // holds kernel x kernel samples.
                            int sx = std::clamp(x + dx, 0, w - 1),
                                sy = std::clamp(y + dy, 0, h - 1);
                            sum += px[(std::size_t(sy) * w + sx) * 4 + c];
                        }
                    std::uint64_t area = std::uint64_t(kernel) * kernel;
                    // Adding half the area rounds to nearest. With an area of 25, a sum of 1012
                    // gives 40 and 1013 gives 41. Rounding happens in every pass, so doing it once
                    // at the end would give different bytes.
                    out[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t((sum + area / 2) / area);
                }
        px = out;
    }
    return px;
}

TEST(TransformTest, BlurMatchesThreeBoxPassesAndClampsItsKernel) {
    std::vector<std::uint32_t> px;
    for (int i = 0; i < 7 * 5; ++i)
        px.push_back(i % 3 == 0 ? kRed : i % 3 == 1 ? kWhite : kBlue);
    auto image = imageOf(7, 5, px);
    EXPECT_EQ(im_blurKernelSize(2, 7, 5), 5u);
    EXPECT_EQ(im_blurKernelSize(4, 7, 5), 9u);
    auto blurred = im_blurredImageWithRadius(image, 2);
    ASSERT_TRUE(blurred);
    // Both sides use premultiplied pixels, and the kernel of 5 is the size asserted above for
    // radius 2. The match must be exact, with no tolerance.
    Data expected = referenceBlur(image->premultipliedRGBAPixels(), 7, 5, 5);
    EXPECT_EQ(blurred->premultipliedRGBAPixels(), expected);
    EXPECT_EQ(blurred->bitmapInfo(), kImageAlphaPremultipliedFirst | kImageByteOrder32Little);
    // A radius whose kernel would overflow is clamped to the image.
    EXPECT_EQ(im_blurKernelSize(1e300, 7, 5), 15u);
    auto huge = im_blurredImageWithRadius(image, 1e12);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->premultipliedRGBAPixels(),
              referenceBlur(image->premultipliedRGBAPixels(), 7, 5, 15));
    // A zero radius returns the same image object, whereas a size below one point, as with `half`,
    // gives null.
    EXPECT_EQ(im_blurredImageWithRadius(image, 0), image);
    auto half = imageOf(1, 1, {kRed}, 2);
    EXPECT_FALSE(im_blurredImageWithRadius(half, 2)) << "0.5 points wide";
}

TEST(TransformTest, ColourReadingForEachLayout) {
    // Every entry stores the same colour, red 255, green 128 and blue 0, in another byte order.
    // The premultiplied entries hold it at half alpha, so 128, 64, 0, 128 must be divided by alpha
    // again. The 7 in the skip layouts is filler that must not be read as alpha.
    struct Case {
        std::uint32_t info;
        int bpp;
        Data bytes;
    } cases[] = {
        {kImageAlphaNone, 24, {255, 128, 0}},
        {kImageAlphaNone | kImageByteOrder32Little, 24, {0, 128, 255}},
        {kImageAlphaLast, 32, {255, 128, 0, 255}},
        {kImageAlphaPremultipliedLast, 32, {128, 64, 0, 128}},
        {kImageAlphaFirst, 32, {255, 255, 128, 0}},
        {kImageAlphaPremultipliedFirst | kImageByteOrder32Little, 32, {0, 64, 128, 128}},
        {kImageAlphaNoneSkipLast, 32, {255, 128, 0, 7}},
        {kImageAlphaNoneSkipFirst, 32, {7, 255, 128, 0}},
        {kImageAlphaNoneSkipLast | kImageByteOrder32Little, 32, {7, 0, 128, 255}},
    };
    for (const auto& c : cases) {
        auto image = std::make_shared<IMImage>(1, 1, c.bytes, c.bytes.size(), c.info, c.bpp);
        auto color = im_colorAtPoint(image, {0, 0});
        ASSERT_TRUE(color) << c.info;
        EXPECT_NEAR(color->red, 1.0, 0.01) << c.info;
        // The tolerance is needed for the premultiplied entries: 64 / 128 is 0.5, while 128 / 255
        // is about 0.502.
        EXPECT_NEAR(color->green, 128 / 255.0, 0.01) << c.info;
        EXPECT_NEAR(color->blue, 0.0, 0.01) << c.info;
    }
    // Two bytes per pixel hold a grey level and alpha; the grey level must come back as red.
    auto gray = std::make_shared<IMImage>(1, 1, Data{100, 200}, 2, kImageAlphaLast, 16);
    auto g = im_colorAtPoint(gray, {0, 0});
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->red, 100 / 255.0, 1e-9);
    EXPECT_NEAR(g->alpha, 200 / 255.0, 1e-9);

    auto square = imageOf(2, 2, {kRed, kGreen, kBlue, kWhite});
    EXPECT_FALSE(im_colorAtPoint(square, {2, 0}));
    EXPECT_FALSE(im_colorAtPoint(square, {-1, 0}));
    auto all = im_colorsWithRect(square, {{0, 0}, {2, 2}});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    // Colours are listed row by row, so index 2 is the first pixel of the second row, which is
    // blue.
    EXPECT_EQ((*all)[2], (Color{0, 0, 1, 1}));
    // A rectangle that reaches past the image is refused as a whole, not cut to the part that
    // fits: x from 1 to 3 exceeds the width of 2.
    EXPECT_FALSE(im_colorsWithRect(square, {{1, 0}, {2, 1}}));
    EXPECT_FALSE(im_colorsWithRect(square, {{-1, 0}, {1, 1}}));
    EXPECT_FALSE(im_colorsWithRect(square, {{0, 0}, {0, 1}}));
}

TEST(RendererTest, ZeroPixelContextRunsNothingAndLeavesTheCurrentOne) {
    // An outer context is open while the zero-width renderer runs. If the renderer ended a context
    // it had never begun, the outer one would be lost, so both its pointer and its red pixels are
    // checked afterwards.
    ASSERT_TRUE(IMBitmapContextBegin(false, {3, 3}, 1));
    qx::gui::GraphicsContext* outer = IMBitmapContextCurrent();
    outer->fillRect({{0, 0}, {3, 3}}, Color{1, 0, 0, 1});
    bool ran = false;
    IMGraphicsImageRendererFormat format;
    format.scale = 1;
    IMGraphicsImageRenderer renderer(Size{0, 10}, format);
    auto drawn = renderer.imageWithActions([&](qx::gui::GraphicsContext&) { ran = true; });
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(ran);
    EXPECT_EQ(IMBitmapContextCurrent(), outer);
    auto image = IMBitmapContextImage();
    EXPECT_EQ(image->pixel(1, 1), kRed);
    IMBitmapContextEnd();
    EXPECT_EQ(IMBitmapContextCurrent(), nullptr);

    format.scale = 2;
    IMGraphicsImageRenderer twice(Size{10, 10}, format);
    auto scaled = twice.imageWithActions([](qx::gui::GraphicsContext&) {});
    ASSERT_TRUE(scaled);
    // The size is in points: 10 at scale 2 gives 20 pixels.
    EXPECT_EQ(scaled->width(), 20);
    EXPECT_EQ(scaled->scale(), 2);
}

TEST(MetadataTest, HexAndCopy) {
    EXPECT_EQ(im_hexString(Color{1, 0, 0, 1}), "#ffff0000");
    EXPECT_EQ(im_hexString(Color{0.5, 0.5, 0.5, 1}), "#ff808080");
    auto a = imageOf(2, 1, {kRed, kRed});
    EXPECT_FALSE(im_isDecoded(*a));
    // With no cost set, it is the pixel data's size: 2 x 1 x 4 bytes.
    EXPECT_EQ(im_memoryCost(*a), 8u);
    setIm_imageFormat(*a, IMImageFormatPNG);
    // A thumbnail size with a zero side doesn't make the image a thumbnail; both sides must be
    // non-zero.
    setIm_decodeOptions(*a,
                        IMImageCoderOptions{{IMImageCoderDecodeThumbnailPixelSize, Size{100, 0}}});
    EXPECT_FALSE(im_isThumbnail(*a));
    setIm_decodeOptions(
        *a, IMImageCoderOptions{{IMImageCoderDecodeThumbnailPixelSize, Size{100, 100}}});
    EXPECT_TRUE(im_isThumbnail(*a));
    auto b = imageOf(1, 1, {kRed});
    setIm_memoryCost(*b, 99);
    // Format and decode options are carried over, but the target keeps its own memory cost: 99
    // rather than the source's 8.
    IMCopyImageMetadata(a.get(), b.get());
    EXPECT_EQ(im_imageFormat(*b), IMImageFormatPNG);
    EXPECT_TRUE(im_isThumbnail(*b));
    EXPECT_EQ(im_memoryCost(*b), 99u);
    // Orientation 6 is a quarter turn, so the 100 x 50 points at scale 2 are reported as 50 x 100.
    auto oriented = im_imageWithCGImage(IMImage(200, 100, Data(200 * 100 * 4)), 2, 6);
    EXPECT_EQ(oriented->size(), (Size{50, 100}));
    // A scale below 1 counts as 1; taken literally, 0.5 would give 400 x 200.
    EXPECT_EQ(im_imageWithCGImage(IMImage(200, 100, Data(200 * 100 * 4)), 0.5, 1)->size(),
              (Size{200, 100}));
}

} // namespace
