// The manager's options processor and delegate, against real files on the loopback server.
#include "ManagerFixture.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloaderConfig.h"
#include "imaging/download/IMImageError.h"
#include "platform/net/URLError.h"

using namespace imaging_fixtures;

namespace {

// The downloader, counting how often the manager asks whether it can load a URL.
struct CountingLoader : IMImageLoader {
    explicit CountingLoader(IMImageLoaderPtr inner) : inner(std::move(inner)) {}
    bool canRequestImageForURL(const std::optional<URL>& url, IMLoadOptions options,
                               const IMLoadContext* context) override {
        // Counts the question before passing it on, so refusals count as well. The other two
        // methods forward without counting.
        ++asked;
        return inner->canRequestImageForURL(url, options, context);
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>& url, IMLoadOptions options,
                                            const IMLoadContext* context,
                                            IMImageLoaderProgressBlock progress,
                                            IMImageLoaderCompletedBlock completed) override {
        return inner->requestImageWithURL(url, options, context, std::move(progress),
                                          std::move(completed));
    }
    bool shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                              IMLoadOptions options, const IMLoadContext* context) override {
        return inner->shouldBlockFailedURL(url, error, options, context);
    }
    IMImageLoaderPtr inner;
    std::atomic<int> asked{0};
};

// Answers by URL path; paths it does not list get none (the manager's own rule).
struct PathDelegate : IMImageManagerDelegate {
    std::map<std::string, bool> download, block;
    std::vector<std::int64_t> blockAskedFor;
    // An empty optional and false are different answers: the first leaves the decision to the
    // manager, the second forbids the download.
    std::optional<bool>
    imageManagerShouldDownloadImageForURL(IMImageManager&, const std::optional<URL>& url) override {
        auto it = download.find(url ? url->path() : "");
        return it == download.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    std::optional<bool> imageManagerShouldBlockFailedURL(IMImageManager&,
                                                         const std::optional<URL>& url,
                                                         const Error& error) override {
        // The code is recorded before the lookup, so the list shows each time the manager asked,
        // even for a path without an entry.
        blockAskedFor.push_back(error.code);
        auto it = block.find(url ? url->path() : "");
        return it == block.end() ? std::nullopt : std::optional<bool>(it->second);
    }
};

// The thumbnail size becomes part of the cache key, so a test has to use the same side as the load
// whose entry it looks up.
IMLoadContext thumbnailContext(double side) {
    IMLoadContext context;
    context.set(IMLoadContextImageThumbnailPixelSize, Size{side, side});
    return context;
}

} // namespace

TEST_F(ManagerFixture, OptionsProcessorRewritesEachLoadBeforeItStarts) {
    // Passes the data through unchanged. It is set so that the processor has an entry of the
    // manager's own to find in the context.
    manager->cacheSerializer = IMImageCacheSerializer::cacheSerializerWithBlock(
        [](const IMImagePtr&, const std::optional<Data>& data, const std::string*) {
            return data;
        });
    bool sawManagersSerializer = false;
    std::vector<IMLoadOptions> given;
    IMImageTransformerPtr flipper =
        IMImageFlippingTransformer::transformerWithHorizontal(true, false);
    manager->optionsProcessor = IMImageOptionsProcessor::optionsProcessorWithBlock(
        [&](const std::optional<URL>& url, IMLoadOptions options,
            const IMLoadContext* context) -> std::optional<IMImageOptionsResult> {
            // Records the options as the caller gave them, before any rewriting. The comparison at
            // the end therefore also shows that the processor ran once per load.
            given.push_back(options);
            sawManagersSerializer = context && context->contains(IMLoadContextCacheSerializer);
            // The context may be null. Starting from a copy keeps the entries already there, and
            // the processor's own are added on top.
            IMLoadContext rewritten = context ? *context : IMLoadContext();
            if (url->path() == "/a.png") { // small previews, stored before the completion
                rewritten.set(IMLoadContextImageThumbnailPixelSize, Size{4, 4});
                // WaitForStore delays the completion until the image is stored, so the cache
                // lookups after the load can't run too early.
                return IMImageOptionsResult(options | IMLoadOptionWaitForStore, rewritten);
            }
            // Tests the full string because the path leaves out the query: "/b.png?flipped" and
            // "/b.png" have the same path, and the plain one must stay untouched.
            if (url->absoluteString().ends_with("?flipped")) { // this one URL transformed
                IMContextSetObject(rewritten, IMLoadContextImageTransformer, flipper);
                return IMImageOptionsResult(options | IMLoadOptionWaitForStore, rewritten);
            }
            if (url->path() == "/e.png") // never over the network
                return IMImageOptionsResult(options | IMLoadOptionCacheOnly, rewritten);
            return std::nullopt;
        });

    auto thumbnail = load("/a.png", IMLoadOptionLowPriority);
    ASSERT_TRUE(thumbnail->images.back());
    EXPECT_TRUE(im_isThumbnail(*thumbnail->images.back()));
    EXPECT_LE(std::max(thumbnail->images.back()->width(), thumbnail->images.back()->height()), 4);
    EXPECT_TRUE(sawManagersSerializer) << "the processor sees the manager's own entries";
    IMLoadContext keyed = thumbnailContext(4);
    // Built with side 4, the size the processor sets. The caller gave no thumbnail size, so
    // finding the image under this key shows that the rewritten context was used for storing.
    std::string thumbnailKey = manager->cacheKeyForURL(url("/a.png"), &keyed);
    EXPECT_NE(thumbnailKey, manager->cacheKeyForURL(url("/a.png")));
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&thumbnailKey)) << "stored under the new key";

    auto offline = load("/e.png");
    // A miss under CacheOnly ends with neither image nor error, and the server sees no request.
    EXPECT_FALSE(offline->images.back());
    EXPECT_FALSE(offline->error);
    EXPECT_EQ(requests("/e.png"), 0);

    auto untouched = load("/b.png"); // none from the processor: the caller's own values
    ASSERT_TRUE(untouched->images.back());
    EXPECT_EQ(untouched->images.back()->width(), 10);
    EXPECT_FALSE(im_isThumbnail(*untouched->images.back()));

    // The processor's transformer: the result under the transformed key, the original on disk
    // under the plain one.
    auto flipped = load("/b.png?flipped");
    ASSERT_TRUE(flipped->images.back());
    EXPECT_TRUE(im_isTransformed(*flipped->images.back()));
    IMLoadContext withFlipper;
    IMContextSetObject(withFlipper, IMLoadContextImageTransformer, flipper);
    // Uses the same transformer object as the processor, so that this key matches the one the load
    // stored under.
    std::string transformedKey = manager->cacheKeyForURL(url("/b.png?flipped"), &withFlipper);
    std::string plainKey = manager->cacheKeyForURL(url("/b.png?flipped"));
    EXPECT_NE(transformedKey, plainKey);
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&transformedKey));
    EXPECT_EQ(cache->diskImageDataForKey(&plainKey), png);
    // The four loads in order: LowPriority from the first caller, then three with no options. None
    // of the bits added by the processor appear.
    EXPECT_EQ(given, (std::vector<IMLoadOptions>{IMLoadOptionLowPriority, 0, 0, 0}));
}

TEST_F(ManagerFixture, OptionsProcessorCannotRetryABlockedURLButChoosesTheQueue) {
    auto queue = std::make_shared<IMCallbackQueue>(dispatch::Queue::serial("test.processed"));
    // Off for the first load, which goes through the fixture's helper, and on for the two that
    // check the queue.
    std::atomic<bool> redirect{false};
    manager->optionsProcessor = IMImageOptionsProcessor::optionsProcessorWithBlock(
        [&](const std::optional<URL>&, IMLoadOptions options, const IMLoadContext* context) {
            IMLoadContext rewritten = context ? *context : IMLoadContext();
            if (redirect) IMContextSetObject(rewritten, IMLoadContextCallbackQueue, queue);
            // Adds the retry option to every load. The second load is still refused, because the
            // blocked list is checked against the caller's options, which are 0.
            return std::optional<IMImageOptionsResult>(
                IMImageOptionsResult(options | IMLoadOptionRetryFailedURL, rewritten));
        });
    good = false;
    // The processor's retry makes the failed load try again, but blocking follows the caller.
    ASSERT_EQ(load("/a.png")->error->code, IMImageErrorBadImageData);
    redirect = true;
    std::atomic<int> onQueue{0}, calls{0};
    std::atomic<std::int64_t> code{0};
    auto check = [&](IMImagePtr, std::optional<Data>, std::optional<Error> error, IMCacheType, bool,
                     const std::optional<URL>&) {
        // The comparison adds 1 when the callback runs on the processor's queue and 0 otherwise.
        onQueue += dispatch::Queue::current() == queue->queue();
        code = error ? error->code : 0;
        // Raised last: the waits below watch this counter, so the code and the queue count must
        // already be in place when it changes.
        ++calls;
    };
    manager->loadImageWithURL(url("/a.png"), 0, nullptr, nullptr, check);
    waitFor([&] { return calls == 1; });
    EXPECT_EQ(code, IMImageErrorBlackListed);
    // Still the single request of the first load, so the refusal came before any network access.
    EXPECT_EQ(requests("/a.png"), 1);
    // Rejected before any step, the nil URL is answered on the processed context's queue too.
    manager->loadImageWithURL(std::nullopt, 0, nullptr, nullptr, check);
    waitFor([&] { return calls == 2; });
    EXPECT_EQ(code, IMImageErrorInvalidURL);
    // Both answers, the blocked URL and the nil one, arrived on the queue set by the processor.
    EXPECT_EQ(onQueue, 2);
}

TEST_F(ManagerFixture, DelegateForbidsADownloadAndTheLoaderIsStillAsked) {
    auto loader = std::make_shared<CountingLoader>(IMImageDownloader::create());
    manager = IMImageManager::create(cache, loader);
    auto delegate = std::make_shared<PathDelegate>();
    // "/e.png" is left out on purpose, to cover the case where the delegate gives no answer.
    delegate->download = {{"/a.png", false}, {"/b.png", true}};
    manager->delegate = delegate;

    auto forbidden = load("/a.png");
    EXPECT_EQ(forbidden->calls, 1);
    EXPECT_FALSE(forbidden->images.back());
    EXPECT_FALSE(forbidden->error) << "a refused download is no error";
    EXPECT_EQ(forbidden->type, IMCacheTypeNone);
    EXPECT_EQ(requests("/a.png"), 0);
    // The loader is asked once even though the delegate refuses, so code that counts on
    // canRequestImageForURL being called sees it for refused loads too.
    EXPECT_EQ(loader->asked, 1);
    EXPECT_FALSE(manager->isRunning());

    EXPECT_TRUE(load("/b.png")->images.back());
    EXPECT_TRUE(load("/e.png")->images.back()) << "no answer: the manager's own rule";
    // One question for each of the three loads: refused, allowed and unanswered.
    EXPECT_EQ(loader->asked, 3);

    // A cached image is delivered whatever the delegate says; a refresh it forbids is not made.
    delegate->download["/b.png"] = false;
    auto refreshed = std::make_shared<Load>();
    manager->loadImageWithURL(url("/b.png"), IMLoadOptionRefreshCached, nullptr, nullptr,
                              recorder(refreshed));
    // Waits for the manager to go idle as well as for the first call. A refresh still under way
    // could otherwise add a second callback or request after the checks.
    waitFor([&] { return refreshed->calls == 1 && !manager->isRunning(); });
    EXPECT_EQ(refreshed->type, IMCacheTypeMemory);
    // The one request is that of the earlier load; the refresh added none.
    EXPECT_EQ(requests("/b.png"), 1);
}

TEST_F(ManagerFixture, DelegateDecidesAloneWhichFailedURLsAreBlocked) {
    auto delegate = std::make_shared<PathDelegate>();
    // An explicit false overrides the loader's rule, which would block this URL after a bad image,
    // as the last part of this test shows.
    delegate->block = {{"/a.png", false}};
    manager->delegate = delegate;
    good = false;
    EXPECT_EQ(load("/a.png")->error->code, IMImageErrorBadImageData);
    EXPECT_EQ(load("/a.png")->error->code, IMImageErrorBadImageData) << "not blocked: asked again";
    EXPECT_EQ(requests("/a.png"), 2);
    EXPECT_EQ(delegate->blockAskedFor,
              (std::vector<std::int64_t>{IMImageErrorBadImageData, IMImageErrorBadImageData}));

    // A timeout is never blocked by the downloader's rule, but the delegate may block it.
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // Short, so that each request the server holds back fails quickly with a timeout.
    config->downloadTimeout = 0.3;
    manager = IMImageManager::create(cache, IMImageDownloader::create(config));
    // The delegate belongs to the manager just replaced, so it has to be set again on the new one.
    manager->delegate = delegate;
    auto timedOut = load("/held/1");
    ASSERT_TRUE(timedOut->error);
    EXPECT_EQ(timedOut->error->code, URLErrorTimedOut);
    EXPECT_EQ(load("/held/1")->error->code, URLErrorTimedOut) << "the downloader's rule";
    delegate->block["/held/1"] = true;
    // The delegate now says block, but that is asked only after a failure. This load still goes
    // out and times out, and the next one is the first to be refused.
    EXPECT_EQ(load("/held/1")->error->code, URLErrorTimedOut);
    EXPECT_EQ(load("/held/1")->error->code, IMImageErrorBlackListed) << "the delegate's rule";
    // Four loads but three arrivals: the blocked one never reached the server.
    EXPECT_EQ(heldArrivals, 3);

    // The manager only observes its delegate: once it is gone, the loader's rule applies.
    delegate.reset();
    manager = IMImageManager::create(cache, IMImageDownloader::create());
    // The temporary shared pointer dies at the end of this statement, so the manager holds an
    // expired delegate from the start.
    manager->delegate = std::weak_ptr<PathDelegate>(std::make_shared<PathDelegate>());
    EXPECT_EQ(load("/a.png")->error->code, IMImageErrorBadImageData);
    // A bad image is blocked by the downloader's own rule, so without a delegate the second load
    // is refused.
    EXPECT_EQ(load("/a.png")->error->code, IMImageErrorBlackListed);
}

TEST_F(ManagerFixture, AThumbnailKeyMissQueriesTheOriginalKeyBeforeAnyRequest) {
    ASSERT_TRUE(load("/b.png", IMLoadOptionWaitForStore)->images.back());
    // Leaves the original on disk only. The load above waited for the store, so the file is
    // certainly there by now.
    cache->clearMemory();
    IMLoadContext context = thumbnailContext(5);
    auto thumbnail = load("/b.png", 0, &context);
    ASSERT_TRUE(thumbnail->images.back());
    EXPECT_EQ(thumbnail->type, IMCacheTypeDisk) << "the original from disk";
    EXPECT_TRUE(im_isThumbnail(*thumbnail->images.back()));
    EXPECT_LE(thumbnail->images.back()->width(), 5);
    // Still the first download's request, so the thumbnail was made from the stored original.
    EXPECT_EQ(requests("/b.png"), 1);
    // "originalQueryCacheType" none skips that query: the thumbnail is downloaded. (Another
    // size: the first thumbnail may be on disk by now under its own key.)
    cache->clearMemory();
    IMLoadContext other = thumbnailContext(6);
    // The type is stored as a 64-bit integer wrapped in a Value.
    other.set(IMLoadContextOriginalQueryCacheType, Value(std::int64_t(IMCacheTypeNone)));
    auto downloaded = load("/b.png", 0, &other);
    ASSERT_TRUE(downloaded->images.back());
    EXPECT_EQ(downloaded->type, IMCacheTypeNone);
    EXPECT_EQ(requests("/b.png"), 2);
}

TEST(ManagerDefaults, ClassLevelCacheAndLoaderAreUsedWhereNoneIsGiven) {
    // Declared first and so destroyed last: the folder's home outlives the cache that works inside
    // it.
    qx::test::TempHome home;
    std::string folder = home.file("caches");
    auto cache = IMImageCache::initWithNamespace("defaults", &folder);
    auto loader = IMImageDownloader::create();
    IMImageManager::setDefaultImageCache(cache);
    IMImageManager::setDefaultImageLoader(loader);
    auto manager = IMImageManager::create();
    EXPECT_EQ(manager->imageCache(), cache);
    EXPECT_EQ(manager->imageLoader(), loader);
    // The defaults belong to the class and would carry over into later tests. Clearing them also
    // brings back the shared cache and downloader, which the next manager must pick up.
    IMImageManager::setDefaultImageCache(nullptr);
    IMImageManager::setDefaultImageLoader(nullptr);
    manager = IMImageManager::create();
    EXPECT_EQ(manager->imageCache(), IMImageCache::sharedImageCache());
    EXPECT_EQ(manager->imageLoader(), IMImageDownloader::sharedDownloader());
}
