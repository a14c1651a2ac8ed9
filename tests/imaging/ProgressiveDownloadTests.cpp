/*
 * Checks progressive downloads from both ends: partial images must arrive while bytes are still
 * missing, and the final image must match a decode of the whole file. The server side paces the
 * transfer by what the client reports. HeldFile keeps back the second half until a partial image
 * has been seen, and Trickle sends each piece after the earlier ones are acknowledged. The
 * completion block therefore drives the server, through state guarded by a mutex because the two
 * run on different threads. Timeouts on the waits let a download end even when the expected
 * partial image never comes.
 */
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageDownloaderConfig.h"
#include "platform/dispatch/MainLoop.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// Serves one file with its length, the first half at once and the rest once released, so a
// partial image can be decoded in between.
struct HeldFile {
    // Set before serve() and unchanged afterwards, so the server's thread reads it without the
    // lock.
    Data bytes;
    std::mutex mutex;
    std::condition_variable gate;
    bool released = false;
    // Called again for each further partial image; calls after the first change nothing.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        gate.notify_all();
    }
};

void serve(qx::test::TestServer& server, const std::string& path, std::shared_ptr<HeldFile> file,
           const char* type) {
    server.server().Get(path, [file, type](const httplib::Request&, httplib::Response& res) {
        // The server calls the provider again with the next offset until the full length is
        // written, so one that stops at the half gets another call. For 1000 bytes the first call
        // writes 0 to 500; the next starts at 500, waits, and writes up to 1000.
        res.set_content_provider(
            file->bytes.size(), type,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t half = file->bytes.size() / 2;
                if (offset >= half) {
                    std::unique_lock lock(file->mutex);
                    // The 10 s cap is shorter than the 20 s the tests allow, so without a partial
                    // image the file still completes and the test fails on its own check instead
                    // of a timeout.
                    file->gate.wait_for(lock, 10s, [&] { return file->released; });
                }
                std::size_t end = offset < half ? half : offset + length;
                return sink.write(reinterpret_cast<const char*>(file->bytes.data()) + offset,
                                  std::min(end, file->bytes.size()) - offset);
            });
    });
}

} // namespace

// A progressive JPEG and an interlaced PNG both carry a coarse version of the whole picture early
// in the file, so the first half is enough for a partial image.
TEST(ProgressiveDownload, PartialImagesBeforeTheFinalOneWhichEqualsAWholeDecode) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::TestServer server;
    struct Case {
        const char* path;
        const char* type;
        Data bytes;
    } cases[] = {
        {"/p.jpg", "image/jpeg", fx::jpegFile(256, 192, fx::pattern(256, 192, 3), 90, true)},
        {"/i.png", "image/png", fx::pngFile(256, 192, fx::pattern(256, 192, 5), true)},
    };
    auto downloader = IMImageDownloader::create();
    for (auto& c : cases) {
        auto file = std::make_shared<HeldFile>();
        file->bytes = c.bytes;
        serve(server, c.path, file, c.type);
        std::vector<IMImagePtr> partials;
        IMImagePtr final;
        bool done = false;
        downloader->downloadImageWithURL(
            URL::parse(server.url(c.path)), IMImageDownloaderProgressiveLoad, nullptr, nullptr,
            [&](IMImagePtr image, std::optional<Data>, std::optional<Error> error, bool finished) {
                if (!finished) {
                    partials.push_back(image);
                    file->release();
                    return;
                }
                EXPECT_FALSE(error) << c.path;
                final = image;
                done = true;
            });
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }, 20s)) << c.path;
        ASSERT_FALSE(partials.empty()) << c.path;
        EXPECT_TRUE(im_isIncremental(*partials.front()));
        ASSERT_TRUE(final);
        EXPECT_FALSE(im_isIncremental(*final));
        auto whole = im_imageWithData(&c.bytes);
        ASSERT_TRUE(whole);
        EXPECT_EQ(final->rgbaPixels(), whole->rgbaPixels()) << c.path;
    }
}

TEST(ProgressiveDownload, PartialImagesAreNeverCached) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::TempHome home;
    std::string folder = home.file("caches");
    qx::test::TestServer server;
    auto file = std::make_shared<HeldFile>();
    file->bytes = fx::jpegFile(256, 192, fx::pattern(256, 192, 9), 90, true);
    serve(server, "/p.jpg", file, "image/jpeg");
    auto cache = IMImageCache::initWithNamespace("progressive", &folder);
    auto manager = IMImageManager::create(cache, IMImageDownloader::create());
    auto url = URL::parse(server.url("/p.jpg"));
    std::string key = manager->cacheKeyForURL(url);
    int partials = 0;
    bool cachedWhilePartial = false, done = false;
    // Waiting for the store puts the finished call after the image has been written, so the disk
    // can be checked below without polling.
    manager->loadImageWithURL(
        url, IMLoadOptionProgressive | IMLoadOptionWaitForStore, nullptr, nullptr,
        [&](IMImagePtr image, std::optional<Data>, std::optional<Error>, IMCacheType, bool finished,
            const std::optional<URL>&) {
            if (!finished) {
                ++partials;
                // Looked up before the release: at the first partial image the second half is
                // still held, so a hit could come only from a partial image.
                cachedWhilePartial |= cache->imageFromMemoryCacheForKey(&key) != nullptr ||
                                      cache->diskImageDataExistsWithKey(&key);
                file->release();
                return;
            }
            // A failed load leaves done false and shows up as the 20 s timeout.
            done = image != nullptr;
        });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }, 20s));
    EXPECT_GT(partials, 0);
    EXPECT_FALSE(cachedWhilePartial);
    auto stored = cache->imageFromMemoryCacheForKey(&key);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(im_isIncremental(*stored));
    EXPECT_TRUE(cache->diskImageDataExistsWithKey(&key));
}

namespace {

// Serves a file in small pieces, each only once the client has reported the previous ones
// received, so the downloader sees many prefixes cut at arbitrary bytes. Half-way it also
// waits for a first partial image.
struct Trickle {
    Data bytes;
    std::size_t piece = 0;
    std::mutex mutex;
    std::condition_variable changed;
    // The highest byte count the client has reported; the piece at an offset waits until this
    // reaches that offset.
    std::size_t acknowledged = 0;
    bool sawPartial = false;
    bool closed = false; // the test is over: nothing waits any more
    // Half the file in and no partial image after a pause of seconds: the downloader left
    // the bytes it had undecoded.
    std::atomic<bool> stalled{false};

    void received(std::size_t size) {
        std::lock_guard lock(mutex);
        acknowledged = std::max(acknowledged, size);
        changed.notify_all();
    }
    void partial() {
        std::lock_guard lock(mutex);
        sawPartial = true;
        changed.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    // Offset 0 passes at once, as nothing has to be acknowledged yet. In a file of 1000 bytes sent
    // in pieces of 100, the piece at 400 needs 400 acknowledged; the one at 500 needs 500 and a
    // partial image as well.
    bool write(std::size_t offset, httplib::DataSink& sink) {
        {
            std::unique_lock lock(mutex);
            bool ok = changed.wait_for(lock, 10s, [&] {
                return closed ||
                       (acknowledged >= offset && (offset < bytes.size() / 2 || sawPartial));
            });
            // The piece is sent even after a timeout, so the download can end and the test can
            // report the stall.
            if (!ok) stalled = true;
        }
        std::size_t length = std::min(piece, bytes.size() - offset);
        return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
    }
};

} // namespace

// Progressive JPEG, interlaced PNG and WebP (lossy, lossless, animated) arriving a piece at a
// time: every partial image is whole-sized and sound, the final one equals a whole decode.
TEST(ProgressiveDownload, TrickledFilesGiveSoundPartialsAndAnExactFinalImage) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::TestServer server;
    const int w = 240, h = 160;
    // Opaque throughout: bitmaps are kept premultiplied, so a translucent pixel comes back
    // only to within rounding and "exact" could not be asked of it.
    Data lossless = fx::pattern(w, h, 11);
    Data opaque = fx::pattern(w, h, 12);
    struct Case {
        const char* path;
        const char* type;
        Data bytes;
        std::optional<Data> exactPixels; // the source, or the codec library's own decode
    } cases[] = {
        {"/p.jpg", "image/jpeg", fx::jpegFile(w, h, opaque, 85, true), std::nullopt},
        {"/lossy.webp", "image/webp", fx::webpLossy(w, h, opaque), std::nullopt},
        {"/i.png", "image/png", fx::pngFile(w, h, lossless, true), lossless},
        {"/lossless.webp", "image/webp", fx::webpLossless(w, h, lossless), lossless},
        {"/animated.webp", "image/webp",
         fx::webpAnimated(w, h, {fx::pattern(w, h, 13), fx::pattern(w, h, 14)}, 100, 0),
         std::nullopt},
    };
    int dw = 0, dh = 0;
    // Lossy files do not give back their source pixels, so the codec library's decode of the same
    // bytes sets the expectation. The indexes rely on the JPEG and the lossy WebP staying first in
    // the table.
    cases[0].exactPixels = fx::libjpegDecode(cases[0].bytes, dw, dh);
    cases[1].exactPixels = fx::libwebpDecode(cases[1].bytes, dw, dh);
    auto config = std::make_shared<IMImageDownloaderConfig>();
    config->minimumProgressInterval = 0; // every arrival reported, so the server can pace
    auto downloader = IMImageDownloader::create(config);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto trickle = std::make_shared<Trickle>();
        trickle->bytes = c.bytes;
        // About 40 pieces for a large file, and no piece under 97 bytes except the last: 8000
        // bytes go in pieces of 200, while 2000 bytes would give 50 and so use 97, which makes 21
        // pieces.
        trickle->piece = std::max<std::size_t>(97, c.bytes.size() / 40); // odd cut points
        server.server().Get(
            c.path, [trickle, type = c.type](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(
                    trickle->bytes.size(), type,
                    [trickle](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return trickle->write(offset, sink);
                    });
            });
        std::vector<IMImagePtr> partials;
        IMImagePtr final;
        std::optional<Error> error;
        bool done = false;
        downloader->downloadImageWithURL(
            URL::parse(server.url(c.path)), IMImageDownloaderProgressiveLoad, nullptr,
            [trickle](std::int64_t received, std::int64_t, const std::optional<URL>&) {
                // A negative count cast to size_t would become a huge acknowledgement and let
                // every piece go.
                if (received > 0) trickle->received(static_cast<std::size_t>(received));
            },
            [&](IMImagePtr image, std::optional<Data>, std::optional<Error> e, bool finished) {
                if (!finished) {
                    partials.push_back(image);
                    trickle->partial();
                    return;
                }
                error = e;
                final = image;
                done = true;
            });
        bool ended = dispatch::MainLoop::runUntil([&] { return done; }, 30s);
        // Done before the assertions, because a failing ASSERT leaves the test while a server
        // thread may still be waiting in write().
        trickle->close();
        ASSERT_TRUE(ended);
        EXPECT_FALSE(trickle->stalled);
        ASSERT_FALSE(error) << error->description();
        ASSERT_FALSE(partials.empty());
        for (const auto& partial : partials) {
            ASSERT_TRUE(partial);
            EXPECT_TRUE(im_isIncremental(*partial));
            EXPECT_EQ(partial->width(), w);
            EXPECT_EQ(partial->height(), h);
            // Four bytes a pixel, 240 x 160 x 4 = 153,600, however little of the file had arrived.
            EXPECT_EQ(partial->rgbaPixels().size(), std::size_t(w) * h * 4);
        }
        ASSERT_TRUE(final);
        EXPECT_FALSE(im_isIncremental(*final));
        auto whole = im_imageWithData(&c.bytes);
        ASSERT_TRUE(whole);
        EXPECT_EQ(final->rgbaPixels(), whole->rgbaPixels());
        // The animated WebP has no expected pixels and is held to the whole decode alone.
        if (c.exactPixels) {
            EXPECT_EQ(final->rgbaPixels(), *c.exactPixels);
        }
    }
}
