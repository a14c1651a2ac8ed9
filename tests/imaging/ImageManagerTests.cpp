/*
 * Drives the image manager end to end, with a real cache and a test server, and checks where each
 * image came from, how many requests were made and how often the completion ran. The load helper
 * returns once a result is there; tests that cancel or expect several completions start the load
 * themselves with a recorder and pump the main loop. Between loads, tests change the good and
 * version fields to alter what the server sends. A cache type of None on a delivered image means
 * it was downloaded.
 */
#include "ManagerFixture.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageError.h"

using namespace imaging_fixtures;

TEST_F(ManagerFixture, MissingOrMalformedURLCompletesWith1000) {
    const std::string notURL = "not a url at all";
    const std::string empty;
    // The cast gives the list's elements one common type; a bare nullptr among string pointers
    // would not deduce.
    for (const std::string* text : {static_cast<const std::string*>(nullptr), &notURL, &empty}) {
        auto result = std::make_shared<Load>();
        auto operation =
            manager->loadImageWithURLString(text, 0, nullptr, nullptr, recorder(result));
        // The load already counts as ended here, although its error is delivered only once the
        // loop is pumped.
        EXPECT_FALSE(manager->isRunning());
        waitFor([&] { return result->calls == 1; });
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->code, IMImageErrorInvalidURL);
        EXPECT_EQ(result->type, IMCacheTypeNone);
        EXPECT_TRUE(result->finished);
    }
}

TEST_F(ManagerFixture, DownloadThenMemoryHitWithoutRequest) {
    // WaitForStore holds the completion back until the image is stored; without it, the disk check
    // below could run before the file exists.
    auto first = load("/a.png", IMLoadOptionWaitForStore);
    ASSERT_TRUE(first->images.back());
    EXPECT_EQ(first->type, IMCacheTypeNone);
    // Stored on disk under the URL's key before the completion (WaitForStore).
    std::string key = manager->cacheKeyForURL(url("/a.png"));
    EXPECT_TRUE(cache->diskImageDataExistsWithKey(&key));
    auto second = load("/a.png");
    EXPECT_EQ(second->type, IMCacheTypeMemory);
    EXPECT_EQ(requests("/a.png"), 1);
    // LoaderOnly skips the cache.
    auto third = load("/a.png", IMLoadOptionLoaderOnly);
    EXPECT_EQ(third->type, IMCacheTypeNone);
    EXPECT_EQ(requests("/a.png"), 2);
    EXPECT_FALSE(manager->isRunning());
}

TEST_F(ManagerFixture, DecodeFailureBlocksTheURLUntilRetried) {
    good = false;
    auto failed = load("/a.png");
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, IMImageErrorBadImageData);
    // The failed decode has put the URL on the manager's failed list, so this load is refused
    // without asking the server and the request count stays at 1.
    auto blocked = load("/a.png");
    ASSERT_TRUE(blocked->error);
    EXPECT_EQ(blocked->error->code, IMImageErrorBlackListed);
    EXPECT_EQ(requests("/a.png"), 1);
    good = true;
    auto retried = load("/a.png", IMLoadOptionRetryFailedURL);
    EXPECT_TRUE(retried->images.back());
    // A successful retry takes the URL off the failed list again.
    EXPECT_FALSE(manager->isFailedURL(*url("/a.png")));
}

TEST_F(ManagerFixture, CancelDeliversOneCancellationAndNeverBlocks) {
    auto result = std::make_shared<Load>();
    auto operation =
        manager->loadImageWithURL(url("/a.png"), 0, nullptr, nullptr, recorder(result));
    operation->cancel();
    operation->cancel();
    waitFor([&] { return result->calls >= 1; });
    // Sends a marker through a background queue and then main, giving a stray second completion
    // time to show up before the count is checked.
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    EXPECT_EQ(result->calls, 1);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, IMImageErrorCancelled);
    // Cancelling is not a failure: the URL stays loadable, as the last line confirms without the
    // retry option.
    EXPECT_FALSE(manager->isFailedURL(*url("/a.png")));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_TRUE(load("/a.png")->images.back());
}

TEST_F(ManagerFixture, CacheOnlyMissGivesNoImageAndNoError) {
    auto result = load("/a.png", IMLoadOptionCacheOnly);
    EXPECT_EQ(result->calls, 1);
    // A miss is a normal completion here, so callers must check the image and not rely on an
    // error.
    EXPECT_FALSE(result->images.back());
    EXPECT_FALSE(result->error);
    EXPECT_EQ(requests("/a.png"), 0);
}

TEST_F(ManagerFixture, RefreshCachedCompletesTwiceWhenTheServerImageChanged) {
    ASSERT_TRUE(load("/b.png")->images.back());
    version = 1;
    auto result = std::make_shared<Load>();
    manager->loadImageWithURL(url("/b.png"), IMLoadOptionRefreshCached, nullptr, nullptr,
                              recorder(result));
    waitFor([&] { return result->calls == 2; });
    // The cached image, 10 wide, comes first, and the changed one, 20 wide, follows from the
    // server.
    EXPECT_EQ(result->images[0]->width(), 10);
    EXPECT_EQ(result->images[1]->width(), 20);
    EXPECT_EQ(requests("/b.png"), 2);
}

TEST_F(ManagerFixture, RefreshCachedWithAnUnchangedServerImageCompletesOnceFromTheURLCache) {
    // The first refreshing load keeps the response in the URL cache.
    ASSERT_TRUE(load("/e.png", IMLoadOptionRefreshCached)->images.back());
    auto result = std::make_shared<Load>();
    manager->loadImageWithURL(url("/e.png"), IMLoadOptionRefreshCached, nullptr, nullptr,
                              recorder(result));
    // The second asks with the kept tag, gets 304, finds the kept bytes equal to what it has,
    // and its "not modified" (1002) is not reported: one completion, the cached image.
    waitFor([&] {
        // Counted on the server's side, because the callback tells nothing about the conditional
        // request.
        auto all = server.received();
        return std::count_if(all.begin(), all.end(), [](const auto& r) {
                   return r.target == "/e.png" && r.header("If-None-Match") == "\"e0\"";
               }) == 1;
    });
    // The load runs until the download's answer has arrived (and been swallowed).
    waitFor([&] { return !manager->isRunning(); });
    EXPECT_EQ(result->calls, 1);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->images[0]->width(), 10);
    // The request answered with 304 counts too, since it did reach the server.
    EXPECT_EQ(requests("/e.png"), 2);
}

TEST_F(ManagerFixture, RefreshCachedWithAChangedValidatedImageCompletesTwice) {
    // Here the first load refreshes as well, so its response is kept and the second request can be
    // validated against it. A changed image must still bring the second completion.
    ASSERT_TRUE(load("/e.png", IMLoadOptionRefreshCached)->images.back());
    version = 1;
    auto result = std::make_shared<Load>();
    manager->loadImageWithURL(url("/e.png"), IMLoadOptionRefreshCached, nullptr, nullptr,
                              recorder(result));
    waitFor([&] { return result->calls == 2; });
    EXPECT_EQ(result->images[0]->width(), 10);
    EXPECT_EQ(result->images[1]->width(), 20);
}

TEST_F(ManagerFixture, TransformedResultUnderItsKeyOriginalOnDiskUnderThePlainKey) {
    manager->transformer = IMImageFlippingTransformer::transformerWithHorizontal(true, false);
    auto result = load("/a.png", IMLoadOptionWaitForStore);
    ASSERT_TRUE(result->images.back());
    EXPECT_TRUE(im_isTransformed(*result->images.back()));
    auto url = this->url("/a.png");
    std::string plain = manager->originalCacheKeyForURL(url, nullptr);
    std::string transformed = manager->cacheKeyForURL(url, nullptr);
    IMLoadContext withTransformer;
    IMContextSetObject(withTransformer, IMLoadContextImageTransformer, manager->transformer);
    // Replaces the key computed without a context; with the transformer named in the context, the
    // key must differ from the plain one.
    transformed = manager->cacheKeyForURL(url, &withTransformer);
    EXPECT_NE(plain, transformed);
    // The disk keeps the downloaded bytes untouched under the plain key, so another transformer
    // can start from them later.
    EXPECT_EQ(cache->diskImageDataForKey(&plain), png);
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey(&transformed));
    // A later load with the transformer is a memory hit under the transformed key.
    EXPECT_EQ(load("/a.png")->type, IMCacheTypeMemory);
    EXPECT_EQ(requests("/a.png"), 1);
}

TEST_F(ManagerFixture, TransformedKeyMissQueriesTheOriginalBeforeAnyRequest) {
    ASSERT_TRUE(load("/a.png", IMLoadOptionWaitForStore)->images.back());
    cache->clearMemory();
    // Set only after the first load, so no transformed image exists yet and just the original is
    // on disk.
    manager->transformer = IMImageFlippingTransformer::transformerWithHorizontal(false, true);
    auto result = load("/a.png");
    ASSERT_TRUE(result->images.back());
    // The type tells where the original was found, even though the delivered image was transformed
    // afterwards.
    EXPECT_EQ(result->type, IMCacheTypeDisk);
    EXPECT_EQ(requests("/a.png"), 1);
}

TEST_F(ManagerFixture, CallbackQueueFromTheContext) {
    auto queue = std::make_shared<IMCallbackQueue>(dispatch::Queue::serial("test.callbacks"));
    IMLoadContext context;
    IMContextSetObject(context, IMLoadContextCallbackQueue, queue);
    // The callback runs on another queue while this thread polls, hence the atomics. onQueue is
    // written before done, so it is final once done reads true.
    std::atomic<bool> onQueue{false}, done{false};
    manager->loadImageWithURL(url("/a.png"), 0, &context, nullptr,
                              [&](IMImagePtr, std::optional<Data>, std::optional<Error>,
                                  IMCacheType, bool, const std::optional<URL>&) {
                                  onQueue = dispatch::Queue::current() == queue->queue();
                                  done = true;
                              });
    waitFor([&] { return done.load(); });
    EXPECT_TRUE(onQueue);
}

TEST_F(ManagerFixture, CancelAllEndsEveryRunningLoadOnce) {
    std::vector<std::shared_ptr<Load>> loads;
    for (int i = 0; i < 3; ++i) {
        loads.push_back(std::make_shared<Load>());
        manager->loadImageWithURL(url("/held/" + std::to_string(i)), 0, nullptr, nullptr,
                                  recorder(loads.back()));
    }
    // The /held/ paths keep the loads unfinished until release is called, so all three are still
    // running at this point.
    EXPECT_TRUE(manager->isRunning());
    manager->cancelAll();
    // The manager is idle as soon as cancelAll returns, before the cancellations have been
    // delivered.
    EXPECT_FALSE(manager->isRunning());
    waitFor([&] {
        for (const auto& l : loads)
            if (l->calls == 0) return false;
        return true;
    });
    // Lets the held answers go only after the cancellations have arrived; the flush below would
    // then reveal a load that completes a second time.
    release();
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    for (const auto& l : loads) {
        EXPECT_EQ(l->calls, 1);
        ASSERT_TRUE(l->error);
        EXPECT_EQ(l->error->code, IMImageErrorCancelled);
        EXPECT_FALSE(l->images.back());
    }
    manager->cancelAll(); // nothing running: nothing happens
}
