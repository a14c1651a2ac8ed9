/*
 * Checks how IMImagePrefetcher counts URLs, limits concurrent loads, honours a cancelled token and
 * picks the queue for its reports. Most tests load from a local server that holds its answers, so
 * a test decides when loads overlap and when they end. Server threads change the counters under
 * the fixture's mutex, while reports normally arrive on the main queue, which the test's thread
 * runs while it sits in waitFor. A test therefore starts a prefetch, pumps until counters or end
 * reports show the state it needs, and checks after that. The last test swaps the server for its
 * own loader, to cancel in the middle of a load's start.
 */
#include "AnsweredOnceRequest.h"
#include "ImagingFixtures.h"
#include "ReturnsWithin.h"
#include "TestServer.h"
#include "imaging/IMImagePrefetcher.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
using qx::test::TestServer;
namespace fx = imaging_fixtures;

namespace {

// Pumps the main loop for at most 15 s. The condition runs on the test's thread, so one that reads
// the server's counters has to take the fixture's mutex itself. A timeout fails the test but
// returns only from this helper: the caller's next lines still run.
void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(dispatch::MainLoop::runUntil(done, 15s));
}

// Serves /img/N as a PNG and /missing/N as 404, holding each request until `batch` requests
// are in flight (or every expected request has arrived), so the concurrency the server sees
// is the most the client allows.
struct PrefetcherFixture : ::testing::Test {
    void SetUp() override {
        // Reports sent to the main queue are delivered by the loop this thread pumps, so it is
        // bound before any load can start.
        dispatch::MainLoop::bindToCurrentThread();
        auto handler = [this](bool ok) {
            return [this, ok](const httplib::Request&, httplib::Response& res) {
                {
                    std::unique_lock lock(mutex);
                    ++started;
                    maxInFlight = std::max(maxInFlight, ++inFlight);
                    changed.notify_all();
                    changed.wait_for(lock, 5s, [this] {
                        // With batch 3 and ten expected, the third request passes straight through
                        // and lowers inFlight to 2 before the two waiters get the lock, so they
                        // wait again until another arrival makes it 3. The tenth arrival lets
                        // everyone go, since nothing more would come to fill the batch.
                        return released || inFlight >= batch || started >= expected;
                    });
                    --inFlight;
                }
                if (ok)
                    res.set_content(std::string(png.begin(), png.end()), "image/png");
                else
                    res.status = 404;
            };
        };
        server.server().Get(R"(/img/\d+)", handler(true));
        server.server().Get(R"(/missing/\d+)", handler(false));
        cache = IMImageCache::initWithNamespace("prefetch", &folder);
        manager = IMImageManager::create(cache, IMImageDownloader::create());
        prefetcher = IMImagePrefetcher::create(manager);
    }
    // Loads still running (a refresh's download and store after its cached result was
    // reported) end before the fixture's members go.
    void TearDown() override {
        // Requests still held would keep the manager running until their 5 s cap, so they are let
        // go before the wait.
        release();
        EXPECT_TRUE(dispatch::MainLoop::runUntil([this] { return !manager->isRunning(); }, 15s));
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Members are built in this order and destroyed in reverse: the folder path needs home, and
    // the mutex, condition and counters used by the handlers outlive the server.
    qx::test::TempHome home;
    std::string folder = home.file("caches");
    Data png = fx::pngFile(4, 4, fx::pattern(4, 4, 7));
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex once requests run. A test may set batch and expected without it only
    // before its first prefetch.
    int started = 0, inFlight = 0, maxInFlight = 0, batch = 3, expected = 10;
    bool released = false;
    TestServer server;
    std::shared_ptr<IMImageCache> cache;
    std::shared_ptr<IMImageManager> manager;
    std::shared_ptr<IMImagePrefetcher> prefetcher;
};

} // namespace

// A failed URL counts as finished and as skipped: eight images and two 404s give 10 finished, 2
// skipped. No limit is set here, so the three overlapping requests show the prefetcher's default
// width.
TEST_F(PrefetcherFixture, TenURLsAtWidthThreeCountEachOnce) {
    std::vector<std::optional<URL>> urls;
    for (int i = 0; i < 8; ++i)
        urls.push_back(URL::parse(server.url("/img/" + std::to_string(i))));
    urls.push_back(URL::parse(server.url("/missing/1")));
    urls.push_back(URL::parse(server.url("/missing/2")));
    std::vector<std::uint64_t> progress;
    int ends = 0;
    std::uint64_t endFinished = 0, endSkipped = 0;
    auto token = prefetcher->prefetchURLs(
        urls,
        [&](std::uint64_t finished, std::uint64_t total) {
            EXPECT_EQ(total, 10u);
            progress.push_back(finished);
        },
        [&](std::uint64_t finished, std::uint64_t skipped) {
            ++ends;
            endFinished = finished;
            endSkipped = skipped;
        });
    ASSERT_TRUE(token);
    waitFor([&] { return ends == 1; });
    EXPECT_EQ(endFinished, 10u);
    EXPECT_EQ(endSkipped, 2u);
    // One step for each URL, in order: a URL counted twice or a repeated sum would break the
    // sequence.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(maxInFlight, 3);
    EXPECT_EQ(started, 10);
}

TEST_F(PrefetcherFixture, RefreshedURLCountsOnce) {
    // Cached first, then refreshed: the cached result and the new download are one URL.
    expected = 1;
    // A single request already fills the batch, so neither download is held.
    batch = 1;
    auto url = URL::parse(server.url("/img/1"));
    int ends = 0;
    prefetcher->prefetchURLs({url}, nullptr, [&](std::uint64_t, std::uint64_t) { ++ends; });
    waitFor([&] { return ends == 1; });
    {
        std::lock_guard lock(mutex);
        expected = 2;
    }
    std::vector<std::uint64_t> progress;
    std::uint64_t endFinished = 0;
    prefetcher->prefetchURLs(
        {url}, IMLoadOptionRefreshCached, nullptr,
        [&](std::uint64_t finished, std::uint64_t) { progress.push_back(finished); },
        [&](std::uint64_t finished, std::uint64_t) {
            ++ends;
            endFinished = finished;
        });
    waitFor([&] { return ends == 2; });
    // Let the refresh's download finish and report, if it were counted.
    waitFor([&] {
        std::lock_guard lock(mutex);
        // The second start shows that the refresh went to the server although the image was
        // cached.
        return started == 2 && inFlight == 0;
    });
    // A hop through the global queue and back to the main one gives a report already on its way
    // time to arrive, so a second count would show in progress.
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    EXPECT_EQ(endFinished, 1u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1}));
}

TEST_F(PrefetcherFixture, CancelledTokenCallsNothingAndItsQueuedURLsAreNeverRequested) {
    // Width one leaves four of the five URLs queued behind the first, which is the state the
    // cancel has to meet.
    prefetcher->setMaxConcurrentPrefetchCount(1);
    batch = 2; // hold the first request until released
    std::vector<std::optional<URL>> urls;
    for (int i = 0; i < 5; ++i)
        urls.push_back(URL::parse(server.url("/img/" + std::to_string(i))));
    int calls = 0;
    auto token = prefetcher->prefetchURLs(
        urls, [&](std::uint64_t, std::uint64_t) { ++calls; },
        [&](std::uint64_t, std::uint64_t) { ++calls; });
    waitFor([&] {
        std::lock_guard lock(mutex);
        return started == 1;
    });
    // Cancelled while the first request is still held, so that load cannot finish and be reported
    // beforehand.
    token->cancel();
    release();
    waitFor([&] {
        std::lock_guard lock(mutex);
        return inFlight == 0;
    });
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    EXPECT_EQ(calls, 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 1);
}

// No token comes back, and the end block runs inside the call itself: ends is already 1 although
// no loop was pumped.
TEST_F(PrefetcherFixture, EmptyListEndsAtOnce) {
    int ends = 0;
    EXPECT_FALSE(prefetcher->prefetchURLs({}, nullptr, [&](std::uint64_t f, std::uint64_t s) {
        EXPECT_EQ(f + s, 0u);
        ++ends;
    }));
    EXPECT_EQ(ends, 1);
}

namespace {

struct RecordingDelegate : IMImagePrefetcherDelegate {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
    void didPrefetchURL(IMImagePrefetcher&, const std::optional<URL>&, std::uint64_t finished,
                        std::uint64_t total) override {
        progress.emplace_back(finished, total);
    }
    void didFinish(IMImagePrefetcher&, std::uint64_t total, std::uint64_t skipped) override {
        ends.emplace_back(total, skipped);
    }
};

} // namespace

TEST_F(PrefetcherFixture, TwoListsAreSummedAndOnlyTheLastEndReachesTheDelegate) {
    auto delegate = std::make_shared<RecordingDelegate>();
    prefetcher->delegate = delegate;
    {
        std::lock_guard lock(mutex);
        // Six requests follow in all; from the fifth start on, none is held.
        expected = 5;
    }
    std::vector<std::optional<URL>> first, second;
    for (int i = 0; i < 3; ++i)
        first.push_back(URL::parse(server.url("/img/" + std::to_string(i))));
    for (int i = 3; i < 5; ++i)
        second.push_back(URL::parse(server.url("/img/" + std::to_string(i))));
    second.push_back(URL::parse(server.url("/missing/9")));
    int ends = 0;
    auto count = [&](std::uint64_t, std::uint64_t) { ++ends; };
    // The main loop does not run between these two calls, so the delegate hears nothing from it
    // until both lists are known to the prefetcher.
    prefetcher->prefetchURLs(first, nullptr, count);
    prefetcher->prefetchURLs(second, nullptr, count);
    waitFor([&] { return ends == 2; });
    ASSERT_FALSE(delegate->progress.empty());
    // While both run the totals add up to six.
    EXPECT_EQ(delegate->progress.front().second, 6u);
    // One end report, for the list that ended last, counting only that list.
    ASSERT_EQ(delegate->ends.size(), 1u);
    // Both lists hold three URLs, so the count is 3 whichever ends last. The skipped count is 1 if
    // that is the second list, with its 404, and 0 if it is the first.
    EXPECT_EQ(delegate->ends.front().first, 3u);
    EXPECT_LE(delegate->ends.front().second, 1u);
}

// A cancel silences the blocks given with the token, but a load that had already reached the
// server is still reported to the delegate, once.
TEST_F(PrefetcherFixture, LoadStartedBeforeACancelStillReachesTheDelegate) {
    auto delegate = std::make_shared<RecordingDelegate>();
    prefetcher->delegate = delegate;
    prefetcher->setMaxConcurrentPrefetchCount(1);
    batch = 2; // hold the first request until released
    std::vector<std::optional<URL>> urls;
    for (int i = 0; i < 4; ++i)
        urls.push_back(URL::parse(server.url("/img/" + std::to_string(i))));
    int calls = 0;
    auto token = prefetcher->prefetchURLs(
        urls, [&](std::uint64_t, std::uint64_t) { ++calls; },
        [&](std::uint64_t, std::uint64_t) { ++calls; });
    waitFor([&] {
        std::lock_guard lock(mutex);
        return started == 1;
    });
    token->cancel();
    token.reset(); // the caller lets go of its token too
    release();
    // The load already under way ends (cancelled) and is counted: the delegate hears of it,
    // outside the sums, since the request no longer runs. Nothing else is loaded or reported.
    waitFor([&] { return !delegate->progress.empty(); });
    EXPECT_EQ(delegate->progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    EXPECT_EQ(delegate->progress.size(), 1u);
    EXPECT_TRUE(delegate->ends.empty());
    EXPECT_EQ(calls, 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 1);
}

TEST_F(PrefetcherFixture, DelegateQueueCarriesEveryReport) {
    EXPECT_EQ(prefetcher->delegateQueue(), dispatch::Queue::main());
    auto reports = dispatch::Queue::serial("prefetch.reports");
    prefetcher->setDelegateQueue(reports);
    EXPECT_EQ(prefetcher->delegateQueue(), reports);
    ASSERT_TRUE(prefetcher->callbackQueue);
    EXPECT_EQ(prefetcher->callbackQueue->policy(), IMCallbackQueue::kDispatch);

    struct QueueDelegate : IMImagePrefetcherDelegate {
        dispatch::QueuePtr expected;
        std::atomic<int> onQueue{0}, offQueue{0};
        void didPrefetchURL(IMImagePrefetcher&, const std::optional<URL>&, std::uint64_t,
                            std::uint64_t) override {
            ++(dispatch::Queue::current() == expected ? onQueue : offQueue);
        }
        void didFinish(IMImagePrefetcher&, std::uint64_t, std::uint64_t) override {
            ++(dispatch::Queue::current() == expected ? onQueue : offQueue);
        }
    };
    auto delegate = std::make_shared<QueueDelegate>();
    delegate->expected = reports;
    prefetcher->delegate = delegate;
    // This is the fixture's counter, not the delegate's queue of the same name. Two requests
    // cannot fill the batch of 3, so the second start has to free both, or they would sit out the
    // 5 s cap.
    expected = 2;
    std::atomic<bool> ended{false};
    std::atomic<bool> endOnQueue{false};
    prefetcher->prefetchURLs({URL::parse(server.url("/img/1")), URL::parse(server.url("/img/2"))},
                             nullptr, [&](std::uint64_t, std::uint64_t) {
                                 // Stored before ended, so the main thread reads the final value
                                 // once it sees ended.
                                 endOnQueue = dispatch::Queue::current() == reports;
                                 ended = true;
                             });
    waitFor([&] { return ended.load(); });
    EXPECT_TRUE(endOnQueue);
    EXPECT_EQ(delegate->onQueue, 3); // two URLs and the end
    EXPECT_EQ(delegate->offQueue, 0);
}

namespace {

// A loader whose requests run a hook as they start and whose cancel answers at once, on the
// cancelling thread.
class InlineCancelLoader : public IMImageLoader {
public:
    // Runs inside requestImageWithURL before the request is returned, so a cancel made here comes
    // when the prefetcher does not yet hold the operation.
    std::function<void()> onRequest;
    using Request = qx::imaging::test::AnsweredOnceRequest;
    bool canRequestImageForURL(const std::optional<URL>&, IMLoadOptions,
                               const IMLoadContext*) override {
        return true;
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>&, IMLoadOptions,
                                            const IMLoadContext*, IMImageLoaderProgressBlock,
                                            IMImageLoaderCompletedBlock completed) override {
        auto request = std::make_shared<Request>();
        request->completed = std::move(completed);
        if (onRequest) onRequest();
        return request;
    }
    bool shouldBlockFailedURL(const std::optional<URL>&, const Error&, IMLoadOptions,
                              const IMLoadContext*) override {
        return false;
    }
};

} // namespace

// The token is cancelled while its load starts, and the load's cancel is delivered at once on
// the prefetching thread (callbacks invoked in place): the prefetcher used to cancel the load
// holding the token's lock, which the delivery takes again, and hung there.
TEST(PrefetcherInline, CancelDeliveredAtOnceReachesTheDelegate) {
    // A deadlock would never return, so the body runs under a limit that turns a hang into a
    // failure.
    fx::expectReturnsWithin(60, [] {
        dispatch::MainLoop::bindToCurrentThread();
        qx::test::TempHome home;
        std::string folder = home.file("caches");
        auto loader = std::make_shared<InlineCancelLoader>();
        auto manager =
            IMImageManager::create(IMImageCache::initWithNamespace("inline", &folder), loader);
        auto prefetcher = IMImagePrefetcher::create(manager);
        struct Delegate : IMImagePrefetcherDelegate {
            std::atomic<int> reports{0};
            void didPrefetchURL(IMImagePrefetcher&, const std::optional<URL>&, std::uint64_t,
                                std::uint64_t) override {
                ++reports;
            }
        };
        auto delegate = std::make_shared<Delegate>();
        prefetcher->delegate = delegate;
        auto inPlace = std::make_shared<IMCallbackQueue>(dispatch::Queue::global());
        // With kInvoke the callback runs on the thread that delivers it and not on the queue given
        // above, so the answer to a cancel comes back while the cancel is still on the stack.
        inPlace->setPolicy(IMCallbackQueue::kInvoke);
        IMLoadContext context;
        IMContextSetObject(context, IMLoadContextCallbackQueue, inPlace);
        std::mutex mutex;
        std::shared_ptr<IMImagePrefetchToken> token;
        std::unique_lock hold(mutex); // the hook waits until the token is known
        loader->onRequest = [&] {
            // Blocks the loading thread until the token has been assigned. This needs the load to
            // start on another thread than the one calling prefetchURLs, which holds the mutex.
            std::lock_guard lock(mutex);
            token->cancel();
        };
        // The request goes to the loader above, which opens no connection, so nothing has to
        // listen at this URL.
        token = prefetcher->prefetchURLs({URL::parse("http://127.0.0.1:9/inline.png")},
                                         IMLoadOptionLoaderOnly, &context, nullptr, nullptr);
        hold.unlock();
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return delegate->reports > 0; }, 20s));
        EXPECT_EQ(delegate->reports, 1);
    });
}
