// Animations decoded as they arrive keep the bounds of a whole decode: a crafted file of many
// one-pixel frames on a large canvas (each frame shown composes the whole canvas) is refused by
// the incremental coders and by a progressive download as it is when decoded whole, before any
// canvas is made.
#include "DownloadFixtures.h"
#include "ImagingFixtures.h"
#include "PeakMemory.h"
#include "TestServer.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

struct Format {
    const char* name;
    std::shared_ptr<IMImageIOAnimatedCoder> coder;
    Data (*craft)(int side, int frames);
};

std::vector<Format> animatedFormats() {
    return {{"GIF", IMImageGIFCoder::sharedCoder(), fx::tinyFramesGIF},
            {"APNG", IMImageAPNGCoder::sharedCoder(), fx::tinyFramesAPNG},
            {"WebP", IMImageAWebPCoder::sharedCoder(), fx::tinyFramesWebP}};
}

// The option sets a download decodes with: none, the downloader's scale-down, a thumbnail.
std::vector<std::pair<const char*, IMImageCoderOptions>> decodeOptionSets() {
    return {{"plain", {}},
            {"scale-down",
             {{IMImageCoderDecodeScaleDownLimitBytes,
               double(IMImageCoderHelper::defaultScaleDownLimitBytes())}}},
            {"thumbnail", {{IMImageCoderDecodeThumbnailPixelSize, Size{64, 64}}}}};
}

// The coder's incremental decode after each of the prefixes (a quarter, a half, all of it):
// the last image, or none when any step gave none; the frame count it ended with.
struct Incremental {
    IMImagePtr image;
    bool everyStepDecoded = true;
    std::uint64_t frames = 0;
};

Incremental decodeIncrementally(IMProgressiveImageCoder& coder, const Data& data,
                                const IMImageCoderOptions& options) {
    auto progressive = coder.initIncrementalWithOptions(options);
    auto animated = std::dynamic_pointer_cast<IMAnimatedImageCoder>(progressive);
    Incremental result;
    for (std::size_t part : {data.size() / 4, data.size() / 2, data.size()}) {
        progressive->updateIncrementalData(Data(data.begin(), data.begin() + std::ptrdiff_t(part)),
                                           part == data.size());
        result.image = progressive->incrementalDecodedImageWithOptions(options);
        result.everyStepDecoded &= result.image != nullptr;
        // The animated image a progressive download makes of an animated coder asks its first
        // frame.
        if (animated)
            result.everyStepDecoded &=
                IMAnimatedImage::initWithAnimatedCoder(animated, 1) != nullptr;
    }
    if (animated) result.frames = animated->animatedImageFrameCount();
    return result;
}

} // namespace

// 2,000 one-pixel frames on a 10000 x 10000 canvas, in every animated format: each frame shown
// composes 400 MB. A whole decode refuses it; the incremental coder refuses it too, at every
// prefix and at the end, under every option set a download uses, before any canvas is made.
// The bound counts the canvas: the same frames on a small canvas decode incrementally.
TEST(ProgressiveBounds, TinyFramesOnAHugeCanvasAreRefusedIncrementallyAsWhole) {
    std::uint64_t before = fx::peakResidentBytes();
    for (const auto& format : animatedFormats()) {
        Data huge = format.craft(10000, 2000);
        Data small = format.craft(100, 200);
        ASSERT_FALSE(huge.empty()) << format.name;
        EXPECT_LT(huge.size(), 200'000u) << format.name;
        for (const auto& [optionsName, options] : decodeOptionSets()) {
            SCOPED_TRACE(std::string(format.name) + " " + optionsName);
            EXPECT_FALSE(format.coder->decodedImageWithData(&huge, options));
            Incremental refused = decodeIncrementally(*format.coder, huge, options);
            EXPECT_FALSE(refused.image);
            EXPECT_EQ(refused.frames, 0u);

            Incremental played = decodeIncrementally(*format.coder, small, options);
            EXPECT_TRUE(played.everyStepDecoded);
            ASSERT_TRUE(played.image);
            EXPECT_LE(played.image->width(), 100);
            EXPECT_EQ(played.frames, 200u);
        }
    }
    std::uint64_t after = fx::peakResidentBytes();
    EXPECT_LT(after - std::min(before, after), 256ull << 20);
}

// The catch-all coder decodes any data as it arrives and shows an animation's first frame; it
// keeps the bound of the whole decode all the same, at the same edge. 10,000 one-pixel frames
// on a 10000 x 10000 canvas (each frame shown composes 400 MB) are refused at every prefix and
// at the end, under every option set a download uses, before any canvas is made, as its own
// whole decode and the animated coder refuse them. On a 1000 x 1000 canvas (4 MB a frame, the
// bound 4 GiB) 1,000 frames decode and 1,100 do not: their first quarter still shows, the whole
// is refused. A few frames on a small canvas decode at every step.
TEST(ProgressiveBounds, TheCatchAllCoderRefusesIncrementallyWhatTheWholeDecodeRefuses) {
    struct Case {
        int side, frames;
        bool decodes;
    } cases[] = {{10000, 10000, false}, {1000, 1100, false}, {1000, 1000, true}, {100, 200, true}};
    auto coder = IMImageIOCoder::sharedCoder();
    for (const auto& format : animatedFormats()) {
        for (const auto& c : cases) {
            Data data = format.craft(c.side, c.frames);
            ASSERT_FALSE(data.empty()) << format.name;
            EXPECT_LT(data.size(), 1'000'000u) << format.name;
            for (const auto& [optionsName, options] : decodeOptionSets()) {
                SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.side) + " x " +
                             std::to_string(c.frames) + " " + optionsName);
                std::uint64_t before = fx::peakResidentBytes();
                Incremental decoded = decodeIncrementally(*coder, data, options);
                std::uint64_t after = fx::peakResidentBytes();
                EXPECT_EQ(decoded.image != nullptr, c.decodes);
                EXPECT_EQ(bool(coder->decodedImageWithData(&data, options)), c.decodes);
                // The animated coder's thumbnails decode every frame, each composed on the
                // canvas: near the edge that is the bound's worth of composing, so it is asked
                // only where it is cheap.
                if (!c.decodes || c.side <= 100 || std::string(optionsName) == "plain")
                    EXPECT_EQ(bool(format.coder->decodedImageWithData(&data, options)), c.decodes);
                if (c.decodes) {
                    EXPECT_TRUE(decoded.everyStepDecoded);
                    EXPECT_LE(decoded.image->width(), c.side);
                }
                if (c.side == 10000)
                    EXPECT_LT(after - std::min(before, after), 64ull << 20)
                        << "refused within the whole decode's memory";
            }
        }
    }
}

// Animated WebP has no coder of its own among the default coders: a download of it decodes
// through the catch-all coder, whole or as it arrives. 10,000 one-pixel frames on a
// 10000 x 10000 canvas end with the error a refused GIF gets ("Downloaded image decode failed")
// and no image, before any canvas is made, however the download decodes.
TEST(ProgressiveBounds, TinyFramesWebPDownloadedThroughTheDefaultCodersIsRefused) {
    dispatch::MainLoop::bindToCurrentThread();
    const Data webp = fx::tinyFramesWebP(10000, 10000);
    ASSERT_FALSE(webp.empty());
    qx::test::TestServer server;
    server.server().Get("/tiny.webp", [&webp](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(webp.begin(), webp.end()), "image/webp");
    });
    struct Case {
        const char* name;
        IMImageDownloaderOptions options;
    } cases[] = {
        {"whole", 0},
        {"progressive", IMImageDownloaderProgressiveLoad},
        {"progressive scale-down",
         IMImageDownloaderProgressiveLoad | IMImageDownloaderScaleDownLargeImages},
    };
    auto downloader = IMImageDownloader::create();
    std::uint64_t before = fx::peakResidentBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::make_shared<fx::Result>();
        downloader->downloadImageWithURL(URL::parse(server.url("/tiny.webp")), c.options, nullptr,
                                         nullptr, fx::recorder(result));
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return result->calls.load() > 0; }, 60s));
        EXPECT_FALSE(result->image);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->domain, IMImageErrorDomain);
        EXPECT_EQ(result->error->code, IMImageErrorBadImageData);
    }
    std::uint64_t after = fx::peakResidentBytes();
    EXPECT_LT(after - std::min(before, after), 64ull << 20);
}

// 10,000 one-pixel frames on a 1000 x 1000 screen downloaded with progressive loading from a
// loopback server: the first 100 frames are served at once and decode as a partial image (100
// canvases of 4 MB are within the bound); the rest is held until that partial image arrives.
// The whole file is past the bound (10,000 canvases), so the load ends with the error a whole
// download gives ("Downloaded image decode failed") and no image, also with scale-down and
// with the animated class asked for: the final decode on the incremental coder keeps the
// bound.
TEST(ProgressiveBounds, TinyFramesDownloadedProgressivelyAreRefusedAsWhole) {
    dispatch::MainLoop::bindToCurrentThread();
    const int kSide = 1000, kFrames = 10000;
    const Data gif = fx::tinyFramesGIF(kSide, kFrames);
    const std::size_t firstPart = gif.size() - std::size_t(kFrames - 100) * 23 - 1;
    IMLoadContext animatedClass;
    animatedClass.set(IMLoadContextAnimatedImageClass, std::string("IMAnimatedImage"));
    struct Case {
        const char* name;
        IMImageDownloaderOptions options;
        const IMLoadContext* context;
    } cases[] = {
        {"progressive", IMImageDownloaderProgressiveLoad, nullptr},
        {"scale-down", IMImageDownloaderProgressiveLoad | IMImageDownloaderScaleDownLargeImages,
         nullptr},
        {"animated class", IMImageDownloaderProgressiveLoad, &animatedClass},
    };
    qx::test::TestServer server;
    auto downloader = IMImageDownloader::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rest of the file waits until the client has shown a partial image, so a partial
        // decode surely runs on a prefix.
        auto held = std::make_shared<fx::Gate>();
        std::string path = std::string("/tiny") + std::to_string(&c - cases) + ".gif";
        server.server().Get(path, [&gif, firstPart, held](const httplib::Request&,
                                                          httplib::Response& res) {
            res.set_content_provider(
                gif.size(), "image/gif",
                [&gif, firstPart, held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset >= firstPart) held->pass();
                    std::size_t end = offset < firstPart ? firstPart : gif.size();
                    return sink.write(reinterpret_cast<const char*>(gif.data()) + offset,
                                      end - offset);
                });
        });
        bool ended = false;
        int partials = 0;
        std::optional<Error> error;
        IMImagePtr image;
        downloader->downloadImageWithURL(
            URL::parse(server.url(path)), c.options, c.context, nullptr,
            [&](IMImagePtr i, std::optional<Data>, std::optional<Error> e, bool finished) {
                if (!finished) {
                    ++partials;
                    held->release();
                    return;
                }
                image = std::move(i);
                error = std::move(e);
                ended = true;
            });
        bool done = dispatch::MainLoop::runUntil([&] { return ended; }, 60s);
        held->release();
        ASSERT_TRUE(done);
        EXPECT_GE(partials, 1);
        EXPECT_FALSE(image) << image->width() << " x " << image->height();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, IMImageErrorDomain);
        EXPECT_EQ(error->code, IMImageErrorBadImageData);
    }
}
