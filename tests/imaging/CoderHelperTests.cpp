/*
 * Checks the helper functions that size, decode, redraw and rescale images, using small bitmaps
 * built in memory. The tests follow an image through the helper and look at what must survive the
 * trip: pixels, scale, source format and the decoded and transformed marks. Some compare pointers
 * or buffer addresses to tell a shared result from a copy. The scale-down limit and the decode
 * solution are defaults held outside any image, so a test that changes one must put it back for
 * the tests after it.
 */
#include "ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageMetadata.h"

#include <gtest/gtest.h>

using namespace qx::imaging;
using qx::Data;
using qx::Size;

namespace {

TEST(CoderHelperTest, SizesAndLimits) {
    // The default is 90 MiB: 90 * 1024 * 1024 = 94,371,840 bytes.
    EXPECT_EQ(IMImageCoderHelper::defaultScaleDownLimitBytes(), 94'371'840u);
    // A limit of 3 bytes is less than one 4-byte pixel; the setter ignores it and the default
    // stays in force.
    IMImageCoderHelper::setDefaultScaleDownLimitBytes(3);
    EXPECT_EQ(IMImageCoderHelper::defaultScaleDownLimitBytes(), 94'371'840u);
    // 40,000 bytes at 4 bytes a pixel are 10,000 pixels. At a ratio of 2:1 the height is
    // sqrt(10,000 / 2) = 70.7 and the width 141.4, both rounded down so that the result stays
    // under the limit.
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{400, 200}, 40000, 4, 0),
              (Size{141, 70}));
    // The width is the tighter side: 40 / 100 = 0.4, and 50 * 0.4 = 20. In the next case the last
    // flag is false, so a box larger than the image does not enlarge it.
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{100, 50}, Size{40, 40}, true, true),
              (Size{40, 20}));
    EXPECT_EQ(
        IMImageCoderHelper::scaledSizeWithImageSize(Size{100, 50}, Size{200, 200}, true, false),
        (Size{100, 50}));
    // An empty size gives 1 x 1 rather than a division by zero or an empty bitmap.
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{0, 0}, 1000, 4, 1), (Size{1, 1}));
    // A limit of 0 stands for the default. 10,000 x 10,000 pixels need 400,000,000 bytes and
    // exceed it; 4,000 x 3,000 need 48,000,000 and fit. A size with a zero side is not scaled.
    EXPECT_TRUE(IMImageCoderHelper::shouldScaleDownImagePixelSize({10000, 10000}, 0));
    EXPECT_FALSE(IMImageCoderHelper::shouldScaleDownImagePixelSize({4000, 3000}, 0));
    EXPECT_FALSE(IMImageCoderHelper::shouldScaleDownImagePixelSize({0, 3000}, 0));
}

TEST(CoderHelperTest, DecodingPoliciesAndOrientation) {
    auto image = std::make_shared<IMImage>(30, 20, Data(30 * 20 * 4, 200));
    image->setTypeIdentifier("public.png");
    // Orientation 6 is a quarter turn, so the 30 x 20 image comes out 20 x 30.
    auto rotated = IMImageCoderHelper::CGImageCreateDecoded(image.get(), 6);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->width(), 20);
    EXPECT_EQ(rotated->height(), 30);
    EXPECT_TRUE(
        IMImageCoderHelper::shouldDecodeImage(image.get(), IMImageForceDecodePolicyAutomatic));
    EXPECT_FALSE(IMImageCoderHelper::shouldDecodeImage(image.get(), IMImageForceDecodePolicyNever));
    auto decoded = IMImageCoderHelper::decodedImageWithImage(image);
    EXPECT_TRUE(im_isDecoded(*decoded));
    // The same pointer comes back, so decoding twice costs no second bitmap.
    EXPECT_EQ(IMImageCoderHelper::decodedImageWithImage(decoded), decoded) << "already decoded";
    auto animated = std::make_shared<IMImage>(*image);
    // With a frame count of 3 the image counts as animated, and even the policy that always
    // decodes leaves it alone: decoding it to one bitmap would lose the other frames.
    animated->setFrameCountProperty(3);
    EXPECT_FALSE(
        IMImageCoderHelper::shouldDecodeImage(animated.get(), IMImageForceDecodePolicyAlways));

    // Scaled down under a byte limit: 400 bytes hold 100 pixels of a 30 x 20 image.
    auto small = IMImageCoderHelper::decodedAndScaledDownImageWithImage(image, 400);
    ASSERT_TRUE(small);
    // At a ratio of 3:2, 100 pixels give a height of sqrt(100 / 1.5) = 8.16 and a width of 12.2.
    // Rounded down, 12 x 8 pixels take 384 of the 400 bytes.
    EXPECT_EQ(small->width(), 12);
    EXPECT_EQ(small->height(), 8);
    EXPECT_TRUE(im_isDecoded(*small));
}

TEST(CoderHelperTest, FramesKeptAndRescaled) {
    std::vector<IMImageFrame> frames;
    for (int i = 0; i < 3; ++i)
        frames.emplace_back(std::make_shared<IMImage>(2, 2, Data(16, std::uint8_t(i * 50))), 0.2);
    // Set on the first frame alone: the animated image takes its scale from there.
    frames[0].image->setScale(2);
    auto image = IMImageCoderHelper::animatedImageWithFrames(frames);
    ASSERT_TRUE(image);
    EXPECT_TRUE(im_isAnimated(*image));
    EXPECT_EQ(image->scale(), 2);
    auto back = IMImageCoderHelper::framesFromAnimatedImage(image);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[2].image, frames[2].image) << "the same frames, no re-encoding";
    EXPECT_FALSE(IMImageCoderHelper::animatedImageWithFrames({}));
    auto still = std::make_shared<IMImage>(4, 4, Data(64));
    EXPECT_EQ(IMImageRescaledToScale(still, 1), still);
    auto twice = IMImageRescaledToScale(still, 2);
    // The 4 x 4 pixels stay; size is in points, so at scale 2 it reads 2 x 2.
    EXPECT_EQ(twice->size(), (Size{2, 2}));
    // The scale is read from the "@2x" in the file name part of the key.
    std::string key = "https://host/icon@2x.png";
    EXPECT_EQ(IMImageRescaledForKey(&key, still)->scale(), 2);
}

// A bitmap of w x h pixels, 3 bytes each, rows padded to bytesPerRow.
IMImagePtr rgbImage(int w, int h, std::size_t bytesPerRow) {
    // The padding bytes stay zero. For the 3 x 2 images used below, the largest sample is 40 * 2 +
    // 70 + 20 * 2 = 190, so no value wraps and neighbouring pixels differ.
    Data pixels(bytesPerRow * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                pixels[std::size_t(y) * bytesPerRow + std::size_t(x) * 3 + k] =
                    std::uint8_t(40 * x + 70 * y + 20 * k);
    return std::make_shared<IMImage>(w, h, std::move(pixels), bytesPerRow, qx::kImageAlphaNone, 24);
}

TEST(CoderHelperTest, PreferredPixelFormatIsTheDrawingContextsLayout) {
    EXPECT_EQ(IMImageCoderHelper::preferredPixelFormat(true),
              (IMImagePixelFormat{qx::kImageAlphaPremultipliedLast, 4}));
    EXPECT_EQ(IMImageCoderHelper::preferredPixelFormat(false),
              (IMImagePixelFormat{qx::kImageAlphaNoneSkipLast, 4}));
    EXPECT_EQ(IMImageCoderHelper::colorSpaceGetDeviceRGB(), "kCGColorSpaceSRGB");
}

TEST(CoderHelperTest, HardwareSupportFollowsRowAlignment) {
    struct Case {
        IMImagePtr image;
        bool supported;
    };
    // A 3-pixel row takes 12 bytes in the 4-byte layout and 9 in the tight 3-byte one. The 9-byte
    // rows are refused, while the same pixels padded to 12 are accepted, so alignment decides and
    // not the pixel layout.
    const Case cases[] = {
        {std::make_shared<IMImage>(3, 2, Data(24, 9)), true},
        {rgbImage(3, 2, 9), false},
        {rgbImage(3, 2, 12), true},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMImageCoderHelper::CGImageIsHardwareSupported(c.image.get()), c.supported);
        // A drawn bitmap (no source type) is decoded only when it cannot be drawn as it is.
        if (c.image)
            EXPECT_EQ(IMImageCoderHelper::shouldDecodeImage(c.image.get(),
                                                            IMImageForceDecodePolicyAutomatic),
                      !c.supported);
    }
}

TEST(CoderHelperTest, DecodeSolutionOneRedrawsIntoThePreferredLayout) {
    EXPECT_EQ(IMImageCoderHelper::defaultDecodeSolution(), 0u);
    auto image = rgbImage(3, 2, 9);
    image->setTypeIdentifier("public.jpeg");
    image->setScale(2);
    // Set before decoding so that the checks below can see the mark carried over to the new image.
    setIm_isTransformed(*image, true);

    auto shared = IMImageCoderHelper::decodedImageWithImage(image);
    ASSERT_TRUE(shared);
    EXPECT_EQ(&shared->pixels(), &image->pixels()) << "solution 0 keeps the decoded pixels";

    IMImageCoderHelper::setDefaultDecodeSolution(1);
    auto redrawn = IMImageCoderHelper::decodedImageWithImage(image);
    // Back to 0 before the assertion below, which would leave the test early on failure and let
    // solution 1 leak into later tests.
    IMImageCoderHelper::setDefaultDecodeSolution(0);
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->bitmapInfo(), IMImageCoderHelper::preferredPixelFormat(false).bitmapInfo);
    EXPECT_EQ(redrawn->bitsPerPixel(), 32);
    EXPECT_TRUE(IMImageCoderHelper::CGImageIsHardwareSupported(redrawn.get()));
    EXPECT_EQ(redrawn->scale(), 2);
    EXPECT_TRUE(im_isDecoded(*redrawn));
    EXPECT_TRUE(im_isTransformed(*redrawn));
    EXPECT_EQ(im_imageFormat(*redrawn), IMImageFormatJPEG);
    // Compared as RGBA, since the raw buffers now differ: 3 bytes a pixel in the source, 4 in the
    // redrawn image.
    EXPECT_EQ(redrawn->rgbaPixels(), image->rgbaPixels());

    // Redrawn upright from an orientation, translucent pixels in a premultiplied layout.
    auto translucent = std::make_shared<IMImage>(2, 1, Data{255, 0, 0, 255, 0, 0, 255, 128});
    auto turned = IMImageCoderHelper::CGImageCreateDecoded(translucent.get(), 2);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->bitmapInfo(), IMImageCoderHelper::preferredPixelFormat(true).bitmapInfo);
    // Orientation 2 mirrors left to right, so the opaque red pixel moves from x = 0 to x = 1. For
    // the translucent one only the alpha byte is compared, because premultiplying can round its
    // colour.
    EXPECT_EQ(turned->pixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(turned->pixel(0, 0) & 0xFF, 128u);
}

TEST(CoderHelperTest, OneCallDecodingForms) {
    EXPECT_FALSE(im_decodedImageWithImage(nullptr));
    EXPECT_FALSE(im_decodedAndScaledDownImageWithImage(nullptr));
    EXPECT_FALSE(im_decodedAndScaledDownImageWithImage(nullptr, 400));
    auto image = std::make_shared<IMImage>(30, 20, Data(30 * 20 * 4, 200));
    image->setTypeIdentifier("public.png");
    auto decoded = im_decodedImageWithImage(image);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(im_isDecoded(*decoded));
    // The whole image needs 30 * 20 * 4 = 2,400 bytes.
    auto whole = im_decodedAndScaledDownImageWithImage(image);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 30) << "far below the default limit";
    EXPECT_TRUE(im_isDecoded(*whole));
    auto small = im_decodedAndScaledDownImageWithImage(image, 400);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 12);
    EXPECT_EQ(small->height(), 8);
}

TEST(CoderHelperTest, SafeFrameAtIndexIsTheLockedFrameWithoutTheLock) {
    Data gif = imaging_fixtures::gifFile(2, 2, {{{0, 1, 2, 3}, 10}, {{3, 2, 1, 0}, 20}}, 0);
    // The frame methods are reached through the animated coder type, and the cast yields null if
    // the new coder is of another kind, hence the assertion before its use.
    auto coder = std::dynamic_pointer_cast<IMImageIOAnimatedCoder>(
        IMImageGIFCoder::sharedCoder()->initWithAnimatedImageData(&gif, {}));
    ASSERT_TRUE(coder);
    // Calling the form without the lock is fine here, as no other thread uses this coder.
    auto safe = coder->safeAnimatedImageFrameAtIndex(1);
    auto locked = coder->animatedImageFrameAtIndex(1);
    ASSERT_TRUE(safe);
    ASSERT_TRUE(locked);
    EXPECT_EQ(safe->rgbaPixels(), locked->rgbaPixels());
    EXPECT_EQ(im_imageFormat(*safe), IMImageFormatGIF);
    EXPECT_FALSE(coder->safeAnimatedImageFrameAtIndex(2)) << "past the source's frames";
    EXPECT_FALSE(coder->animatedImageFrameAtIndex(2));
}

} // namespace
