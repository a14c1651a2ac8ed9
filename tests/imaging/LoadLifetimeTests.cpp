// Loads that outlive whoever started them: the manager and prefetcher let go while a load runs,
// and a process that exits while a load's blocks still run on the detached worker threads.
#include "ImagingFixtures.h"
#include "imaging/IMImagePrefetcher.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <unistd.h>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// Answers each request from a worker block that waits until the test opens the gate, then
// decodes a PNG with the shared coders and completes: a download whose bytes are in but
// whose decode and delivery have not run yet.
class HeldLoader : public IMImageLoader, public std::enable_shared_from_this<HeldLoader> {
public:
    std::counting_semaphore<64> gate{0}, requested{0}, delivered{0};
    Data png = fx::pngFile(4, 4, fx::pattern(4, 4, 3));

    bool canRequestImageForURL(const std::optional<URL>&, IMLoadOptions,
                               const IMLoadContext*) override {
        return true;
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>&, IMLoadOptions,
                                            const IMLoadContext*, IMImageLoaderProgressBlock,
                                            IMImageLoaderCompletedBlock completed) override {
        // The block holds the loader: it may run after every other owner has let go.
        dispatch::Queue::global()->async([self = shared_from_this(), completed] {
            self->gate.acquire();
            auto image =
                IMImageCodersManager::sharedManager()->decodedImageWithData(&self->png, {});
            completed(image, self->png, std::nullopt, true);
            self->delivered.release();
        });
        requested.release();
        return nullptr;
    }
    bool shouldBlockFailedURL(const std::optional<URL>&, const Error&, IMLoadOptions,
                              const IMLoadContext*) override {
        return false;
    }
};

std::optional<URL> imageURL() {
    return URL::parse("http://127.0.0.1:9/held.png");
}

} // namespace

TEST(LoadLifetime, ALoadWhoseManagerAndPrefetcherWentFinishesAndThenFreesThem) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::TempHome home;
    std::string folder = home.file("caches");
    auto cache = IMImageCache::initWithNamespace("lifetime", &folder);
    auto loader = std::make_shared<HeldLoader>();
    auto manager = IMImageManager::create(cache, loader);
    auto prefetcher = IMImagePrefetcher::create(manager);
    bool ended = false;
    prefetcher->prefetchURLs({imageURL()}, nullptr,
                             [&](std::uint64_t, std::uint64_t) { ended = true; });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return loader->requested.try_acquire(); }, 10s));

    std::weak_ptr<IMImageManager> weakManager = manager;
    std::weak_ptr<IMImagePrefetcher> weakPrefetcher = prefetcher;
    manager.reset();
    prefetcher.reset();
    // The load does not keep the prefetcher (only the step that started it, which ends).
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return weakPrefetcher.expired(); }, 10s));
    loader->gate.release();
    ASSERT_TRUE(loader->delivered.try_acquire_for(10s));
    // The load stored its image and let the manager go once its last block ran; the
    // prefetcher that asked for it is gone, so nobody hears of its end.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return weakManager.expired(); }, 10s));
    EXPECT_FALSE(ended);
    std::string key = imageURL()->absoluteString();
    EXPECT_TRUE(cache->diskImageDataExistsWithKey(&key));
}

namespace {

// Shared with the exit handler, which runs after the static destructors: never destroyed.
struct ExitingLoad {
    std::shared_ptr<HeldLoader> loader = std::make_shared<HeldLoader>();
    std::shared_ptr<IMImageCache> cache;
    std::string folder;
};
ExitingLoad* exitingLoad = nullptr;

// Lets the held load finish during exit and waits for it (bounded), so that its blocks run
// after the static destructors, as a download finishing on a worker thread would.
void finishLoadDuringExit() {
    exitingLoad->loader->gate.release();
    bool delivered = exitingLoad->loader->delivered.try_acquire_for(10s);
    exitingLoad->cache->ioQueue()->sync([] {}); // the store it started
    std::error_code ignored;
    std::filesystem::remove_all(exitingLoad->folder, ignored);
    if (!delivered) std::_Exit(2);
}

} // namespace

// The library's shared objects (the main callback queue, the coders, default settings) outlive
// the static destructors: a decode and delivery still running on a worker thread while the
// process exits finds them in place instead of freed memory. Under AddressSanitizer a freed one
// ends the process with its report (exit code 1) instead of 0.
TEST(LoadLifetime, ALoadFinishingWhileTheProcessExitsFindsTheSharedObjects) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the shared objects exist: it runs after their destructors
            // would have run.
            std::atexit(finishLoadDuringExit);
            exitingLoad = new ExitingLoad();
            exitingLoad->folder =
                ::testing::TempDir() + "qx-imaging-exit-" + std::to_string(::getpid());
            exitingLoad->cache = IMImageCache::initWithNamespace("exit", &exitingLoad->folder);
            auto manager = IMImageManager::create(exitingLoad->cache, exitingLoad->loader);
            auto& loader = *exitingLoad->loader;
            // One load finishes, as in a program that has been running a while; a second one
            // is past the cache (asked on the main callback queue) and waits to be decoded.
            loader.gate.release();
            bool first = false;
            manager->loadImageWithURL(
                imageURL(), 0, nullptr, nullptr,
                [&](IMImagePtr image, auto&&...) { first = image != nullptr; });
            bool ready = dispatch::MainLoop::runUntil([&] { return first; }, 10s);
            loader.requested.acquire();
            loader.delivered.acquire();
            manager->loadImageWithURL(URL::parse("http://127.0.0.1:9/second.png"), 0, nullptr,
                                      nullptr, nullptr);
            ready = ready && dispatch::MainLoop::runUntil(
                                 [&] { return loader.requested.try_acquire(); }, 10s);
            std::exit(ready ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
