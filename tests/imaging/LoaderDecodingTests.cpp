// How every loader turns downloaded bytes into an image: whole data and progressive prefixes,
// the context's coder, the animated class, the force-decode policy, and the download
// operation's final decode through the coder that decoded its partial images.
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/cache/IMImageCacheDefine.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageLoaderDecoding.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// What an incremental coder was fed, shared by the coder given in a context and the
// incremental coders it makes.
struct Feeding {
    // The download test takes this lock to read the fields, as the downloader may feed the coder
    // from another thread. The tests that decode on their own thread read them without it.
    std::mutex mutex;
    std::vector<std::pair<std::size_t, bool>> updates; // (bytes, finished)
    int incrementalCoders = 0;
};

// The catch-all coder, recording what its incremental decoders are fed.
class RecordingCoder final : public IMProgressiveImageCoder {
public:
    // The feeding is a shared pointer, so what a decoder made later records is visible to the test
    // that created it. With the default takesFrom of 0 the size check passes for every non-null
    // input, and the inner coder alone decides.
    RecordingCoder(std::shared_ptr<Feeding> feeding,
                   std::shared_ptr<IMProgressiveImageCoder> inner = IMImageIOCoder::sharedCoder(),
                   std::size_t takesFrom = 0)
        : feeding_(std::move(feeding)), inner_(std::move(inner)), takesFrom_(takesFrom) {}
    bool canDecodeFromData(const Data* data) override { return inner_->canDecodeFromData(data); }
    IMImagePtr decodedImageWithData(const Data* data, const IMImageCoderOptions& o) override {
        return inner_->decodedImageWithData(data, o);
    }
    bool canEncodeToFormat(IMImageFormat format) override {
        return inner_->canEncodeToFormat(format);
    }
    std::optional<Data> encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                             const IMImageCoderOptions& o) override {
        return inner_->encodedDataWithImage(image, format, o);
    }
    // Takes data only from its takesFrom-th byte on.
    bool canIncrementalDecodeFromData(const Data* data) override {
        // The null test must come first, because the size is read next. With takesFrom 9, a 4-byte
        // prefix is refused here without the inner coder being asked.
        return data && data->size() >= takesFrom_ && inner_->canIncrementalDecodeFromData(data);
    }
    std::shared_ptr<IMProgressiveImageCoder>
    initIncrementalWithOptions(const IMImageCoderOptions& o) override {
        // The new decoder shares the feeding but wraps a fresh incremental decoder of the inner
        // coder, so each one has its own decoding state. It keeps the default takesFrom of 0,
        // since the threshold is only meant to influence the search for a coder.
        std::lock_guard lock(feeding_->mutex);
        ++feeding_->incrementalCoders;
        return std::make_shared<RecordingCoder>(feeding_, inner_->initIncrementalWithOptions(o));
    }
    void updateIncrementalData(const Data& data, bool finished) override {
        {
            // The lock covers only the record and is released before the inner coder decodes. The
            // size noted is that of the data passed in this call, which for a progressive load is
            // the whole prefix so far and not just the newly arrived bytes.
            std::lock_guard lock(feeding_->mutex);
            feeding_->updates.emplace_back(data.size(), finished);
        }
        inner_->updateIncrementalData(data, finished);
    }
    IMImagePtr incrementalDecodedImageWithOptions(const IMImageCoderOptions& o) override {
        return inner_->incrementalDecodedImageWithOptions(o);
    }

private:
    std::shared_ptr<Feeding> feeding_;
    std::shared_ptr<IMProgressiveImageCoder> inner_;
    std::size_t takesFrom_;
};

// Decodes any bytes as one fixed picture: data only the context's coder knows.
class FixedPictureCoder final : public IMImageCoder {
public:
    bool canDecodeFromData(const Data*) override { return true; }
    IMImagePtr decodedImageWithData(const Data*, const IMImageCoderOptions&) override {
        // The input is ignored and a real 4 by 4 PNG is decoded instead, so a result of width 4
        // shows that this coder produced it.
        Data png = fx::pngFile(4, 4, fx::pattern(4, 4, 9));
        return im_imageWithData(&png);
    }
    bool canEncodeToFormat(IMImageFormat) override { return false; }
    std::optional<Data> encodedDataWithImage(const IMImagePtr&, IMImageFormat,
                                             const IMImageCoderOptions&) override {
        return std::nullopt;
    }
};

// The shared coders manager's list replaced for one scope.
struct SharedCodersReplaced {
    // The old list is copied in the initializer, before the body replaces it. The manager is
    // shared by the whole process, so the destructor has to put the list back; it also runs when a
    // failed ASSERT leaves the test early.
    explicit SharedCodersReplaced(std::vector<IMImageCoderPtr> coders)
        : saved(IMImageCodersManager::sharedManager()->coders()) {
        IMImageCodersManager::sharedManager()->setCoders(std::move(coders));
    }
    ~SharedCodersReplaced() { IMImageCodersManager::sharedManager()->setCoders(saved); }
    std::vector<IMImageCoderPtr> saved;
};

// The recording coder is reachable only through the returned context, while the caller keeps the
// feeding and can inspect it after the decode.
IMLoadContext withCoder(const std::shared_ptr<Feeding>& feeding) {
    IMLoadContext context;
    IMContextSetObject<IMImageCoder>(context, IMLoadContextImageCoder,
                                     std::make_shared<RecordingCoder>(feeding));
    return context;
}

IMLoadContext withPolicy(IMImageForceDecodePolicy policy) {
    IMLoadContext context;
    // The policy is stored as an integer, not as a value of the enum type.
    context.set(IMLoadContextImageForceDecodePolicy, static_cast<long long>(policy));
    return context;
}

Data prefix(const Data& bytes, std::size_t length) {
    // The length must not exceed bytes.size(), or the end iterator would lie outside the data. An
    // equal length gives a full copy.
    return Data(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
}

// Plays the part of a download operation: progressive decoding keeps its coder here between calls,
// so the tests can feed prefixes without any network.
struct Holder : IMProgressiveCoderHolder {};

} // namespace

// Calls the whole-data decode directly, so that the URL, the option bits or the context can be
// varied one at a time while the other inputs stay the same.
TEST(LoaderDecoding, WholeDataTakesScaleAnimatedClassAndPolicyFromUrlOptionsAndContext) {
    Data png = fx::pngFile(20, 10, fx::pattern(20, 10, 1));
    // The scale comes from the URL's name when nothing else gives one.
    auto plain = IMDecodeLoadedImageData(png, URL::parse("https://h.example/a.png"), 0, nullptr);
    auto doubled =
        IMDecodeLoadedImageData(png, URL::parse("https://h.example/a@2x.png"), 0, nullptr);
    ASSERT_TRUE(plain && doubled);
    EXPECT_EQ(plain->scale(), 1);
    EXPECT_EQ(doubled->scale(), 2);

    // An animated class that cannot take the data (only the context's coder can): none under
    // MatchAnimatedClass, else the coder's image.
    Data opaque{'Q', 'X', 'T', '1'};
    IMLoadContext animated;
    animated.set(IMLoadContextAnimatedImageClass, "IMAnimatedImage");
    IMContextSetObject<IMImageCoder>(animated, IMLoadContextImageCoder,
                                     std::make_shared<FixedPictureCoder>());
    // Both calls pass the same four bytes and the same context, and differ only in
    // MatchAnimatedClass. That option alone turns the fallback to the coder into no image.
    EXPECT_FALSE(
        IMDecodeLoadedImageData(opaque, std::nullopt, IMLoadOptionMatchAnimatedClass, &animated));
    auto fallback = IMDecodeLoadedImageData(opaque, std::nullopt, 0, &animated);
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(std::dynamic_pointer_cast<IMAnimatedImage>(fallback));
    EXPECT_EQ(fallback->width(), 4);

    // Preloading every frame of an animation when asked.
    Data gif = fx::gifFile(8, 8, {{Data(64, 1), 10}, {Data(64, 2), 10}, {Data(64, 3), 10}});
    // The context still carries the fixed-picture coder, which accepts any data. The cast succeeds
    // only if the animated class was tried first; an image from that coder would give null and
    // fail the ASSERT below.
    auto lazy = std::dynamic_pointer_cast<IMAnimatedImage>(
        IMDecodeLoadedImageData(gif, std::nullopt, 0, &animated));
    auto preloaded = std::dynamic_pointer_cast<IMAnimatedImage>(
        IMDecodeLoadedImageData(gif, std::nullopt, IMLoadOptionPreloadAllFrames, &animated));
    ASSERT_TRUE(lazy && preloaded);
    EXPECT_FALSE(lazy->isAllFramesLoaded());
    EXPECT_TRUE(preloaded->isAllFramesLoaded());

    // The context's policy decides, except that NoForceDecode means never.
    auto always = withPolicy(IMImageForceDecodePolicyAlways);
    auto decoded = IMDecodeLoadedImageData(png, std::nullopt, 0, &always);
    // The context still says Always here, so an undecoded result can only come from the option
    // overriding it.
    auto avoided = IMDecodeLoadedImageData(png, std::nullopt, IMLoadOptionNoForceDecode, &always);
    ASSERT_TRUE(decoded && avoided);
    EXPECT_TRUE(im_isDecoded(*decoded));
    EXPECT_FALSE(im_isDecoded(*avoided));
}

TEST(LoaderDecoding, ProgressiveDecodingWaitsForACoderThenFeedsItEveryPrefix) {
    Data png = fx::pngFile(64, 48, fx::pattern(64, 48, 4), true);
    Holder operation;
    // The only coder takes data from its 9th byte: the first prefix finds none, and the next
    // one is searched again.
    auto feedingFirst = std::make_shared<Feeding>();
    {
        // With this as the only registered coder, no other one can pick up the short prefix. The
        // list comes back at the end of the block.
        SharedCodersReplaced only(
            {std::make_shared<RecordingCoder>(feedingFirst, IMImageIOCoder::sharedCoder(), 9)});
        // 4 bytes are below the threshold of 9, so no decoder is made and none may be left on the
        // operation. Otherwise the next call would have no reason to search again.
        EXPECT_FALSE(IMDecodeLoadedImageDataProgressively(prefix(png, 4), std::nullopt, false,
                                                          operation, 0, nullptr));
        EXPECT_FALSE(IMGetOperationProgressiveCoder(operation));
        EXPECT_TRUE(IMDecodeLoadedImageDataProgressively(prefix(png, png.size() / 2), std::nullopt,
                                                         false, operation, 0, nullptr));
        // One decoder and one update: the refused prefix left no trace, and the accepted one was
        // fed once with finished unset.
        EXPECT_EQ(feedingFirst->incrementalCoders, 1);
        ASSERT_EQ(feedingFirst->updates.size(), 1u);
        EXPECT_EQ(feedingFirst->updates[0], std::make_pair(png.size() / 2, false));
    }
    // The operation still holds the recording decoder made in the block above. Without this reset
    // the next call would go on feeding it instead of searching the restored list.
    IMSetOperationProgressiveCoder(operation, nullptr);
    auto partial = IMDecodeLoadedImageDataProgressively(prefix(png, png.size() / 2), std::nullopt,
                                                        false, operation, 0, nullptr);
    auto coder = IMGetOperationProgressiveCoder(operation);
    ASSERT_TRUE(coder);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(im_isIncremental(*partial));
    // Full data with finished set turns the same decoder's output into an ordinary image, whose
    // pixels must equal those of a decode in one go.
    auto final =
        IMDecodeLoadedImageDataProgressively(png, std::nullopt, true, operation, 0, nullptr);
    ASSERT_TRUE(final);
    EXPECT_FALSE(im_isIncremental(*final));
    EXPECT_EQ(IMGetOperationProgressiveCoder(operation), coder); // the same coder throughout
    EXPECT_EQ(final->rgbaPixels(), im_imageWithData(&png)->rgbaPixels());
    // A coder set on the operation is the one fed; clearing it starts the search again.
    auto feeding = std::make_shared<Feeding>();
    // The outer coder is a temporary that ends with this statement. The decoder it made holds its
    // own shares of the feeding and of the inner decoder, so it doesn't depend on it.
    IMSetOperationProgressiveCoder(
        operation, RecordingCoder(feeding).initIncrementalWithOptions(IMImageCoderOptions()));
    EXPECT_TRUE(
        IMDecodeLoadedImageDataProgressively(png, std::nullopt, true, operation, 0, nullptr));
    EXPECT_EQ(feeding->updates.size(), 1u);
    IMSetOperationProgressiveCoder(operation, nullptr);
    EXPECT_FALSE(IMGetOperationProgressiveCoder(operation));
}

// Puts a coder and a policy into one context and checks that both reach a partial image, not just
// a finished one.
TEST(LoaderDecoding, PartialImagesUseTheContextsCoderAndPolicy) {
    Data png = fx::pngFile(64, 48, fx::pattern(64, 48, 6), true);
    auto feeding = std::make_shared<Feeding>();
    IMLoadContext context = withCoder(feeding);
    context.set(IMLoadContextImageForceDecodePolicy,
                static_cast<long long>(IMImageForceDecodePolicyAlways));
    Holder operation;
    auto partial = IMDecodeLoadedImageDataProgressively(prefix(png, png.size() / 2), std::nullopt,
                                                        false, operation, 0, &context);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(im_isDecoded(*partial));
    EXPECT_EQ(feeding->incrementalCoders, 1);
    ASSERT_EQ(feeding->updates.size(), 1u);
    EXPECT_EQ(feeding->updates[0], std::make_pair(png.size() / 2, false));
    // A second holder starts without a coder. Reusing the first one would feed the decoder that
    // the previous call left there, and the two cases would no longer be independent.
    Holder avoiding;
    auto undecoded =
        IMDecodeLoadedImageDataProgressively(prefix(png, png.size() / 2), std::nullopt, false,
                                             avoiding, IMLoadOptionNoForceDecode, &context);
    ASSERT_TRUE(undecoded);
    EXPECT_FALSE(im_isDecoded(*undecoded));
}

// A progressive download ends with the coder that decoded its partial images decoding the
// whole (fed the full data with finished set); a plain download keeps the scale its URL names.
TEST(LoaderDecoding, DownloadsDecodeTheirFinalImageAsTheirPartialsWere) {
    // Makes this the main thread, so the runUntil calls below can run main queue work here.
    dispatch::MainLoop::bindToCurrentThread();
    Data png = fx::pngFile(256, 192, fx::pattern(256, 192, 7), true);
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    // The flag is set under the mutex so that a server thread between testing it and going to
    // sleep can't miss the wake-up. Calling this more than once does no harm.
    auto release = [&] {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    };
    // Declared after what its handlers use, so it stops (and its threads end) before those go.
    qx::test::TestServer server;
    server.server().Get("/p.png", [&](const httplib::Request&, httplib::Response& res) {
        // The provider is called again for as long as bytes are owed. For a body of 1000 bytes,
        // the call at offset 0 writes bytes 0 to 499; the call at offset 500 waits at the gate and
        // then writes the rest. The client thus has half a picture for as long as the gate is
        // shut.
        res.set_content_provider(
            png.size(), "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t half = png.size() / 2;
                if (offset >= half) {
                    std::unique_lock lock(gateMutex);
                    // The wait gives up after 10 seconds and sends the rest anyway. If no partial
                    // image arrives, the download still ends within the 30 seconds allowed below,
                    // and the test fails on sawPartial instead of hanging.
                    gate.wait_for(lock, 10s, [&] { return released; });
                }
                std::size_t end = offset < half ? half : png.size();
                return sink.write(reinterpret_cast<const char*>(png.data()) + offset, end - offset);
            });
    });
    server.server().Get("/h@2x.png", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gateMutex);
        // Holds back the entire response, so the transfer is still running when a second caller
        // joins it.
        gate.wait_for(lock, 10s, [&] { return released; });
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    auto downloader = IMImageDownloader::create();
    auto feeding = std::make_shared<Feeding>();
    IMLoadContext context = withCoder(feeding);
    IMImagePtr final;
    bool done = false, sawPartial = false;
    downloader->downloadImageWithURL(
        URL::parse(server.url("/p.png")), IMImageDownloaderProgressiveLoad, &context, nullptr,
        [&](IMImagePtr image, std::optional<Data>, std::optional<Error>, bool finished) {
            // The first partial image opens the gate, which proves it was decoded from an
            // incomplete body.
            if (!finished) {
                sawPartial = true;
                release();
                return;
            }
            final = image;
            done = true;
        });
    bool ended = dispatch::MainLoop::runUntil([&] { return done; }, 30s);
    // Opens the gate even if no partial came, so that no server thread is left waiting when an
    // ASSERT below ends the test.
    release();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(sawPartial);
    ASSERT_TRUE(final);
    EXPECT_FALSE(im_isIncremental(*final));
    EXPECT_EQ(final->rgbaPixels(), im_imageWithData(&png)->rgbaPixels());
    {
        std::lock_guard lock(feeding->mutex);
        EXPECT_EQ(feeding->incrementalCoders, 1);
        ASSERT_FALSE(feeding->updates.empty());
        // Only the last update is checked, because how many prefixes come before it depends on how
        // the bytes arrive.
        EXPECT_EQ(feeding->updates.back(), std::make_pair(png.size(), true));
    }

    // A caller joining the transfer without decode options of its own still gets the scale
    // the URL names.
    {
        // The first download left the gate open. It must be shut before the next request, or that
        // transfer could finish before the second caller joins.
        std::lock_guard lock(gateMutex);
        released = false;
    }
    // This caller passes no completion; it only starts the transfer and yields the operation that
    // the handlers below are added to.
    auto token = downloader->downloadImageWithURL(URL::parse(server.url("/h@2x.png")), 0, nullptr,
                                                  nullptr, nullptr);
    ASSERT_TRUE(token && token->downloadOperation());
    IMImagePtr scaled;
    bool scaledDone = false;
    token->downloadOperation()->addHandlers(
        nullptr,
        [&](IMImagePtr image, std::optional<Data>, std::optional<Error>, bool finished) {
            if (!finished) return;
            scaled = image;
            scaledDone = true;
        },
        std::nullopt);
    release();
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return scaledDone; }, 30s));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->scale(), 2);

    // An animation downloaded with PreloadAllFrames arrives with every frame decoded.
    Data gif = fx::gifFile(8, 8, {{Data(64, 1), 10}, {Data(64, 2), 10}, {Data(64, 3), 10}});
    // The GIF is captured by value because it is declared after the server and so destroyed before
    // it. A reference could dangle while the server's threads are still running.
    server.server().Get("/a.gif", [gif](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(gif.begin(), gif.end()), "image/gif");
    });
    IMLoadContext animated;
    animated.set(IMLoadContextAnimatedImageClass, "IMAnimatedImage");
    std::shared_ptr<IMAnimatedImage> animation;
    bool animationDone = false;
    downloader->downloadImageWithURL(
        URL::parse(server.url("/a.gif")), IMImageDownloaderPreloadAllFrames, &animated, nullptr,
        [&](IMImagePtr image, std::optional<Data>, std::optional<Error>, bool finished) {
            if (!finished) return;
            // The cast gives null for an image that isn't animated, and the ASSERT after the wait
            // catches that.
            animation = std::dynamic_pointer_cast<IMAnimatedImage>(image);
            animationDone = true;
        });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return animationDone; }, 30s));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->animatedImageFrameCount(), 3u);
    EXPECT_TRUE(animation->isAllFramesLoaded());
}
