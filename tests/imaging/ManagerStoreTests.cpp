// Where the manager stores what it loaded: originals read from disk are not written there
// again, animated images stay untransformed unless asked, partial images keep the load running.
#include "ManagerFixture.h"
#include "imaging/coders/IMImageMetadata.h"

#include <filesystem>

using namespace imaging_fixtures;
namespace fs = std::filesystem;

namespace {

IMLoadContext transformedBy(const IMImageTransformerPtr& transformer) {
    IMLoadContext context;
    IMContextSetObject(context, IMLoadContextImageTransformer, transformer);
    return context;
}

} // namespace

// The first load downloads the file and leaves the original on disk. Each case then removes
// everything else the cache holds for it, so the next load must start from that disk copy and
// transform it again.
TEST_F(ManagerFixture, AnOriginalReadFromDiskIsNotWrittenThereAgain) {
    auto flipper = IMImageFlippingTransformer::transformerWithHorizontal(true, false);
    IMLoadContext context = transformedBy(flipper);
    ASSERT_TRUE(load("/b.png", IMLoadOptionWaitForStore, &context)->images.back());
    auto url = this->url("/b.png");
    // Two keys for one address: the plain one names the original, the other, built from the
    // context, names the flipped result.
    std::string plainKey = manager->originalCacheKeyForURL(url, nullptr);
    std::string transformedKey = manager->cacheKeyForURL(url, &context);
    auto path = cache->cachePathForKey(&plainKey);
    ASSERT_TRUE(path && fs::exists(*path));
    // The original's file dated back: a rewrite would date it now.
    auto dated = fs::file_time_type::clock::now() - std::chrono::hours(48);

    // (The disk query itself copies the original to memory, whatever the store type.)
    struct Case {
        const char* name;
        std::optional<IMCacheType> originalStore;
    } cases[] = {{"default (disk): stored nowhere", std::nullopt},
                 {"all: memory only", IMCacheTypeAll}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dated back again in each case, so a rewrite in one case cannot be hidden or blamed on
        // the other.
        fs::last_write_time(*path, dated);
        cache->clearMemory();
        bool removed = false;
        // Removing the transformed image from memory and disk makes the query for the result miss;
        // otherwise it would be returned directly and the original never read. Removal is
        // asynchronous, so the load starts only once it has reported back.
        cache->removeImageForKey(&transformedKey, IMCacheTypeAll, [&] { removed = true; });
        waitFor([&] { return removed; });
        IMLoadContext run = context;
        // Without a value the option stays absent from the context, which tests the default rather
        // than an explicit choice.
        if (c.originalStore) run.set(IMLoadContextOriginalStoreCacheType, *c.originalStore);
        auto result = load("/b.png", IMLoadOptionWaitForStore, &run);
        ASSERT_TRUE(result->images.back());
        EXPECT_EQ(result->type, IMCacheTypeDisk) << "the original found on disk";
        EXPECT_TRUE(im_isTransformed(*result->images.back()));
        EXPECT_EQ(fs::last_write_time(*path), dated);
        EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&plainKey));
        EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&transformedKey));
    }
    // One request for three loads: the first one's download. Both cases were answered from the
    // disk.
    EXPECT_EQ(requests("/b.png"), 1);
}

// Loads the same animation twice with one transformer, without and then with the option that lets
// animated images be transformed.
TEST_F(ManagerFixture, AnimatedImagesAreTransformedOnlyWhenAsked) {
    const int w = 6, h = 4;
    // One palette index per pixel, 6 x 4 = 24 bytes, used for both frames; two frames are what
    // makes the image animated.
    Data indices(std::size_t(w) * h, 1);
    Data gif = gifFile(w, h, {{indices, 10}, {indices, 10}}, 0);
    server.server().Get("/anim.gif", [gif](const httplib::Request&, httplib::Response& res) {
        res.set_content(text(gif), "image/gif");
    });
    auto flipper = IMImageFlippingTransformer::transformerWithHorizontal(true, false);
    IMLoadContext context = transformedBy(flipper);
    std::string transformedKey = manager->cacheKeyForURL(url("/anim.gif"), &context);

    auto untouched = load("/anim.gif", IMLoadOptionWaitForStore, &context);
    ASSERT_TRUE(untouched->images.back());
    EXPECT_TRUE(im_isAnimated(*untouched->images.back()));
    EXPECT_FALSE(im_isTransformed(*untouched->images.back()));
    // The key depends on the context alone, not on whether the transformer ran, so the untouched
    // image is found under the transformed key.
    auto stored = cache->imageFromMemoryCacheForKey(&transformedKey);
    ASSERT_TRUE(stored) << "stored untransformed under the transformed key";
    EXPECT_FALSE(im_isTransformed(*stored));

    // The untransformed image now sits in the cache under this very key. Loading from the loader
    // only keeps it from answering, which would leave the transform untested.
    auto transformed =
        load("/anim.gif",
             IMLoadOptionWaitForStore | IMLoadOptionTransformAnimated | IMLoadOptionLoaderOnly,
             &context);
    ASSERT_TRUE(transformed->images.back());
    EXPECT_TRUE(im_isTransformed(*transformed->images.back()));
}

TEST_F(ManagerFixture, PartialImagesKeepTheLoadRunningUntilTheFinalOne) {
    // Served in two writes with a pause the first partial image ends. Shared with the server's
    // handler, which may still be returning from its last write when the test ends.
    struct Served {
        Data jpeg;
        std::mutex mutex;
        std::condition_variable resumed;
        bool partialSeen = false;
    };
    auto served = std::make_shared<Served>();
    served->jpeg = jpegFile(128, 96, pattern(128, 96, 31), 90, true);
    server.server().Get("/p.jpg", [served](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            served->jpeg.size(), "image/jpeg",
            [served](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const Data& jpeg = served->jpeg;
                std::size_t half = jpeg.size() / 2;
                // The provider is called again until the whole length is sent. With 1001 bytes
                // half is 500: the call at offset 0 sends bytes 0 to 499 at once, the call at
                // offset 500 waits for a partial image and then sends the other 501. After ten
                // seconds the rest goes out regardless, so a missing partial fails the count below
                // instead of blocking the server.
                if (offset >= half) {
                    std::unique_lock lock(served->mutex);
                    served->resumed.wait_for(lock, 10s, [&] { return served->partialSeen; });
                }
                std::size_t end = offset < half ? half : jpeg.size();
                return sink.write(reinterpret_cast<const char*>(jpeg.data()) + offset,
                                  end - offset);
            });
    });
    int partials = 0;
    bool runningDuringPartial = true, done = false;
    manager->loadImageWithURL(url("/p.jpg"), IMLoadOptionProgressive, nullptr, nullptr,
                              [&](IMImagePtr image, std::optional<Data>, std::optional<Error>,
                                  IMCacheType, bool finished, const std::optional<URL>&) {
                                  if (finished) {
                                      // A finishing call without an image leaves done false, so a
                                      // failed load does not pass for a completed one.
                                      done = image != nullptr;
                                      return;
                                  }
                                  ++partials;
                                  // Once false it stays false: a single partial image delivered
                                  // while the manager counts as idle fails the test.
                                  runningDuringPartial &= manager->isRunning();
                                  // Releases the second half of the file; later partial images set
                                  // the flag again without effect.
                                  std::lock_guard lock(served->mutex);
                                  served->partialSeen = true;
                                  served->resumed.notify_all();
                              });
    waitFor([&] { return done; });
    EXPECT_GT(partials, 0);
    EXPECT_TRUE(runningDuringPartial);
    // Waited for rather than checked at once, since the manager may still count the load as
    // running while its last completion is being called.
    waitFor([&] { return !manager->isRunning(); });
}

// The serializer encodes on a worker queue, never on the thread that delivers the download
// (the main one here), with a transformer and without.
TEST_F(ManagerFixture, TheSerializerRunsOffTheMainThread) {
    struct Case {
        const char* name;
        IMImageTransformerPtr transformer;
    } cases[] = {
        {"untransformed", nullptr},
        {"transformed", IMImageFlippingTransformer::transformerWithHorizontal(true, false)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are atomic because the serializer runs on another thread, and shared
        // because it holds on to them for as long as it lives.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto onMain = std::make_shared<std::atomic<int>>(0);
        IMLoadContext context;
        if (c.transformer)
            IMContextSetObject(context, IMLoadContextImageTransformer, c.transformer);
        IMContextSetObject<IMImageCacheSerializerProtocol>(
            context, IMLoadContextCacheSerializer,
            IMImageCacheSerializer::cacheSerializerWithBlock(
                [calls, onMain](const IMImagePtr&, const std::optional<Data>& data,
                                const std::string*) {
                    ++*calls;
                    *onMain += dispatch::Queue::isMainThread();
                    return data;
                }));
        // Empties memory and disk, so the second case cannot be answered from what the first one
        // stored under the same address.
        cache->clearMemory();
        bool cleared = false;
        cache->clearDiskOnCompletion([&] { cleared = true; });
        waitFor([&] { return cleared; });
        ASSERT_TRUE(load("/b.png", IMLoadOptionWaitForStore, &context)->images.back());
        // Without at least one call the check for the main thread below would pass without having
        // tested anything.
        EXPECT_GE(calls->load(), 1);
        EXPECT_EQ(onMain->load(), 0);
    }
}

// The original goes to the cache and place the context names for it, even where its key is
// the result's own (no transformer).
TEST_F(ManagerFixture, TheOriginalIsStoredInItsOwnCacheUnderTheSameKey) {
    // Both caches live under one folder and are kept apart by their namespaces, so equal keys in
    // the two do not meet in one file.
    auto originals = IMImageCache::initWithNamespace("originals", &folder);
    IMLoadContext context;
    IMContextSetObject<IMImageCacheProtocol>(context, IMLoadContextOriginalImageCache, originals);
    context.set(IMLoadContextOriginalStoreCacheType, IMCacheTypeMemory);
    ASSERT_TRUE(load("/b.png", IMLoadOptionWaitForStore, &context)->images.back());
    std::string key = manager->cacheKeyForURL(url("/b.png"), &context);
    // With equal keys, only the cache an image is found in tells the original from the result. The
    // checks below therefore look in both: the original in memory alone, the result in memory and
    // on disk.
    EXPECT_EQ(key, manager->originalCacheKeyForURL(url("/b.png"), &context));
    EXPECT_TRUE(originals->imageFromMemoryCacheForKey(&key));
    EXPECT_FALSE(originals->diskImageDataExistsWithKey(&key)) << "memory only, as asked";
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&key));
    EXPECT_TRUE(cache->diskImageDataExistsWithKey(&key));
}
