/*
 * Builds small GIF, APNG, WebP and PNG files in memory and checks what an animated representation
 * reports about them: format, loop count, frame count and frame durations. Representations are
 * reached by three routes: made straight from data, attached by the GIF coder's whole-data decode,
 * or attached to an image assembled from frames. The first two hold the encoded bytes, while the
 * third holds the frames and no data. The tests also pin down which inputs and decode options
 * leave the animation data out.
 */
#include "ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImageRep.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageMetadata.h"

#include <gtest/gtest.h>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// A 3 x 2 GIF with one frame per delay (hundredths of a second).
Data gif(std::vector<int> delays, int loops) {
    std::vector<GIFFrame> frames;
    // Each frame fills its 3 x 2 = 6 pixels with one palette index, i % 4, so neighbouring frames
    // differ in colour and the fifth repeats the first.
    for (std::size_t i = 0; i < delays.size(); ++i)
        frames.push_back({Data(6, std::uint8_t(i % 4)), delays[i]});
    return gifFile(3, 2, frames, loops);
}

// Gives null when the image has no representation or one of another type. The pointer is not
// owning, so the image has to stay alive while it is used.
const IMAnimatedImageRep* repOf(const IMImagePtr& image) {
    return dynamic_cast<const IMAnimatedImageRep*>(image->representation().get());
}

TEST(AnimatedImageRep, AnimatedDataSetsFormatLoopCountAndFrameDurations) {
    struct Case {
        Data data;
        IMImageFormat format;
        std::size_t frames;
        std::uint64_t loops;
        double firstDuration;
    };
    // The expected first durations come from three different units: a GIF delay of 0 is raised to
    // 0.1 s, the APNG fraction 3/100 is 0.03 s, and 70 ms in WebP is 0.07 s.
    const Case cases[] = {
        {gif({0, 1, 5}, 3), IMImageFormatGIF, 3, 3, 0.1},
        {apngFile(2, 2, {{pattern(2, 2, 1), 3, 100}, {pattern(2, 2, 2), 20, 100}}),
         IMImageFormatPNG, 2, 0, 0.03},
        {webpAnimated(2, 2, {pattern(2, 2, 1), pattern(2, 2, 2)}, 70, 4), IMImageFormatWebP, 2, 4,
         0.07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto rep = IMAnimatedImageRep::imageRepWithData(c.data);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->className(), "IMAnimatedImageRep");
        EXPECT_EQ(rep->animatedImageFormat(), c.format);
        EXPECT_EQ(rep->frameCount(), c.frames);
        EXPECT_EQ(rep->loopCount(), c.loops);
        ASSERT_TRUE(rep->animatedImageData());
        EXPECT_EQ(*rep->animatedImageData(), c.data);
        EXPECT_EQ(rep->currentFrame(), 0u);
        EXPECT_DOUBLE_EQ(rep->currentFrameDuration(), c.firstDuration);
        ASSERT_TRUE(rep->bitmap());
        EXPECT_TRUE(rep->frameImageAtIndex(c.frames - 1));
        // Indexes run from 0 to count - 1, and the count itself already gives no image.
        EXPECT_FALSE(rep->frameImageAtIndex(c.frames));
    }
}

TEST(AnimatedImageRep, CurrentFrameKeepsTheCodersDuration) {
    auto rep = IMAnimatedImageRep::imageRepWithData(gif({0, 1, 5, 20}, 0));
    ASSERT_TRUE(rep);
    rep->setCurrentFrame(2);
    // The third delay is 5 hundredths, so the duration is 0.05 s and is not raised.
    EXPECT_EQ(rep->currentFrame(), 2u);
    EXPECT_DOUBLE_EQ(rep->currentFrameDuration(), 0.05);
    rep->setCurrentFrame(1);
    EXPECT_DOUBLE_EQ(rep->currentFrameDuration(), 0.1) << "0.01 s plays for 0.1 s";
    // There are four frames, so index 9 has no duration to read and the 0.1 s taken from frame 1
    // remains.
    rep->setCurrentFrame(9);
    EXPECT_DOUBLE_EQ(rep->currentFrameDuration(), 0.1) << "no duration: the last one stays";
}

TEST(AnimatedImageRep, ASingleImageRecordsNoAnimation) {
    // The GIF asks for two loops but has a single frame, so its loop count is dropped along with
    // the format and the data. The bitmap is still there.
    for (const Data& data : {gif({10}, 2), pngFile(2, 2, pattern(2, 2, 3))}) {
        auto rep = IMAnimatedImageRep::imageRepWithData(data);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->animatedImageFormat(), 0);
        EXPECT_EQ(rep->loopCount(), 0u);
        EXPECT_EQ(rep->frameCount(), 0u);
        EXPECT_FALSE(rep->animatedImageData());
        EXPECT_TRUE(rep->bitmap());
    }
    // Unreadable and empty data give no representation at all, unlike the still images above.
    EXPECT_FALSE(IMAnimatedImageRep::imageRepWithData(qx::dataFromString("not an image")));
    EXPECT_FALSE(IMAnimatedImageRep::imageRepWithData({}));
}

TEST(AnimatedImageRep, WholeDataDecodeHoldsTheRepresentation) {
    Data data = gif({0, 1, 5}, 3);
    auto image = IMImageGIFCoder::sharedCoder()->decodedImageWithData(
        &data, {{IMImageCoderDecodeScaleFactor, 2.0}});
    ASSERT_TRUE(image);
    const IMAnimatedImageRep* rep = repOf(image);
    ASSERT_TRUE(rep);
    // The size is in points: 3 x 2 pixels at scale 2 give 1.5 x 1.
    EXPECT_EQ(image->size(), (qx::Size{1.5, 1}));
    EXPECT_TRUE(im_isAnimated(*image));
    EXPECT_EQ(im_imageFrameCount(*image), 3u);
    EXPECT_EQ(im_imageLoopCount(*image), 3u);
    EXPECT_EQ(im_imageFormat(*image), IMImageFormatGIF);
    EXPECT_EQ(im_imageData(image), data) << "the data itself, not re-encoded";

    auto frames = IMImageCoderHelper::framesFromAnimatedImage(image);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 3u);
    // The delays 0 and 1 both become 0.1 s, and 5 hundredths stays 0.05 s.
    const double durations[] = {0.1, 0.1, 0.05};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ((*frames)[i].duration, durations[i]);
        EXPECT_EQ((*frames)[i].image->scale(), 2);
        // A pixel is packed as RGBA with red in the top byte, so shifting right by 8 drops the
        // alpha and leaves the three bytes that the palette entry is packed into. Frame i was
        // drawn with palette index i.
        EXPECT_EQ((*frames)[i].image->pixel(0, 0) >> 8, (std::uint32_t(kGIFPalette[i][0]) << 16) |
                                                            (kGIFPalette[i][1] << 8) |
                                                            kGIFPalette[i][2]);
    }

    // The same through the one-call form.
    auto viaGIF = im_imageWithGIFData(&data);
    ASSERT_TRUE(viaGIF);
    EXPECT_TRUE(repOf(viaGIF));
    EXPECT_EQ(im_imageData(viaGIF), data);
    EXPECT_FALSE(im_imageWithGIFData(nullptr));
}

TEST(AnimatedImageRep, OtherDecodePathsMakeNoDataRepresentation) {
    Data data = gif({10, 10, 10}, 0);
    // Three ways to ask for less than the full animation: one frame, a thumbnail, and a byte
    // limit.
    const IMImageCoderOptions optionSets[] = {
        {{IMImageCoderDecodeFirstFrameOnly, true}},
        {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{2, 2}}},
        {{IMImageCoderDecodeScaleDownLimitBytes, 1000.0}},
    };
    for (const auto& options : optionSets) {
        auto image = IMImageGIFCoder::sharedCoder()->decodedImageWithData(&data, options);
        ASSERT_TRUE(image);
        const IMAnimatedImageRep* rep = repOf(image);
        // Either outcome is accepted, no such representation or one without data. What matters is
        // that the original bytes are not attached to a reduced image.
        EXPECT_TRUE(!rep || !rep->animatedImageData());
    }
}

TEST(AnimatedImageRep, ImagesFromFramesHoldTheirFrames) {
    std::vector<IMImageFrame> frames;
    for (int i = 0; i < 2; ++i)
        frames.emplace_back(std::make_shared<IMImage>(2, 2, pattern(2, 2, i)), 0.25);
    auto image = IMImageCoderHelper::animatedImageWithFrames(frames);
    ASSERT_TRUE(image);
    const IMAnimatedImageRep* rep = repOf(image);
    ASSERT_TRUE(rep);
    ASSERT_TRUE(rep->frames());
    // Compares pointers: the representation refers to the same image objects and does not hold
    // redrawn ones.
    EXPECT_EQ(rep->frames()->at(1).image, frames[1].image);
    EXPECT_FALSE(rep->animatedImageData());
    EXPECT_EQ(rep->frameImageAtIndex(1), frames[1].image);
    // Without encoded data the image is encoded from its frames.
    setIm_imageFormat(*image, IMImageFormatGIF);
    auto data = im_imageData(image);
    ASSERT_TRUE(data);
    EXPECT_EQ(im_imageFormatForImageData(&*data), IMImageFormatGIF);
}

} // namespace
