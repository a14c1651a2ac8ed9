/*
 * Exercises a two-level image cache, memory in front of disk, and the conversions between load
 * options, load contexts and decode options. The cache tests build their cache in a temporary
 * folder, store known image bytes, then check which level answers and how often the completion
 * runs. Some completions run inside the call and others arrive through the main loop, so a test
 * records them in shared results or flags and pumps the loop before checking. The conversion tests
 * need no cache and compare option sets directly.
 */
#include "ImagingFixtures.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageFormat.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx::imaging;
using namespace std::chrono_literals;
using qx::Data;
namespace fx = imaging_fixtures;
namespace dispatch = qx::dispatch;

namespace {

// Tests use -1 as the type of a query that has not answered yet, and calls shows a completion that
// ran twice as well as one that never ran.
struct QueryResult {
    int calls = 0;
    IMImagePtr image;
    std::optional<Data> data;
    IMCacheType type = -1;
};

// The closure shares ownership of the result, so a late callback still writes to live memory. A
// repeated call overwrites image, data and type, and only the count keeps a trace of it.
IMImageCacheProtocol::QueryCompletion recorder(std::shared_ptr<QueryResult> result) {
    return [result](IMImagePtr image, std::optional<Data> data, IMCacheType type) {
        ++result->calls;
        result->image = std::move(image);
        result->data = std::move(data);
        result->type = type;
    };
}

// Pumps the main loop on the calling thread until the condition holds, for at most ten seconds. On
// timeout the ASSERT records a failure but returns only from this helper, so the calling test goes
// on to its next line.
void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(dispatch::MainLoop::runUntil(done, 10s));
}

// Runs every block already queued on the cache's I/O queue and then the main queue.
void settle(const std::shared_ptr<IMImageCache>& cache) {
    // The marker goes through the I/O queue first and posts to main from there, so it lands behind
    // completions that earlier I/O blocks have posted. Tests use this to show that no further
    // callback is on its way.
    bool flushed = false;
    cache->ioQueue()->async([&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
}

struct ImageCacheFixture : ::testing::Test {
    // Blocks queued for main can run only while this thread pumps the loop, so the binding has to
    // be in place before a test waits.
    void SetUp() override { dispatch::MainLoop::bindToCurrentThread(); }
    qx::test::TempHome home;
    // Built from home, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string folder = home.file("caches");
    std::shared_ptr<IMImageCache> make(IMImageCacheConfigPtr config = nullptr) {
        return IMImageCache::initWithNamespace("test", &folder, std::move(config));
    }
    // The width of 8 is what later tests look for to recognise this image after it has been
    // through the cache.
    Data png = fx::pngFile(8, 6, fx::pattern(8, 6, 1, true));
    Data jpeg = fx::jpegFile(16, 8, fx::pattern(16, 8, 2));
};

} // namespace

TEST_F(ImageCacheFixture, MemoryHitIsSynchronousThenDiskHitAfterClearMemory) {
    auto cache = make();
    std::string key = "http://h/a.png";
    bool stored = false;
    // Stores to both levels. The disk part finishes later, so the query tests below must wait for
    // the completion first.
    cache->storeImage(im_imageWithData(&png), png, &key, 0, nullptr, IMCacheTypeAll,
                      [&] { stored = true; });
    waitFor([&] { return stored; });
    auto memory = std::make_shared<QueryResult>();
    // A memory hit runs the completion before the query returns and hands back no token, since
    // nothing is left to cancel.
    EXPECT_FALSE(cache->queryImageForKey(&key, 0, nullptr, recorder(memory)));
    EXPECT_EQ(memory->calls, 1);
    EXPECT_EQ(memory->type, IMCacheTypeMemory);

    cache->clearMemory();
    auto disk = std::make_shared<QueryResult>();
    EXPECT_TRUE(cache->queryImageForKey(&key, 0, nullptr, recorder(disk)));
    // The disk answer needs the main loop, which has not been pumped since the query, so the count
    // must still be zero here.
    EXPECT_EQ(disk->calls, 0);
    waitFor([&] { return disk->calls == 1; });
    EXPECT_EQ(disk->type, IMCacheTypeDisk);
    ASSERT_TRUE(disk->image);
    EXPECT_EQ(disk->image->width(), 8);
    EXPECT_EQ(disk->data, png);
    // The disk hit was copied into memory.
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&key));
    // The wait above stops at the first call, so the queues are flushed once more to catch a
    // second one.
    settle(cache);
    EXPECT_EQ(disk->calls, 1);
}

TEST_F(ImageCacheFixture, NilKeyScopeNoneAndMemoryMiss) {
    auto cache = make();
    auto none = std::make_shared<QueryResult>();
    // A null key is answered at once with type None and gives no token.
    EXPECT_FALSE(cache->queryImageForKey(nullptr, 0, nullptr, recorder(none)));
    EXPECT_EQ(none->calls, 1);
    EXPECT_EQ(none->type, IMCacheTypeNone);
    std::string key = "k";
    auto memoryMiss = std::make_shared<QueryResult>();
    cache->queryImageForKey(&key, 0, nullptr, IMCacheTypeMemory, recorder(memoryMiss));
    EXPECT_EQ(memoryMiss->calls, 1);
    // On a miss the type names the level that was searched, not a level where something was found;
    // the empty image is what marks the miss.
    EXPECT_EQ(memoryMiss->type, IMCacheTypeMemory);
    EXPECT_FALSE(memoryMiss->image);
    bool called = false;
    cache->removeImageForKey(nullptr, true, true, [&] { called = true; });
    // Removing a null key drops its completion altogether, so the queues are flushed before
    // checking that the flag is still false. Callers must not wait for it.
    settle(cache);
    EXPECT_FALSE(called);
}

TEST_F(ImageCacheFixture, CancelAfterDeliveryCallsNothingMore) {
    auto cache = make();
    std::string key = "k.jpg";
    // This call takes no completion: the file is in place when it returns, as the synchronous
    // query below relies on.
    cache->storeImageDataToDisk(&jpeg, &key);
    auto result = std::make_shared<QueryResult>();
    // Synchronous disk query: result at once; a later cancel must not call again.
    auto token =
        cache->queryImageForKey(&key, IMLoadOptionQueryDiskDataSync, nullptr, recorder(result));
    // Unlike a memory hit, a synchronous disk hit does return a token, although its completion has
    // already run.
    ASSERT_TRUE(token);
    EXPECT_EQ(result->calls, 1);
    EXPECT_EQ(result->type, IMCacheTypeDisk);
    token->cancel();
    settle(cache);
    EXPECT_EQ(result->calls, 1);
    EXPECT_EQ(result->type, IMCacheTypeDisk);

    // Asynchronous: delivered, then cancelled: still once.
    cache->clearMemory();
    // Memory was cleared first because the earlier disk hit may have filled it, and a memory hit
    // would give no token to cancel.
    auto later = std::make_shared<QueryResult>();
    auto token2 = cache->queryImageForKey(&key, 0, nullptr, recorder(later));
    waitFor([&] { return later->calls == 1; });
    token2->cancel();
    settle(cache);
    EXPECT_EQ(later->calls, 1);
    EXPECT_TRUE(later->image);
}

TEST_F(ImageCacheFixture, CancelBeforeResultDeliversOneCancellation) {
    auto cache = make();
    std::string key = "k.jpg";
    cache->storeImageDataToDisk(&jpeg, &key);
    // Hold the I/O queue so the cancel surely comes first.
    dispatch::MainLoop::drain();
    std::mutex gate;
    gate.lock();
    // Occupies the I/O queue until the gate opens, so the disk read of the query below stays
    // queued behind it.
    cache->ioQueue()->async([&] { std::lock_guard hold(gate); });
    auto result = std::make_shared<QueryResult>();
    auto token = cache->queryImageForKey(&key, 0, nullptr, recorder(result));
    token->cancel();
    // The second cancel must not produce a second completion.
    token->cancel();
    // Has to come before settle, whose marker waits behind the gated block; the other way round,
    // settle would run into its timeout.
    gate.unlock();
    settle(cache);
    EXPECT_EQ(result->calls, 1);
    // A cancelled query still completes once, with type None and no image, although the file
    // exists on disk.
    EXPECT_EQ(result->type, IMCacheTypeNone);
    EXPECT_FALSE(result->image);
}

// Without bytes to write, the cache has to encode the image itself: PNG when the bitmap carries
// alpha, JPEG when it does not. The test reads the stored bytes back and sniffs their format.
TEST_F(ImageCacheFixture, StoreWithoutBytesEncodesByContent) {
    auto cache = make();
    // In the replacement for the second case, 16 is the row length in bytes: 4 pixels of 4 bytes
    // each.
    struct Case {
        IMImagePtr image;
        IMImageFormat expected;
    } cases[] = {
        {std::make_shared<IMImage>(4, 4, fx::pattern(4, 4, 3, true)), IMImageFormatPNG},
        {std::make_shared<IMImage>(4, 4, fx::pattern(4, 4, 3, false)), IMImageFormatJPEG},
    };
    // An opaque RGBA bitmap counts as alpha-carrying layout; drop the alpha for the JPEG case.
    cases[1].image =
        std::make_shared<IMImage>(4, 4, cases[1].image->pixels(), 16, qx::kImageAlphaNoneSkipLast);
    int i = 0;
    for (auto& c : cases) {
        // Gives the keys enc0 and enc1, so the second case cannot read back the file of the first.
        std::string key = "enc" + std::to_string(i++);
        bool stored = false;
        cache->storeImage(c.image, &key, [&] { stored = true; });
        waitFor([&] { return stored; });
        auto data = cache->diskImageDataForKey(&key);
        ASSERT_TRUE(data) << key;
        EXPECT_EQ(im_imageFormatForImageData(&*data), c.expected) << key;
    }
}

TEST_F(ImageCacheFixture, ExtendedObjectRoundTrip) {
    auto cache = make();
    std::string key = "ext.png";
    auto image = im_imageWithData(&png);
    // The object is attached to the image in memory, and storing the image must write it next to
    // the file's bytes.
    setIm_extendedObject(*image, qx::Dictionary{{"note", "42"}});
    bool stored = false;
    cache->storeImage(image, png, &key, 0, nullptr, IMCacheTypeAll, [&] { stored = true; });
    waitFor([&] { return stored; });
    // The object is kept in extended file attributes, which some file systems refuse, so the test
    // is skipped there instead of failing.
    if (!cache->diskCache()->extendedDataForKey(key)) GTEST_SKIP() << "no user xattrs here";
    // Reads the disk directly, so the object cannot come from the image still held in memory.
    auto restored = cache->imageFromDiskCacheForKey(&key);
    ASSERT_TRUE(restored);
    auto value = im_extendedObject(*restored);
    ASSERT_TRUE(value.dictionary());
    EXPECT_EQ(value.dictionary()->get("note").stringOr(), "42");
}

TEST_F(ImageCacheFixture, StoreCacheTypeDiskKeepsDiskHitOutOfMemory) {
    auto cache = make();
    std::string key = "d.jpg";
    cache->storeImageDataToDisk(&jpeg, &key);
    IMLoadContext context;
    // This context value limits where a disk hit may be copied. With Disk alone, the usual copy
    // into memory is left out.
    context.set(IMLoadContextStoreCacheType, static_cast<long long>(IMCacheTypeDisk));
    auto result = std::make_shared<QueryResult>();
    cache->queryImageForKey(&key, IMLoadOptionQueryDiskDataSync, &context, recorder(result));
    EXPECT_TRUE(result->image);
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey(&key));
}

TEST_F(ImageCacheFixture, MemoryTargetWithMemoryOffStoresNothing) {
    auto config = std::make_shared<IMImageCacheConfig>();
    config->shouldCacheImagesInMemory = false;
    auto cache = make(config);
    std::string key = "m";
    bool done = false;
    cache->storeImage(im_imageWithData(&png), std::nullopt, &key, 0, nullptr, IMCacheTypeMemory,
                      [&] { done = true; });
    // Checked without pumping the loop: with no disk write to wait for, the completion must run
    // before storeImage returns, even though nothing was stored.
    EXPECT_TRUE(done);
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey(&key));
}

TEST_F(ImageCacheFixture, ContainsRemoveAndClear) {
    auto cache = make();
    std::string key = "c.png";
    bool stored = false;
    cache->storeImage(im_imageWithData(&png), png, &key, 0, nullptr, IMCacheTypeAll,
                      [&] { stored = true; });
    waitFor([&] { return stored; });
    IMCacheType seen = -1;
    cache->containsImageForKey(&key, IMCacheTypeAll, [&](IMCacheType t) { seen = t; });
    // Both levels hold the key, and a query for all of them reports Memory, again before the call
    // returns.
    EXPECT_EQ(seen, IMCacheTypeMemory);
    // Back to the unanswered value, or the wait below would end at once on the earlier answer.
    seen = -1;
    cache->containsImageForKey(&key, IMCacheTypeDisk, [&](IMCacheType t) { seen = t; });
    waitFor([&] { return seen != -1; });
    EXPECT_EQ(seen, IMCacheTypeDisk);
    EXPECT_EQ(cache->totalDiskCount(), 1u);
    bool removed = false;
    cache->removeImageForKey(&key, IMCacheTypeAll, [&] { removed = true; });
    waitFor([&] { return removed; });
    EXPECT_FALSE(cache->diskImageDataExistsWithKey(&key));
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey(&key));
    // Puts a file back so that the clear has something to delete; after the removal above the
    // count would already be zero.
    cache->storeImageDataToDisk(&png, &key);
    bool cleared = false;
    cache->clearWithCacheType(IMCacheTypeAll, [&] { cleared = true; });
    waitFor([&] { return cleared; });
    EXPECT_EQ(cache->totalDiskCount(), 0u);
}

TEST_F(ImageCacheFixture, WillTerminateTrimsExpiredFiles) {
    auto config = std::make_shared<IMImageCacheConfig>();
    // An age limit of zero makes a file expired as soon as it is written, so the test needs no
    // delay.
    config->maxDiskAge = 0;
    auto cache = make(config);
    std::string key = "t.png";
    cache->storeImageDataToDisk(&png, &key);
    // The trim must be done when post returns, because the check follows without running the loop.
    // At termination no later turn of the loop can be counted on.
    qx::NotificationCenter::defaultCenter().post(qx::kApplicationWillTerminateNotification);
    EXPECT_FALSE(cache->diskImageDataExistsWithKey(&key));
}

TEST_F(ImageCacheFixture, OptionsConversionBothWays) {
    IMLoadOptions load = IMLoadOptionQueryMemoryData | IMLoadOptionQueryDiskDataSync |
                         IMLoadOptionScaleDownLarge | IMLoadOptionMatchAnimatedClass |
                         IMLoadOptionRefreshCached;
    // RefreshCached has no cache option to map to and is dropped.
    IMCacheOptions cache = IMCacheOptionsFromLoadOptions(load);
    EXPECT_EQ(cache, IMCacheOptionQueryMemoryData | IMCacheOptionQueryDiskDataSync |
                         IMCacheOptionScaleDownLarge | IMCacheOptionMatchAnimatedClass);
    // The way back is narrower: the two query flags do not return, so converting there and back
    // loses them.
    EXPECT_EQ(IMLoadOptionsFromCacheOptions(cache),
              IMLoadOptionScaleDownLarge | IMLoadOptionMatchAnimatedClass);
}

TEST_F(ImageCacheFixture, DecodeOptionsFollowTheContext) {
    IMLoadContext context;
    // Loses to the @2x in the key below, which makes the resulting scale factor 2.0.
    context.set(IMLoadContextImageScaleFactor, 0.5);
    IMImageCoderOptions given;
    given.set(IMImageCoderDecodeThumbnailPixelSize, qx::Size{10, 10});
    // The thumbnail size inside this nested option set must not leak into the result; the check
    // below expects it to be absent.
    context.set(IMLoadContextImageDecodeOptions, given);
    std::string key = "http://h/a@2x.webp";
    auto options = IMDecodeOptionsFromContext(&context, IMLoadOptionScaleDownLarge, &key);
    EXPECT_EQ(options.get(IMImageCoderDecodeScaleFactor).number()->doubleValue(), 2.0);
    EXPECT_EQ(options.get(IMImageCoderDecodeFileExtensionHint).stringOr(), "webp");
    EXPECT_FALSE(options.contains(IMImageCoderDecodeThumbnailPixelSize));
    EXPECT_TRUE(options.contains(IMImageCoderDecodeScaleDownLimitBytes));
    std::string plain = "http://h/a";
    // With no context, no flags and no extension in the key, neither an extension hint nor a byte
    // limit may appear.
    options = IMDecodeOptionsFromContext(nullptr, 0, &plain);
    EXPECT_FALSE(options.contains(IMImageCoderDecodeFileExtensionHint));
    EXPECT_FALSE(options.contains(IMImageCoderDecodeScaleDownLimitBytes));
}

// Checks the opposite direction: decode options are written into a context and the load flags,
// overwriting what was there, and then turned back into the same decode options.
TEST_F(ImageCacheFixture, DecodeOptionsGoBackIntoTheContext) {
    struct Case {
        const char* name;
        IMImageCoderOptions decodeOptions;
        IMLoadOptions optionsBefore, optionsAfter;
        const char* typeHint; // nullptr: no hint
    };
    IMImageCoderOptions full;
    full.set(IMImageCoderDecodeFirstFrameOnly, true);
    full.set(IMImageCoderDecodeScaleFactor, 3.0);
    full.set(IMImageCoderDecodePreserveAspectRatio, false);
    full.set(IMImageCoderDecodeThumbnailPixelSize, qx::Size{40, 30});
    full.set(IMImageCoderDecodeScaleDownLimitBytes, 1000);
    full.set(IMImageCoderDecodeTypeIdentifierHint, "public.png");
    full.set(IMImageCoderDecodeFileExtensionHint, "webp"); // the type hint wins
    // The mixed case shows that extensions are matched without regard to case.
    IMImageCoderOptions webp{{IMImageCoderDecodeFileExtensionHint, "WebP"}};
    IMImageCoderOptions unknown{{IMImageCoderDecodeFileExtensionHint, "xyz"}};
    IMImageCoderOptions notAnImage{{IMImageCoderDecodeFileExtensionHint, "txt"}};
    // The first-frame flag is rewritten from the decode options: it is added for "full" and
    // cleared for "extension" and "empty", which do not set it. Other flags, such as
    // RetryFailedURL and LowPriority, pass through unchanged.
    const Case cases[] = {
        {"full", full, IMLoadOptionRetryFailedURL,
         IMLoadOptionRetryFailedURL | IMLoadOptionFirstFrameOnly, "public.png"},
        {"extension", webp, IMLoadOptionFirstFrameOnly, 0, "org.webmproject.webp"},
        {"unknown extension", unknown, 0, 0, nullptr},
        {"not an image", notAnImage, 0, 0, nullptr},
        {"empty",
         {},
         IMLoadOptionFirstFrameOnly | IMLoadOptionLowPriority,
         IMLoadOptionLowPriority,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A context holding stale values of every key: absent options remove them.
        IMLoadContext context;
        context.set(IMLoadContextImageScaleFactor, 2.0);
        context.set(IMLoadContextImagePreserveAspectRatio, true);
        context.set(IMLoadContextImageThumbnailPixelSize, qx::Size{1, 1});
        context.set(IMLoadContextImageScaleDownLimitBytes, 5);
        context.set(IMLoadContextImageTypeIdentifierHint, "public.jpeg");
        // Not one of the values taken from decode options, so it must survive the call while the
        // stale ones above are replaced or removed.
        context.set(IMLoadContextAnimatedImageClass, "IMAnimatedImage");
        IMLoadOptions options = c.optionsBefore;
        IMApplyDecodeOptionsToContext(context, &options, c.decodeOptions);
        EXPECT_EQ(options, c.optionsAfter);
        EXPECT_EQ(context.get(IMLoadContextAnimatedImageClass).stringOr(), "IMAnimatedImage");
        // An absent value compares equal to another absent value, so this one loop covers both
        // copying and removal. For "empty", the stale scale of 2.0 has to be gone.
        for (auto [contextKey, optionKey] :
             {std::pair{IMLoadContextImageScaleFactor, IMImageCoderDecodeScaleFactor},
              std::pair{IMLoadContextImagePreserveAspectRatio,
                        IMImageCoderDecodePreserveAspectRatio},
              std::pair{IMLoadContextImageThumbnailPixelSize, IMImageCoderDecodeThumbnailPixelSize},
              std::pair{IMLoadContextImageScaleDownLimitBytes,
                        IMImageCoderDecodeScaleDownLimitBytes}})
            EXPECT_EQ(context.get(contextKey), c.decodeOptions.get(optionKey)) << contextKey;
        if (c.typeHint)
            EXPECT_EQ(context.get(IMLoadContextImageTypeIdentifierHint).stringOr(), c.typeHint);
        else
            EXPECT_FALSE(context.contains(IMLoadContextImageTypeIdentifierHint));
    }
    // There and back: the context made from decode options gives the same options again.
    IMLoadContext context;
    // The first-frame setting travels in these flags, so the same variable has to go through both
    // conversions.
    IMLoadOptions options = 0;
    IMApplyDecodeOptionsToContext(context, &options, full);
    std::string key = "http://h/a.png";
    auto again = IMDecodeOptionsFromContext(&context, options, &key);
    full.remove(IMImageCoderDecodeFileExtensionHint); // a type hint is given: none is derived
    EXPECT_EQ(again, full);
}

// A second process (this test binary, re-executed) finds what the first one stored.
TEST_F(ImageCacheFixture, NewProcessFindsDiskEntries) {
    // Taken only in the re-executed process, where the variable carries the parent's cache folder;
    // the child's own fixture has a different temporary home.
    if (const char* child = std::getenv("QX_IMAGE_CACHE_CHILD")) {
        std::string childFolder = child;
        auto cache = IMImageCache::initWithNamespace("test", &childFolder);
        std::string key = "http://h/persist.png";
        auto image = cache->imageFromCacheForKey(&key);
        // Leaves at once, without destructors or further test output, so the exit code alone
        // carries the answer: 0 when found with the right width, 3 otherwise.
        std::_Exit(image && image->width() == 8 ? 0 : 3);
    }
    auto cache = make();
    std::string key = "http://h/persist.png";
    cache->storeImageDataToDisk(&png, &key);
    // The exec that follows replaces the memory copied by fork, so the child can find the image
    // only on disk.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QX_IMAGE_CACHE_CHILD", folder.c_str(), 1);
        // Must match this test's suite and name, or the child never reaches the branch above.
        char filter[] = "--gtest_filter=ImageCacheFixture.NewProcessFindsDiskEntries";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
        ::execv("/proc/self/exe", argv);
        // Reached only when execv fails; its own code tells this apart from a missing entry.
        std::_Exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The short store and query forms, and the disk image read without filling memory.
TEST_F(ImageCacheFixture, ShortFormsStoreWhereAskedAndDiskImagesLeaveMemoryAlone) {
    auto cache = make();
    auto image = im_imageWithData(&png);
    ASSERT_TRUE(image);
    std::string memoryOnly = "memory-only", both = "both";
    bool stored = false;
    // The false keeps the image off the disk, and the completion is still called.
    cache->storeImage(image, &memoryOnly, false, [&] { stored = true; });
    waitFor([&] { return stored; });
    // Reset before reuse, or the next wait would return before the second store has finished.
    stored = false;
    cache->storeImage(image, png, &both, true, [&] { stored = true; });
    waitFor([&] { return stored; });
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&memoryOnly));
    EXPECT_FALSE(cache->diskImageDataExistsWithKey(&memoryOnly));
    EXPECT_TRUE(cache->diskImageDataExistsWithKey(&both));
    EXPECT_EQ(cache->diskImageDataForKey(&both), png);

    cache->clearMemory();
    auto fromDisk = cache->diskImageForKey(&both);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->width(), 8);
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey(&both)) << "not put back in memory";
    // This image lived only in memory, which has just been cleared, so no level can supply it now.
    EXPECT_FALSE(cache->diskImageForKey(&memoryOnly));

    auto result = std::make_shared<QueryResult>();
    // The form without options also falls through to disk, as memory has no copy of this key.
    cache->queryCacheOperationForKey(&both, recorder(result));
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(result->image);
    EXPECT_EQ(result->type, IMCacheTypeDisk);
}
