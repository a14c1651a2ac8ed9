/*
 * Feeds image files to incremental coders in ever longer prefixes and checks what can be seen
 * before the last byte arrives. For still formats, `feed` records one `Step` per prefix and
 * `expectGrowing` checks that sequence against a decode of the whole file. The animated GIF and
 * WebP tests drive their coders directly, because they follow the frame count as well as the
 * image. Each prefix starts at byte 0 again, so a coder is handed everything received so far, not
 * just the new bytes.
 */
#include "ImagingFixtures.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"

#include <gtest/gtest.h>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// `length` is the prefix size in bytes, kept for failure messages; `image` is null while the coder
// can't yet show anything.
struct Step {
    std::size_t length;
    IMImagePtr image;
};

// Feeds growing prefixes to a fresh incremental coder and collects each partial image.
std::vector<Step> feed(IMProgressiveImageCoder& prototype, const Data& file, std::size_t parts) {
    auto coder = prototype.initIncrementalWithOptions({});
    std::vector<Step> steps;
    for (std::size_t i = 1; i <= parts; ++i) {
        // Multiplying before dividing makes the last prefix exactly the whole file: 100 bytes in
        // 12 parts gives 8, 16, 25 and finally 100.
        std::size_t n = file.size() * i / parts;
        Data prefix(file.begin(), file.begin() + std::ptrdiff_t(n));
        coder->updateIncrementalData(prefix, i == parts);
        steps.push_back({n, coder->incrementalDecodedImageWithOptions({})});
    }
    return steps;
}

// Null images are accepted only before the first non-null one. From then on the size must be the
// final one, even while pixels are still arriving, and the last step must equal `whole` pixel for
// pixel.
void expectGrowing(const std::vector<Step>& steps, int w, int h, const IMImagePtr& whole) {
    bool sized = false;
    for (const auto& step : steps) {
        if (!step.image) {
            EXPECT_FALSE(sized) << "nil after the size was known, at " << step.length << " of "
                                << steps.back().length;
            continue;
        }
        sized = true;
        EXPECT_EQ(step.image->width(), w);
        EXPECT_EQ(step.image->height(), h);
    }
    ASSERT_TRUE(sized);
    ASSERT_TRUE(steps.back().image);
    EXPECT_EQ(steps.back().image->rgbaPixels(), whole->rgbaPixels());
}

TEST(ProgressiveTest, ProgressiveJPEGInterlacedPNGAndWebP) {
    Data rgba = pattern(64, 48, 3);
    Data jpeg = jpegFile(64, 48, rgba, 90, true);
    auto steps = feed(*IMImageIOCoder::sharedCoder(), jpeg, 12);
    EXPECT_FALSE(steps.front().image) << "the first bytes hold no size";
    expectGrowing(steps, 64, 48, IMImageIOCoder::sharedCoder()->decodedImageWithData(&jpeg, {}));
    int w = 0, h = 0;
    Data direct = libjpegDecode(jpeg, w, h);
    // Alpha is forced to opaque so that the comparison rests on the colour bytes alone.
    for (std::size_t i = 3; i < direct.size(); i += 4)
        direct[i] = 255;
    EXPECT_EQ(steps.back().image->rgbaPixels(), direct) << "the last scan, as libjpeg decodes it";

    Data png = pngFile(64, 48, pattern(64, 48, 4, true), true);
    auto pngSteps = feed(*IMImageAPNGCoder::sharedCoder(), png, 10);
    expectGrowing(pngSteps, 64, 48,
                  IMImageAPNGCoder::sharedCoder()->decodedImageWithData(&png, {}));

    Data webp = webpLossy(64, 48, rgba);
    auto webpSteps = feed(*IMImageIOCoder::sharedCoder(), webp, 8);
    expectGrowing(webpSteps, 64, 48,
                  IMImageIOCoder::sharedCoder()->decodedImageWithData(&webp, {}));
}

TEST(ProgressiveTest, AnimatedGIFFrameCountGrows) {
    std::vector<GIFFrame> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({Data(16 * 16, std::uint8_t(i % 4)), 10});
    Data gif = gifFile(16, 16, frames, 0);
    auto coder = std::dynamic_pointer_cast<IMImageGIFCoder>(
        IMImageGIFCoder::sharedCoder()->initIncrementalWithOptions({}));
    ASSERT_TRUE(coder);
    std::uint64_t last = 0;
    bool grew = false;
    for (std::size_t n = 20; n <= gif.size(); n += 40) {
        coder->updateIncrementalData(Data(gif.begin(), gif.begin() + std::ptrdiff_t(n)), false);
        std::uint64_t count = coder->animatedImageFrameCount();
        EXPECT_GE(count, last);
        // The step from zero to the first frame doesn't count as growth; the count must rise from
        // a non-zero value at least once.
        grew |= count > last && last > 0;
        last = count;
        if (count > 0) EXPECT_TRUE(coder->incrementalDecodedImageWithOptions({}));
    }
    // Steps of 40 bytes from 20 can stop short of the end, so the full file is delivered
    // separately with the final flag.
    coder->updateIncrementalData(gif, true);
    EXPECT_EQ(coder->animatedImageFrameCount(), 6u);
    EXPECT_TRUE(grew);
    auto whole = IMImageGIFCoder::sharedCoder()->decodedImageWithData(
        &gif, {{IMImageCoderDecodeFirstFrameOnly, true}});
    EXPECT_EQ(coder->incrementalDecodedImageWithOptions({})->rgbaPixels(), whole->rgbaPixels());
}

TEST(ProgressiveTest, AnimatedWebPShowsItsCompleteFramesWhileArriving) {
    Data webp = webpAnimated(6, 4, {pattern(6, 4, 1), pattern(6, 4, 2), pattern(6, 4, 3)}, 80, 0);
    auto coder = std::dynamic_pointer_cast<IMImageAWebPCoder>(
        IMImageAWebPCoder::sharedCoder()->initIncrementalWithOptions({}));
    ASSERT_TRUE(coder);
    std::uint64_t last = 0;
    // The bound is strict, so the loop never delivers the whole file, and the two frames required
    // after it were available early.
    for (std::size_t n = 16; n < webp.size(); n += 8) {
        coder->updateIncrementalData(Data(webp.begin(), webp.begin() + std::ptrdiff_t(n)), false);
        std::uint64_t count = coder->animatedImageFrameCount();
        EXPECT_GE(count, last);
        last = count;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto frame = coder->animatedImageFrameAtIndex(i);
            ASSERT_TRUE(frame) << i << " of " << count << " at " << n;
            // Frame i was built from seed i + 1, so a frame that is counted but only partly
            // decoded, or out of order, fails here.
            EXPECT_EQ(frame->rgbaPixels(), pattern(6, 4, int(i) + 1));
        }
    }
    EXPECT_GE(last, 2u);
    coder->updateIncrementalData(webp, true);
    EXPECT_EQ(coder->animatedImageFrameCount(), 3u);
}

} // namespace
