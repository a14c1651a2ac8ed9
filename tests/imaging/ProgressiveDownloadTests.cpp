#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// Serves one file with its length, the first half at once and the rest once released, so a
// partial image can be decoded in between.
struct HeldFile {
    Data bytes;
    std::mutex mutex;
    std::condition_variable gate;
    bool released = false;
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        gate.notify_all();
    }
};

void serve(qx::test::TestServer& server, const std::string& path, std::shared_ptr<HeldFile> file,
           const char* type) {
    server.server().Get(path, [file, type](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            file->bytes.size(), type,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t half = file->bytes.size() / 2;
                if (offset >= half) {
                    std::unique_lock lock(file->mutex);
                    file->gate.wait_for(lock, 10s, [&] { return file->released; });
                }
                std::size_t end = offset < half ? half : offset + length;
                return sink.write(reinterpret_cast<const char*>(file->bytes.data()) + offset,
                                  std::min(end, file->bytes.size()) - offset);
            });
    });
}

} // namespace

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
    manager->loadImageWithURL(
        url, IMLoadOptionProgressive | IMLoadOptionWaitForStore, nullptr, nullptr,
        [&](IMImagePtr image, std::optional<Data>, std::optional<Error>, IMCacheType, bool finished,
            const std::optional<URL>&) {
            if (!finished) {
                ++partials;
                cachedWhilePartial |= cache->imageFromMemoryCacheForKey(&key) != nullptr ||
                                      cache->diskImageDataExistsWithKey(&key);
                file->release();
                return;
            }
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
