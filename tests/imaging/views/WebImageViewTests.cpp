/*
 * Runs image loads for labels and buttons from a loopback server through a real downloader and
 * cache, and checks what the view shows and what the completion hears. The fixture sets up the
 * server, the manager and a context that directs loads to it, and a shared recorder keeps each
 * load's answer. Every picture has its own width, so a pixmap's width tells which one a view
 * holds. Answers arrive through the main queue, so a test must wait for them before checking the
 * view. Tests about cancelled or outlived loads use a route that answers only after release() or a
 * time limit.
 */
#include "TestServer.h"
#include "imaging/ImagingFixtures.h"
#include "imaging/MainQueueWaits.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "imaging/views/IMWebImageView.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

using fx::settle;
using fx::waitFor;

// What a load's completion was given, and how often it was called. The count lets a test catch a
// second call as well as a missing one.
struct Outcome {
    int calls = 0;
    IMImagePtr image;
    std::optional<Error> error;
};

// The returned completion shares ownership of the outcome, so an answer that comes after the
// test's own pointer is gone still writes to live memory.
IMExternalCompletion recorder(std::shared_ptr<Outcome> outcome) {
    return [outcome](IMImagePtr image, std::optional<Error> error, IMCacheType,
                     const std::optional<URL>&) {
        ++outcome->calls;
        outcome->image = image;
        outcome->error = error;
    };
}

// Serves three pictures 8, 9 and 10 pixels wide and a held one 30 wide, against a placeholder of
// 4.
struct ViewFixture : ::testing::Test {
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            Data png = fx::pngFile(8 + i, 6, fx::pattern(8 + i, 6, i));
            server.server().Get("/v" + std::to_string(i) + ".png", [png](const httplib::Request&,
                                                                         httplib::Response& res) {
                res.set_content(std::string(png.begin(), png.end()), "image/png");
            });
        }
        server.server().Get("/held.png", [this](const httplib::Request&, httplib::Response& res) {
            // Waits on a server thread until release(), with 10 s as the limit. The flag is
            // checked first, so a request that arrives after the release does not wait.
            std::unique_lock lock(gateMutex);
            gate.wait_for(lock, 10s, [this] { return released; });
            Data png = fx::pngFile(30, 30, fx::pattern(30, 30, 9));
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        cache = IMImageCache::initWithNamespace("views", &folder);
        manager = IMImageManager::create(cache, IMImageDownloader::create());
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
    }
    void TearDown() override { release(); }
    // Can be called more than once: a test may release early, and TearDown does it again so that
    // no handler is left waiting.
    void release() {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    qx::test::TestServer server;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    std::shared_ptr<IMImageCache> cache;
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
    IMImagePtr placeholder = std::make_shared<IMImage>(4, 4, fx::pattern(4, 4, 42, true));
};

} // namespace

TEST_F(ViewFixture, PlaceholderThenImage) {
    QLabel label;
    auto outcome = std::make_shared<Outcome>();
    im_setImageWithURL(&label, url("/v1.png"), placeholder, 0, &context, recorder(outcome));
    // No loop has run since the call, so the placeholder must have been set within it.
    EXPECT_EQ(label.pixmap().width(), 4); // the placeholder at once, on the main thread
    waitFor([&] { return outcome->calls == 1; });
    EXPECT_EQ(label.pixmap().width(), 9);
    // A label's main image is filed under its class name, "QLabel".
    EXPECT_EQ(im_imageURL(&label, "QLabel"), url("/v1.png"));
}

TEST_F(ViewFixture, SecondLoadCancelsTheFirst) {
    QLabel label;
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
    im_setImageWithURL(&label, url("/held.png"), placeholder, 0, &context, recorder(first));
    // The first load cannot have finished, as its answer is still held, so its completion can come
    // only from being cancelled here.
    im_setImageWithURL(&label, url("/v2.png"), placeholder, 0, &context, recorder(second));
    waitFor([&] { return first->calls == 1 && second->calls == 1; });
    // Lets the held answer go after the cancellation. Had it still reached the label, the width
    // would be 30 and not 10.
    release();
    settle();
    EXPECT_EQ(first->calls, 1);
    ASSERT_TRUE(first->error);
    EXPECT_EQ(first->error->code, IMImageErrorCancelled);
    EXPECT_EQ(label.pixmap().width(), 10);
}

// Both loads carry the option, and both completions must bring an image. Which picture the label
// ends up with is not checked, since the answers may come in either order.
TEST_F(ViewFixture, NoAutoCancelLetsBothRun) {
    QLabel label;
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
    im_setImageWithURL(&label, url("/v0.png"), nullptr, IMLoadOptionNoAutoCancel, &context,
                       recorder(first));
    im_setImageWithURL(&label, url("/v2.png"), nullptr, IMLoadOptionNoAutoCancel, &context,
                       recorder(second));
    waitFor([&] { return first->calls == 1 && second->calls == 1; });
    EXPECT_TRUE(first->image);
    EXPECT_TRUE(second->image);
}

TEST_F(ViewFixture, DelayPlaceholderAndNoAutoSetImage) {
    QLabel delayed;
    auto failed = std::make_shared<Outcome>();
    server.server().Get("/404.png",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    im_setImageWithURL(&delayed, url("/404.png"), placeholder, IMLoadOptionDelayPlaceholder,
                       &context, recorder(failed));
    EXPECT_TRUE(delayed.pixmap().isNull()); // not shown at the start
    waitFor([&] { return failed->calls == 1; });
    EXPECT_EQ(delayed.pixmap().width(), 4); // shown when the load ends without an image

    QLabel manual;
    auto loaded = std::make_shared<Outcome>();
    // The completion gets the image, but the label is left for the caller to set.
    im_setImageWithURL(&manual, url("/v0.png"), placeholder, IMLoadOptionNoAutoSetImage, &context,
                       recorder(loaded));
    waitFor([&] { return loaded->calls == 1; });
    EXPECT_TRUE(loaded->image);
    EXPECT_EQ(manual.pixmap().width(), 4); // still the placeholder
}

TEST_F(ViewFixture, DestroyedViewGetsNothing) {
    auto outcome = std::make_shared<Outcome>();
    {
        QLabel label;
        // The answer is held until the block has destroyed the label, so the load cannot deliver
        // while the view exists.
        im_setImageWithURL(&label, url("/held.png"), placeholder, IMLoadOptionNoAutoCancel,
                           &context, recorder(outcome));
    }
    release();
    // The expected number of calls is 0, so there is no call to wait for. The test waits for the
    // manager to be idle and then lets queued deliveries run, so that a late call would be
    // counted.
    waitFor([&] { return !manager->isRunning(); });
    settle();
    EXPECT_EQ(outcome->calls, 0);
}

TEST_F(ViewFixture, ButtonImageAndAlternateImageAreIndependent) {
    QPushButton button;
    auto image = std::make_shared<Outcome>(), alternate = std::make_shared<Outcome>();
    im_setImageWithURL(&button, url("/v0.png"), nullptr, 0, &context, recorder(image));
    // Kept under a key of its own, "alternateImage", so starting it does not cancel the load of
    // the main image.
    im_setAlternateImageWithURL(&button, url("/v2.png"), nullptr, 0, &context, recorder(alternate));
    waitFor([&] { return image->calls == 1 && alternate->calls == 1; });
    // The main image is looked up in the icon's Off state and the alternate one in its On state.
    EXPECT_FALSE(button.icon().pixmap(QSize(10, 6), QIcon::Normal, QIcon::Off).isNull());
    EXPECT_FALSE(button.icon().pixmap(QSize(10, 6), QIcon::Normal, QIcon::On).isNull());
    EXPECT_EQ(im_imageURL(&button, "alternateImage"), url("/v2.png"));
    EXPECT_EQ(im_imageURL(&button, "QPushButton"), url("/v0.png"));
}

TEST_F(ViewFixture, ToolsWithANonURLStringShowThePlaceholderAndFailWith1000) {
    QLabel label;
    const std::string notURL = "::: not a url";
    auto outcome = std::make_shared<Outcome>();
    // The load still calls its completion when the address is unusable, here with the invalid URL
    // error.
    im_setImageWithURL(&label, URL::parse(notURL), placeholder, 0, &context, recorder(outcome));
    waitFor([&] { return outcome->calls == 1; });
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, IMImageErrorInvalidURL);
    QLabel viaTools;
    // This path takes no completion, so the placeholder on the label is the sign that it worked.
    QXWebImageTools::xl_setImageWithUrlString(&notURL, placeholder, &viaTools);
    EXPECT_EQ(viaTools.pixmap().width(), 4);
}

TEST_F(ViewFixture, ScaledImageShowsAtItsPointSize) {
    Data png = fx::pngFile(40, 20, fx::pattern(40, 20, 3));
    server.server().Get("/big@2x.png", [png](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    QLabel label;
    auto outcome = std::make_shared<Outcome>();
    im_setImageWithURL(&label, url("/big@2x.png"), nullptr, 0, &context, recorder(outcome));
    waitFor([&] { return outcome->calls == 1; });
    ASSERT_TRUE(outcome->image);
    // The @2x in the served name gives the pixmap a ratio of 2, so 40 by 20 pixels show as 20 by
    // 10 points.
    EXPECT_EQ(label.pixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(label.pixmap().deviceIndependentSize().toSize(), QSize(20, 10));
    label.resize(60, 40);
    // Saves a picture of the label when the variable names a path; the checks above do not depend
    // on it.
    if (const char* out = std::getenv("QX_VIEW_SNAPSHOT")) label.grab().save(out);
}
