// Loads by URL into views as a user sees them: an animated GIF and an animated WebP served a
// part at a time into an animated image view (partial frames first, then every frame plays),
// and the progress object of a label load.
#include "TestServer.h"
#include "imaging/ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/views/IMAnimatedImageView.h"
#include "imaging/views/IMWebImageView.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

class StandInLink : public IMDisplayLink {
public:
    StandInLink() : IMDisplayLink(nullptr) {}
    double duration() const override { return 0.1; }
};

void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(dispatch::MainLoop::runUntil(done, 20s));
}

// Serves one file, holding each request at the number of bytes the test allows so far. The
// bytes and the gate are shared with the server's handler: the server (a fixture member)
// outlives the test body, and its thread may still be writing when this object goes.
class MeteredFile {
public:
    MeteredFile(qx::test::TestServer& server, const std::string& path, Data bytes,
                const std::string& type)
        : state_(std::make_shared<State>()) {
        state_->bytes = std::move(bytes);
        server.server().Get(path, [state = state_, type](const httplib::Request&,
                                                         httplib::Response& res) {
            res.set_content_provider(
                state->bytes.size(), type,
                [state](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::unique_lock lock(state->mutex);
                    state->changed.wait_for(
                        lock, 20s, [&] { return state->allowed > offset || state->stopped; });
                    if (state->allowed <= offset) return false;
                    std::size_t n = state->allowed - offset;
                    lock.unlock();
                    return sink.write(reinterpret_cast<const char*>(state->bytes.data()) + offset,
                                      n);
                });
        });
    }
    ~MeteredFile() { allow(state_->bytes.size(), true); }
    void allow(std::size_t bytes, bool stop = false) {
        std::lock_guard lock(state_->mutex);
        state_->allowed = std::min(bytes, state_->bytes.size());
        state_->stopped = stop;
        state_->changed.notify_all();
    }
    const Data& bytes() const { return state_->bytes; }

private:
    struct State {
        Data bytes;
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t allowed = 0;
        bool stopped = false;
    };
    std::shared_ptr<State> state_;
};

// The shortest prefix of which the coder reads `frames` whole frames.
std::size_t prefixWithFrames(const IMImageCoderPtr& coderClass, const Data& file,
                             std::uint64_t frames) {
    auto progressive = std::dynamic_pointer_cast<IMProgressiveImageCoder>(coderClass);
    for (std::size_t cut = 1; cut < file.size(); ++cut) {
        auto coder = std::dynamic_pointer_cast<IMAnimatedImageCoder>(
            progressive->initIncrementalWithOptions({}));
        std::dynamic_pointer_cast<IMProgressiveImageCoder>(coder)->updateIncrementalData(
            Data(file.begin(), file.begin() + std::ptrdiff_t(cut)), false);
        if (coder->animatedImageFrameCount() >= frames) return cut;
    }
    return file.size();
}

struct LoadFixture : ::testing::Test {
    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        cache = IMImageCache::initWithNamespace("loads", &folder);
        manager = IMImageManager::create(cache, IMImageDownloader::create());
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
        // Animated WebP is decoded as an animation only with its coder registered.
        IMImageCodersManager::sharedManager()->addCoder(IMImageAWebPCoder::sharedCoder());
    }
    void TearDown() override {
        IMImageCodersManager::sharedManager()->removeCoder(IMImageAWebPCoder::sharedCoder());
    }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    qx::test::TestServer server;
    std::shared_ptr<IMImageCache> cache;
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
};

// Four solid 16 x 16 frames: red, green, blue, yellow.
std::vector<Data> fourColours() {
    const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    std::vector<Data> frames;
    for (const auto& c : colours) {
        Data rgba;
        for (int i = 0; i < 16 * 16; ++i)
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        frames.push_back(rgba);
    }
    return frames;
}

} // namespace

TEST_F(LoadFixture, AnimationsArrivingSlowlyShowPartialFramesThenPlayEveryFrame) {
    std::vector<fx::GIFFrame> gifFrames;
    for (int i = 0; i < 4; ++i)
        gifFrames.push_back({Data(16 * 16, std::uint8_t(i)), 10});
    struct Case {
        const char* path;
        const char* type;
        Data file;
        IMImageCoderPtr coder;
    } cases[] = {
        {"/slow.gif", "image/gif", fx::gifFile(16, 16, gifFrames, 0),
         IMImageGIFCoder::sharedCoder()},
        {"/slow.webp", "image/webp", fx::webpAnimated(16, 16, fourColours(), 100, 0),
         IMImageAWebPCoder::sharedCoder()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        MeteredFile file(server, c.path, c.file, c.type);
        QWidget window;
        window.resize(40, 40);
        auto* view = new IMAnimatedImageView(&window);
        view->setGeometry(0, 0, 16, 16);
        window.show();
        int calls = 0;
        std::optional<Error> error;
        im_setImageWithURL(
            view, url(c.path), nullptr, IMLoadOptionProgressive, &context, nullptr,
            [&](IMImagePtr, std::optional<Error> e, IMCacheType, const std::optional<URL>&) {
                ++calls;
                error = e;
            });
        // Two whole frames arrive: the view shows an animation still loading.
        file.allow(prefixWithFrames(c.coder, c.file, 2));
        waitFor([&] {
            auto animated = std::dynamic_pointer_cast<IMAnimatedImage>(view->image());
            return animated && im_isIncremental(*animated) &&
                   animated->animatedImageFrameCount() >= 2;
        });
        EXPECT_TRUE(view->isProgressive());
        EXPECT_EQ(calls, 0);
        // The rest arrives: the whole animation, every frame played in turn.
        file.allow(c.file.size());
        waitFor([&] { return calls == 1; });
        ASSERT_FALSE(error) << error->description();
        auto whole = std::dynamic_pointer_cast<IMAnimatedImage>(view->image());
        ASSERT_TRUE(whole);
        EXPECT_FALSE(im_isIncremental(*whole));
        EXPECT_EQ(whole->animatedImageFrameCount(), 4u);
        EXPECT_FALSE(view->isProgressive());
        ASSERT_TRUE(view->player());
        auto link = std::make_shared<StandInLink>();
        view->player()->setDisplayLink(link);
        link->addToRunLoop("NSRunLoopCommonModes");
        view->startAnimating();
        std::set<std::uint64_t> shown;
        for (int tick = 0; tick < 12; ++tick) {
            view->player()->displayDidRefresh(*link);
            view->player()->framePool()->fetchQueue()->waitUntilAllOperationsAreFinished();
            if (view->currentFrame()) shown.insert(view->currentFrameIndex());
        }
        EXPECT_EQ(shown, (std::set<std::uint64_t>{0, 1, 2, 3}));
        EXPECT_TRUE(view->animates());
    }
}

// The progress of a label load: 0 while the load waits for its bytes, all bytes at the end;
// a cache hit, which counts nothing, ends at 1 of 1.
TEST_F(LoadFixture, TheProgressOfALabelLoadRunsFromNothingToWhole) {
    Data png = fx::pngFile(12, 8, fx::pattern(12, 8, 3));
    MeteredFile file(server, "/progress.png", png, "image/png");
    QLabel label;
    std::vector<std::pair<std::int64_t, std::int64_t>> reported;
    int calls = 0;
    auto done = [&](IMImagePtr, std::optional<Error>, IMCacheType, const std::optional<URL>&) {
        ++calls;
    };
    im_setImageWithURL(
        &label, url("/progress.png"), nullptr, 0, &context,
        [&](std::int64_t received, std::int64_t expected, const std::optional<URL>&) {
            reported.emplace_back(received, expected);
        },
        done);
    auto progress = im_imageProgress(&label);
    EXPECT_EQ(im_latestOperationKey(&label), "QLabel");
    EXPECT_EQ(progress->completedUnitCount(), 0);
    EXPECT_EQ(progress->fractionCompleted(), 0);
    file.allow(png.size());
    waitFor([&] { return calls == 1; });
    EXPECT_EQ(progress->totalUnitCount(), std::int64_t(png.size()));
    EXPECT_EQ(progress->completedUnitCount(), std::int64_t(png.size()));
    EXPECT_EQ(progress->fractionCompleted(), 1);
    EXPECT_FALSE(reported.empty());
    EXPECT_FALSE(label.pixmap().isNull());

    // From the memory cache: reset at the start, 1 of 1 at the end.
    im_setImageWithURL(&label, url("/progress.png"), nullptr, 0, &context, nullptr, done);
    waitFor([&] { return calls == 2; });
    EXPECT_EQ(im_imageProgress(&label), progress);
    EXPECT_EQ(progress->totalUnitCount(), 1);
    EXPECT_EQ(progress->completedUnitCount(), 1);
}
