#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageMetadata.h"

#include <gtest/gtest.h>

using namespace qx::imaging;
using qx::Data;
using qx::Size;

namespace {

TEST(CoderHelperTest, SizesAndLimits) {
    EXPECT_EQ(IMImageCoderHelper::defaultScaleDownLimitBytes(), 94'371'840u);
    IMImageCoderHelper::setDefaultScaleDownLimitBytes(3);
    EXPECT_EQ(IMImageCoderHelper::defaultScaleDownLimitBytes(), 94'371'840u);
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{400, 200}, 40000, 4, 0),
              (Size{141, 70}));
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{100, 50}, Size{40, 40}, true, true),
              (Size{40, 20}));
    EXPECT_EQ(
        IMImageCoderHelper::scaledSizeWithImageSize(Size{100, 50}, Size{200, 200}, true, false),
        (Size{100, 50}));
    EXPECT_EQ(IMImageCoderHelper::scaledSizeWithImageSize(Size{0, 0}, 1000, 4, 1), (Size{1, 1}));
    EXPECT_TRUE(IMImageCoderHelper::shouldScaleDownImagePixelSize({10000, 10000}, 0));
    EXPECT_FALSE(IMImageCoderHelper::shouldScaleDownImagePixelSize({4000, 3000}, 0));
    EXPECT_FALSE(IMImageCoderHelper::shouldScaleDownImagePixelSize({0, 3000}, 0));
}

TEST(CoderHelperTest, DecodingPoliciesAndOrientation) {
    auto image = std::make_shared<IMImage>(30, 20, Data(30 * 20 * 4, 200));
    image->setTypeIdentifier("public.png");
    auto rotated = IMImageCoderHelper::CGImageCreateDecoded(image.get(), 6);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->width(), 20);
    EXPECT_EQ(rotated->height(), 30);
    EXPECT_TRUE(
        IMImageCoderHelper::shouldDecodeImage(image.get(), IMImageForceDecodePolicyAutomatic));
    EXPECT_FALSE(IMImageCoderHelper::shouldDecodeImage(image.get(), IMImageForceDecodePolicyNever));
    auto decoded = IMImageCoderHelper::decodedImageWithImage(image);
    EXPECT_TRUE(im_isDecoded(*decoded));
    EXPECT_EQ(IMImageCoderHelper::decodedImageWithImage(decoded), decoded) << "already decoded";
    auto animated = std::make_shared<IMImage>(*image);
    animated->setFrameCountProperty(3);
    EXPECT_FALSE(
        IMImageCoderHelper::shouldDecodeImage(animated.get(), IMImageForceDecodePolicyAlways));

    // Scaled down under a byte limit: 400 bytes hold 100 pixels of a 30 x 20 image.
    auto small = IMImageCoderHelper::decodedAndScaledDownImageWithImage(image, 400);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 12);
    EXPECT_EQ(small->height(), 8);
    EXPECT_TRUE(im_isDecoded(*small));
}

TEST(CoderHelperTest, FramesKeptAndRescaled) {
    std::vector<IMImageFrame> frames;
    for (int i = 0; i < 3; ++i)
        frames.emplace_back(std::make_shared<IMImage>(2, 2, Data(16, std::uint8_t(i * 50))), 0.2);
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
    EXPECT_EQ(twice->size(), (Size{2, 2}));
    std::string key = "https://host/icon@2x.png";
    EXPECT_EQ(IMImageRescaledForKey(&key, still)->scale(), 2);
}

} // namespace
