// Loads started and fed off the main thread while the main thread works on the same view.
#include "imaging/cache/IMImageCache.h"
#include "imaging/views/HeldLoader.h"
#include "imaging/views/IMImageIndicator.h"
#include "imaging/views/IMWebImageView.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;

namespace {

void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(dispatch::MainLoop::runUntil(done, 30s));
}

struct RaceFixture : ::testing::Test {
    void SetUp() override {
        manager = IMImageManager::create(IMImageCache::initWithNamespace("races", &folder), loader);
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
    }
    void TearDown() override {
        manager->cancelAll();
        loader->forget();
        // Lets the cancelled loads' deliveries through before the fixture goes.
        bool flushed = false;
        dispatch::Queue::global()->async(
            [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
        waitFor([&] { return flushed; });
    }
    std::optional<URL> url(int i) {
        return URL::parse("http://127.0.0.1:9/race" + std::to_string(i) + ".png");
    }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    std::shared_ptr<qx::imaging::test::HeldLoader> loader =
        std::make_shared<qx::imaging::test::HeldLoader>();
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
};

} // namespace

// Loads started on a worker thread while the main thread asks for the view's progress: every
// load must still be kept as the view's running one, so that the next load cancels it.
TEST_F(RaceFixture, ALoadOffTheMainThreadIsKeptWhileTheProgressIsAskedFor) {
    QLabel label;
    constexpr int kLoads = 3000;
    std::vector<IMImageCombinedOperationPtr> operations(kLoads);
    std::atomic<bool> started{false}, finished{false};
    std::thread worker([&] {
        while (!started)
            std::this_thread::yield();
        for (int i = 0; i < kLoads; ++i)
            operations[i] =
                im_setImageWithURL(&label, url(i), nullptr, IMLoadOptionLoaderOnly, &context);
        finished = true;
    });
    started = true;
    while (!finished)
        im_imageProgress(&label);
    worker.join();
    int kept = 0;
    for (int i = 0; i + 1 < kLoads; ++i)
        kept += operations[i]->isCancelled();
    EXPECT_EQ(kept, kLoads - 1) << "loads left running by the next load of the view";
    EXPECT_FALSE(operations.back()->isCancelled());
}

// A load's progress is fed on the loader's thread, where the view may be gone: the feed holds
// the load's own state and reaches the view only through a weak pointer, never by its address.
// A view made later at the same address (as the allocator likes to do) keeps its own progress.
TEST_F(RaceFixture, TheFeedOfADestroyedViewsLoadNeverReachesAnotherView) {
    auto* first = new QLabel;
    im_setImageIndicator(first, IMImageProgressIndicator::defaultIndicator());
    auto operation = im_setImageWithURL(first, url(1), nullptr, IMLoadOptionLoaderOnly, &context);
    IMImageLoaderProgressBlock feed = loader->progress();
    ASSERT_TRUE(feed);
    void* address = first;
    delete first;
    std::vector<std::unique_ptr<QLabel>> made;
    while (made.size() < 64 &&
           static_cast<void*>(made.empty() ? nullptr : made.back().get()) != address)
        made.push_back(std::make_unique<QLabel>());
    QLabel* second = made.back().get();
    if (static_cast<void*>(second) != address)
        GTEST_SKIP() << "no view was made at the destroyed view's address";
    im_setImageWithURL(second, url(2), nullptr, IMLoadOptionLoaderOnly, &context);
    auto progress = im_imageProgress(second);
    std::thread loaderThread([&] { feed(5, 10, url(1)); });
    loaderThread.join();
    EXPECT_EQ(progress->totalUnitCount(), 0);
    EXPECT_EQ(progress->completedUnitCount(), 0);
    operation->cancel();
}

// An image already on its way to the main thread when the load is cancelled is not set: the
// cancelled load leaves the view as it was, though its completion still hears the answer.
TEST_F(RaceFixture, AnImageOnItsWayWhenTheLoadIsCancelledIsNotSet) {
    QLabel label;
    bool done = false;
    auto operation = im_setImageWithURL(&label, url(1), nullptr, IMLoadOptionLoaderOnly, &context,
                                        [&](IMImagePtr, std::optional<Error>, IMCacheType,
                                            const std::optional<URL>&) { done = true; });
    ASSERT_TRUE(operation);
    Data pixels(6 * 4 * 4, 0x80);
    auto image = std::make_shared<IMImage>(6, 4, pixels);
    // Answered on a thread of its own while the main thread runs nothing: the answer waits
    // in the main queue.
    std::thread([&] { loader->finish(image); }).join();
    im_cancelCurrentImageLoad(&label);
    EXPECT_TRUE(operation->isCancelled());
    waitFor([&] { return done; });
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    EXPECT_TRUE(label.pixmap().isNull());
}
