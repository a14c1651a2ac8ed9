// Animated images bounded in work and memory: a crafted GIF whose tiny frames sit on a huge
// canvas, frames preloaded past the whole-animation bound, and the force decode of a large
// bitmap.
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOAnimatedCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/image/ImageSource.h"

#include "ImagingFixtures.h"
#include "PeakMemory.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
using imaging_fixtures::peakResidentBytes;
using imaging_fixtures::tinyFramesGIF;

namespace {

// Frames on demand of one large size, counted as they are asked for.
class LargeFramesCoder : public IMAnimatedImageCoder {
public:
    LargeFramesCoder(int side, std::uint64_t count)
        : frame_(std::make_shared<IMImage>(side, side, Data(std::size_t(side) * side * 4, 9))),
          count_(count) {}
    bool canDecodeFromData(const Data*) override { return false; }
    IMImagePtr decodedImageWithData(const Data*, const IMImageCoderOptions&) override {
        return nullptr;
    }
    bool canEncodeToFormat(IMImageFormat) override { return false; }
    std::optional<Data> encodedDataWithImage(const IMImagePtr&, IMImageFormat,
                                             const IMImageCoderOptions&) override {
        return std::nullopt;
    }
    std::shared_ptr<IMAnimatedImageCoder>
    initWithAnimatedImageData(const Data*, const IMImageCoderOptions&) override {
        return nullptr;
    }
    const Data* animatedImageData() const override { return nullptr; }
    std::uint64_t animatedImageFrameCount() const override { return count_; }
    std::uint64_t animatedImageLoopCount() const override { return 0; }
    IMImagePtr animatedImageFrameAtIndex(std::uint64_t) override {
        ++decoded;
        // Every frame shares one bitmap: the test counts frames, it does not hold them.
        return std::make_shared<IMImage>(*frame_);
    }
    double animatedImageDurationAtIndex(std::uint64_t) override { return 0.1; }

    int decoded = 0;

private:
    IMImagePtr frame_;
    std::uint64_t count_;
};

} // namespace

// 10,000 frames of one pixel on a 10000 x 10000 screen: each frame composes 400 MB of canvas.
// A thumbnail of it (directly, or under a scale-down byte limit as the downloader asks) is
// refused before any canvas is made; as an animated image with a thumbnail size too.
TEST(AnimatedBounds, TinyFramesOnAHugeScreenAreRefusedBeforeComposing) {
    Data gif = tinyFramesGIF(10000, 10000);
    EXPECT_LT(gif.size(), 250'000u);
    auto manager = IMImageCodersManager::sharedManager();
    std::uint64_t before = peakResidentBytes();
    EXPECT_FALSE(manager->decodedImageWithData(
        &gif, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{64, 64}}}));
    EXPECT_FALSE(manager->decodedImageWithData(
        &gif, {{IMImageCoderDecodeScaleDownLimitBytes, 64.0 * 64 * 4 * 10000}}));
    EXPECT_FALSE(IMAnimatedImage::imageWithData(
        gif, 1, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{64, 64}}}));
    EXPECT_LT(peakResidentBytes() - std::min(before, peakResidentBytes()), 256ull << 20);
    // The bound counts the canvas: the same frames on a small screen still decode.
    Data small = tinyFramesGIF(100, 200);
    auto thumbnail = manager->decodedImageWithData(
        &small, {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{64, 64}}});
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->frameCountProperty(), 200u);
    EXPECT_LE(thumbnail->width(), 64);
}

// The same GIF as an animated image: each frame shown would compose 400 MB of canvas (all of
// them: hours). It is refused before any canvas is made, whether asked for as an animation, as
// a decode that keeps the frames for later, or through a download whose callers want the
// animated class (a decode error). The bound counts canvas x frames: the same frames on a small
// canvas play.
TEST(AnimatedBounds, TinyFramesOnAHugeScreenAreRefusedAsAnAnimatedImage) {
    dispatch::MainLoop::bindToCurrentThread();
    Data gif = tinyFramesGIF(10000, 10000);
    std::uint64_t before = peakResidentBytes();
    EXPECT_FALSE(IMAnimatedImage::imageWithData(gif, 1));
    EXPECT_FALSE(IMImageCodersManager::sharedManager()->decodedImageWithData(&gif, {}));
    EXPECT_FALSE(IMImageGIFCoder::sharedCoder()->initWithAnimatedImageData(&gif, {}));

    qx::test::TestServer server;
    server.server().Get("/tiny.gif", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(gif.begin(), gif.end()), "image/gif");
    });
    auto downloader = IMImageDownloader::create();
    IMLoadContext context;
    context.set(IMLoadContextAnimatedImageClass, std::string("IMAnimatedImage"));
    std::atomic<bool> ended{false};
    std::optional<Error> error;
    IMImagePtr image;
    downloader->downloadImageWithURL(
        URL::parse(server.url("/tiny.gif")), 0, &context, nullptr,
        [&](IMImagePtr i, std::optional<Data>, std::optional<Error> e, bool finished) {
            if (!finished) return;
            image = std::move(i);
            error = std::move(e);
            ended = true;
        });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return ended.load(); }, 60s));
    EXPECT_FALSE(image);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, IMImageErrorDomain);
    EXPECT_EQ(error->code, IMImageErrorBadImageData);
    EXPECT_LT(peakResidentBytes() - std::min(before, peakResidentBytes()), 256ull << 20);

    auto small = IMAnimatedImage::imageWithData(tinyFramesGIF(100, 200), 1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->animatedImageFrameCount(), 200u);
    EXPECT_TRUE(small->animatedImageFrameAtIndex(199));
}

// 150,000 one-pixel frames (23 bytes each, 3.5 MB) coloured from a global table of 256
// colours: reading them keeps that table once, not a copy of its 768 bytes for every frame
// (120 MB). Each frame still takes its colours from it.
TEST(AnimatedBounds, ManyFramesReadKeepTheGlobalColourTableOnce) {
    const int kSide = 16, kFrames = 150'000;
    Data two = tinyFramesGIF(kSide, kFrames);
    // The same file with a table of 256 colours, the first one (10, 20, 30).
    Data gif(two.begin(), two.begin() + 10);
    gif.insert(gif.end(), {0x87, 0, 0});
    for (int i = 0; i < 256; ++i)
        gif.insert(gif.end(), {std::uint8_t(10 + i), std::uint8_t(20 + i), std::uint8_t(30 + i)});
    gif.insert(gif.end(), two.begin() + 19, two.end());
    std::uint64_t before = peakResidentBytes();
    auto source = ImageSource::createWithoutCopy(gif);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), std::size_t(kFrames));
    // About 55 MiB under AddressSanitizer (its quarantine keeps what the reading frees), 200
    // MiB with a table for every frame.
    EXPECT_LT(peakResidentBytes() - std::min(before, peakResidentBytes()), 100ull << 20);
    auto last = source->createImageAtIndex(kFrames - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pixel((kFrames - 1) % kSide, 0), 0x0A141EFFu);
}

// Preloading holds every frame at once: past the whole-animation bound nothing is preloaded
// and frames keep coming from the coder one at a time.
TEST(AnimatedBounds, PreloadingAllFramesKeepsToTheDecodeBound) {
    struct Case {
        int side;
        std::uint64_t frames;
        bool preloads;
    } cases[] = {
        {64, 10, true}, {1024, 300, false}, // 4 MiB a frame, 1.2 GiB in all
    };
    for (const auto& c : cases) {
        auto coder = std::make_shared<LargeFramesCoder>(c.side, c.frames);
        auto image = IMAnimatedImage::initWithAnimatedCoder(coder, 1);
        ASSERT_TRUE(image);
        int first = coder->decoded;
        image->preloadAllFrames();
        EXPECT_EQ(image->isAllFramesLoaded(), c.preloads) << c.side;
        EXPECT_EQ(coder->decoded - first, c.preloads ? int(c.frames) : 0) << c.side;
        EXPECT_TRUE(image->animatedImageFrameAtIndex(c.frames - 1));
    }
}

// The force decode of a large bitmap keeps its one buffer: no second copy of the pixels.
TEST(AnimatedBounds, ForceDecodeSharesTheDecodedPixels) {
    const int w = 4000, h = 3000;
    Data rgba(std::size_t(w) * h * 4, 0x80);
    auto image = std::make_shared<IMImage>(w, h, std::move(rgba));
    image->setTypeIdentifier("public.png");
    auto decoded = IMImageCoderHelper::decodedImageWithImage(image, IMImageForceDecodePolicyAlways);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(im_isDecoded(*decoded));
    EXPECT_FALSE(im_isDecoded(*image));
    EXPECT_EQ(decoded->pixels().data(), image->pixels().data());
    EXPECT_EQ(decoded->pixel(w - 1, h - 1), image->pixel(w - 1, h - 1));
}
