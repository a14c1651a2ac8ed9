// Indicators and transitions of view loads against a loopback server.
#include "TestServer.h"
#include "imaging/ImagingFixtures.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "imaging/views/IMImageIndicator.h"
#include "imaging/views/IMImageTransition.h"
#include "imaging/views/IMWebImageView.h"
#include "imaging/views/ViewLoops.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

using qx::imaging::test::spin;
using qx::imaging::test::waitFor;

// Tallies of the transition's hooks, kept in the fixture so that a test can tell how often a
// transition was prepared, animated and ended.
struct Counts {
    int prepared = 0, animated = 0, completed = 0, loads = 0;
};

// Gives each test a loopback server, a cache in a temporary home and a label with a fade set on
// it. Loads reach this manager through the context, so a test passes &context with every load. The
// members' order matters: folder is built from home, and the label is destroyed before the
// manager, the cache and the server.
struct TransitionFixture : ::testing::Test {
    void SetUp() override {
        Data png = fx::pngFile(12, 8, fx::pattern(12, 8, 3));
        server.server().Get("/t.png", [png](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        // Keeps the request waiting on a server thread until TearDown sets released, or for 10 s
        // at most, so that a forgotten release cannot hang the server. The flag is the wait's
        // predicate, so a request arriving after the release is answered at once. The body "x" is
        // no image, so a load that does get the answer still ends without one.
        server.server().Get("/held.png", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(gateMutex);
            gate.wait_for(lock, 10s, [this] { return released; });
            res.set_content("x", "image/png");
        });
        cache = IMImageCache::initWithNamespace("transitions", &folder);
        manager = IMImageManager::create(cache, IMImageDownloader::create());
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
        // Short enough to end within the tests' waits; a test that must catch the transition
        // midway raises the duration first.
        transition = IMImageTransition::fadeTransition(0.05);
        transition->prepares = [this](QWidget*, const IMImagePtr&, const std::optional<Data>&,
                                      IMCacheType,
                                      const std::optional<URL>&) { ++counts.prepared; };
        transition->animations = [this](QWidget*, const IMImagePtr&) { ++counts.animated; };
        // Adds the flag itself, so a transition that ends with finished false leaves the count as
        // it was. load() relies on this when it waits for the count to go up by one.
        transition->completion = [this](bool finished) { counts.completed += finished; };
        // The label is given the fixture's own transition object. Tests change its fields later
        // (duration, prepares, completion, avoidAutoSetImage) and count on the label's next load
        // using the changed values.
        im_setImageTransition(&label, transition);
    }
    void TearDown() override {
        // The flag is set under the mutex, so a handler that has just checked it cannot miss the
        // notification before it sleeps. Running this twice does no harm, which matters because
        // one test calls TearDown itself before gtest does.
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }
    // Loads /t.png into the label and waits for the load's completion (and, when a
    // transition is expected, for its end).
    IMCacheType load(IMLoadOptions options, bool expectTransition) {
        // -1 stands for "no answer yet". A timeout in waitFor returns from waitFor alone, so
        // load() would go on and hand back -1, which fails the caller's comparison. The value is
        // shared with the completion because that may then run after load() has returned.
        auto type = std::make_shared<IMCacheType>(-1);
        // Read before the load starts, so that a transition ending early is still seen as one more
        // than before.
        int before = counts.completed;
        im_setImageWithURL(&label, url("/t.png"), nullptr, options, &context,
                           [type](IMImagePtr, std::optional<Error>, IMCacheType t,
                                  const std::optional<URL>&) { *type = t; });
        waitFor([&] { return *type != -1; });
        if (expectTransition) waitFor([&] { return counts.completed == before + 1; });
        // The condition is never true, so this runs both loops for the full 100 ms. A transition
        // that should not have happened gets the time to show up in the counts.
        spin([] { return false; }, 100ms);
        return *type;
    }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    qx::test::TestServer server;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    std::shared_ptr<IMImageCache> cache;
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
    QLabel label;
    IMImageTransitionPtr transition;
    Counts counts;
};

} // namespace

// The loads build on one another: the first fills the cache, and clearMemory() later leaves the
// disk copy to answer. The prepared count goes 1, 1, 2, 3, stays at 3 through the two synchronous
// disk reads and ends at 4 with the forced one.
TEST_F(TransitionFixture, AfterADownloadOrDiskHitNeverAfterAMemoryHitUnlessForced) {
    EXPECT_EQ(load(0, true), IMCacheTypeNone);
    EXPECT_EQ(counts.prepared, 1);
    EXPECT_EQ(counts.animated, 1);
    EXPECT_FALSE(label.pixmap().isNull());
    // The image is in memory from the load before, so the label gets it without a transition and
    // the prepared count stays at 1.
    EXPECT_EQ(load(0, false), IMCacheTypeMemory);
    EXPECT_EQ(counts.prepared, 1);
    EXPECT_EQ(load(IMLoadOptionForceTransition, true), IMCacheTypeMemory);
    EXPECT_EQ(counts.prepared, 2);
    // Drops the memory copy alone, which makes the disk the nearest place that has the image.
    cache->clearMemory();
    EXPECT_EQ(load(0, true), IMCacheTypeDisk);
    EXPECT_EQ(counts.prepared, 3);
    // Three transitions have run to their end: the download's, the forced memory hit's and the
    // disk hit's.
    EXPECT_EQ(counts.completed, 3);
    // The view is drawn plainly once a transition has ended.
    EXPECT_EQ(label.graphicsEffect(), nullptr);
    // A disk hit the caller asked to read at once is shown at once, as a memory hit is, unless
    // the transition is forced.
    for (IMLoadOptions sync : {IMLoadOptionQueryMemoryDataSync, IMLoadOptionQueryDiskDataSync}) {
        SCOPED_TRACE(sync);
        // Cleared on each pass, so that the disk answers whatever the load before has left in
        // memory.
        cache->clearMemory();
        EXPECT_EQ(load(sync, false), IMCacheTypeDisk);
        EXPECT_EQ(counts.prepared, 3);
    }
    cache->clearMemory();
    // Forcing wins over the synchronous read: the same disk hit that was shown plainly above now
    // raises the count from 3 to 4.
    EXPECT_EQ(load(IMLoadOptionQueryDiskDataSync | IMLoadOptionForceTransition, true),
              IMCacheTypeDisk);
    EXPECT_EQ(counts.prepared, 4);
}

namespace {
// Keeps every fraction it is fed.
struct RecordingIndicator : IMImageIndicator {
    QWidget view;
    // Filled and read on the main thread, so it needs no lock.
    std::vector<double> fed;
    // The interface asks a const method for a mutable widget, and the view is a plain member,
    // hence the cast.
    QWidget* indicatorView() const override { return const_cast<QWidget*>(&view); }
    void startAnimatingIndicator() override {}
    void stopAnimatingIndicator() override {}
    void updateIndicatorProgress(double progress) override { fed.push_back(progress); }
};
} // namespace

// A body of unknown length (chunked) reports its progress as 0 until the end, never nothing.
TEST_F(TransitionFixture, AnUnknownSizeFeedsTheIndicatorZero) {
    Data png = fx::pngFile(12, 8, fx::pattern(12, 8, 3));
    server.server().Get("/chunked.png", [png](const httplib::Request&, httplib::Response& res) {
        // A chunked answer carries no Content-Length, so the client cannot know the total while it
        // reads. The provider writes the whole picture in one go, and done() sends the closing
        // chunk that ends the body.
        res.set_chunked_content_provider("image/png", [png](size_t, httplib::DataSink& sink) {
            sink.write(reinterpret_cast<const char*>(png.data()), png.size());
            sink.done();
            return true;
        });
    });
    auto indicator = std::make_shared<RecordingIndicator>();
    im_setImageIndicator(&label, indicator);
    im_setImageTransition(&label, nullptr);
    bool done = false;
    im_setImageWithURL(&label, url("/chunked.png"), nullptr, 0, &context,
                       [&](IMImagePtr, std::optional<Error>, IMCacheType,
                           const std::optional<URL>&) { done = true; });
    waitFor([&] { return done; });
    spin([] { return false; }, 50ms); // the fractions go through the main queue
    // Must stop the test here: with nothing recorded, the loop below would pass without checking
    // anything.
    ASSERT_FALSE(indicator->fed.empty());
    for (double f : indicator->fed)
        EXPECT_EQ(f, 0.0);
}

// The fixture's animations hook counts its call and sets no image. The label therefore stays empty
// although the transition ran, which shows that setting the image was left to the hook.
TEST_F(TransitionFixture, AvoidAutoSetImageLeavesTheImageToTheAnimations) {
    transition->avoidAutoSetImage = true;
    load(0, true);
    EXPECT_TRUE(label.pixmap().isNull());
    EXPECT_EQ(counts.animated, 1);
}

TEST_F(TransitionFixture, ANewerLoadStopsARunningTransition) {
    // Far longer than the test takes, so the transition is still running when the second load
    // starts and cannot have ended by itself.
    transition->duration = 30;
    int waitedFor = 0;
    im_setImageWithURL(&label, url("/t.png"), nullptr, IMLoadOptionWaitForTransition, &context,
                       [&](IMImagePtr, std::optional<Error>, IMCacheType,
                           const std::optional<URL>&) { ++waitedFor; });
    waitFor([&] { return counts.animated == 1; });
    // The fade shows as a graphics effect on the label. Without this check, the wait below for the
    // effect to go could succeed with no transition having run.
    ASSERT_NE(label.graphicsEffect(), nullptr);
    // The server holds this answer back, so what stops the transition is the start of the new load
    // and not the arrival of its image.
    im_setImageWithURL(&label, url("/held.png"), nullptr, 0, &context);
    waitFor([&] { return label.graphicsEffect() == nullptr; });
    spin([] { return false; }, 100ms);
    // Says that no completion came with finished true. A call with false would not show in this
    // count.
    EXPECT_EQ(counts.completed, 0);
    EXPECT_EQ(waitedFor, 0); // under WaitForTransition the load's completion goes with it
}

// A load's completion comes at once after its transition has started, or, under
// WaitForTransition, after the transition has ended.
TEST_F(TransitionFixture, TheLoadsCompletionWaitsForTheTransitionOnlyWhenAsked) {
    // One set of load options and the order in which the two completions are expected.
    struct Case {
        IMLoadOptions options;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"load done", "transition done"}},
        {IMLoadOptionWaitForTransition, {"transition done", "load done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::vector<std::string> order;
        // Takes the place of the fixture's hook, so counts.completed stands still here. Both
        // completions write to this pass's local vector by reference, so the wait for two entries
        // also keeps the vector alive until both have run.
        transition->completion = [&](bool) { order.push_back("transition done"); };
        // Forced: the second load is a memory hit.
        im_setImageWithURL(
            &label, url("/t.png"), nullptr, c.options | IMLoadOptionForceTransition, &context,
            [&](IMImagePtr image, std::optional<Error>, IMCacheType, const std::optional<URL>&) {
                EXPECT_TRUE(image);
                order.push_back("load done");
            });
        waitFor([&] { return order.size() == 2; });
        EXPECT_EQ(order, c.order);
    }
}

// Under DelayPlaceholder a load that ends without an image sets the placeholder then, with
// the transition a download would have.
TEST_F(TransitionFixture, APlaceholderSetAtTheEndGetsTheTransition) {
    server.server().Get("/missing.png",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    auto placeholder = std::make_shared<IMImage>(4, 4, fx::pattern(4, 4, 42, true));
    // Keeps the image handed to the prepares hook. The hook set below replaces the counting one,
    // so counts.prepared does not move in this test.
    IMImagePtr prepared;
    transition->prepares = [&](QWidget*, const IMImagePtr& image, const std::optional<Data>&,
                               IMCacheType, const std::optional<URL>&) { prepared = image; };
    std::optional<Error> error;
    im_setImageWithURL(&label, url("/missing.png"), placeholder, IMLoadOptionDelayPlaceholder,
                       &context,
                       [&](IMImagePtr, std::optional<Error> e, IMCacheType,
                           const std::optional<URL>&) { error = e; });
    EXPECT_TRUE(label.pixmap().isNull()); // not at the start
    // The load did not ask to wait for the transition, so its own completion comes before the
    // transition's. Once this count is 1, the error has been recorded too.
    waitFor([&] { return counts.completed == 1; });
    EXPECT_TRUE(error);
    // Compares pointers: the transition is given the caller's placeholder object itself.
    EXPECT_EQ(prepared, placeholder);
    EXPECT_EQ(counts.animated, 1);
    EXPECT_EQ(label.pixmap().size(), QSize(4, 4));
}

// The names do not match one to one: flips map to pushes from the same side, curl up to a reveal
// from the top and curl down to a reveal from the bottom. A preset's argument is its duration, and
// a fade made without one takes 0.5.
TEST(TransitionPresets, EachPresetItsSystemTransitionAndCurves) {
    EXPECT_EQ(IMImageTransition::fadeTransition()->systemTransition(), IMSystemTransition::Fade);
    EXPECT_EQ(IMImageTransition::flipFromLeftTransition()->systemTransition(),
              IMSystemTransition::PushFromLeft);
    EXPECT_EQ(IMImageTransition::flipFromRightTransition()->systemTransition(),
              IMSystemTransition::PushFromRight);
    EXPECT_EQ(IMImageTransition::flipFromTopTransition()->systemTransition(),
              IMSystemTransition::PushFromTop);
    EXPECT_EQ(IMImageTransition::flipFromBottomTransition()->systemTransition(),
              IMSystemTransition::PushFromBottom);
    EXPECT_EQ(IMImageTransition::curlUpTransition()->systemTransition(),
              IMSystemTransition::RevealFromTop);
    EXPECT_EQ(IMImageTransition::curlDownTransition(2)->systemTransition(),
              IMSystemTransition::RevealFromBottom);
    EXPECT_EQ(IMImageTransition::curlDownTransition(2)->duration, 2);
    EXPECT_EQ(IMImageTransition::fadeTransition()->duration, 0.5);
    // With neither a curve option nor a timing function set, the curve eases in and out.
    IMImageTransition t;
    EXPECT_EQ(t.curve().type(), QEasingCurve::InOutQuad);
    t.animationOptions = IMTransitionAnimationCurveEaseIn;
    EXPECT_EQ(t.curve().type(), QEasingCurve::InQuad);
    t.animationOptions = IMTransitionAnimationCurveEaseOut;
    EXPECT_EQ(t.curve().type(), QEasingCurve::OutQuad);
    t.animationOptions = IMTransitionAnimationCurveLinear;
    EXPECT_EQ(t.curve().type(), QEasingCurve::Linear);
    // The options still say linear at this point, so the result shows that a timing function takes
    // precedence over them.
    t.timingFunction = QEasingCurve(QEasingCurve::OutBounce);
    EXPECT_EQ(t.curve().type(), QEasingCurve::OutBounce);
}

TEST(Indicators, ProgressValuesAndCentring) {
    QLabel host;
    host.resize(200, 100);
    auto indicator = IMImageProgressIndicator::defaultIndicator();
    im_setImageIndicator(&host, indicator);
    QProgressBar* bar = indicator->progressBar();
    EXPECT_EQ(bar->parentWidget(), &host);
    // The bar is centred in the 200 by 100 host: (200 - 160) / 2 = 20 across and (100 - 4) / 2 =
    // 48 down.
    EXPECT_EQ(bar->geometry(), QRect(20, 48, 160, 4));
    indicator->startAnimatingIndicator();
    // The host is never shown, so isVisible() would be false whatever the indicator did.
    // isHidden() tells whether the bar itself was hidden.
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 0); // indeterminate
    // A fraction of 0 leaves the bar busy. The first one above 0 switches it to a range of 100,
    // where 0.25 becomes the value 25.
    indicator->updateIndicatorProgress(0);
    EXPECT_EQ(bar->maximum(), 0);
    indicator->updateIndicatorProgress(0.25);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 25);
    // Stopping hides the bar and also fills it, although the last fraction fed was 0.25.
    indicator->stopAnimatingIndicator();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->value(), 100);

    // Replacing detaches the old view; an activity bar is centred with rounded coordinates.
    auto activity = IMImageActivityIndicator::grayLargeIndicator();
    // Odd sizes leave halves to round for the 64 by 6 bar: (201 - 64) / 2 = 68.5 becomes 69, and
    // (101 - 6) / 2 = 47.5 becomes 48.
    host.resize(201, 101);
    im_setImageIndicator(&host, activity);
    EXPECT_EQ(bar->parentWidget(), nullptr);
    EXPECT_EQ(activity->progressBar()->geometry(), QRect(69, 48, 64, 6));
    EXPECT_EQ(activity->progressBar()->maximum(), 0);
    EXPECT_EQ(im_imageIndicator(&host), activity);
    // Setting null removes the indicator and takes its bar out of the host, so the bar is not
    // deleted as the host's child.
    im_setImageIndicator(&host, nullptr);
    EXPECT_EQ(im_imageIndicator(&host), nullptr);
    EXPECT_EQ(activity->progressBar()->parentWidget(), nullptr);
}

namespace {
// An indicator whose view has no size of its own. It leaves updateIndicatorProgress to the base,
// so an indicator need not handle progress.
struct BareIndicator : IMImageIndicator {
    // A new QWidget starts with a default size that is not empty, so the zero size has to be set.
    BareIndicator() { view.resize(0, 0); }
    QWidget* indicatorView() const override { return const_cast<QWidget*>(&view); }
    void startAnimatingIndicator() override {}
    void stopAnimatingIndicator() override {}
    QWidget view;
};
} // namespace

TEST(Indicators, AViewWithNoSizeTakesTheHosts) {
    QWidget host;
    host.resize(200, 100);
    auto bare = std::make_shared<BareIndicator>();
    im_setImageIndicator(&host, bare);
    EXPECT_EQ(bare->view.geometry(), QRect(0, 0, 200, 100));
    // Detaches the view before the host goes. The view is a member of the indicator, and Qt
    // deletes the children a widget still has when it is destroyed.
    im_setImageIndicator(&host, nullptr);
}

TEST_F(TransitionFixture, TheIndicatorRunsForTheLoadAndEndsAtItsEnd) {
    auto indicator = IMImageProgressIndicator::defaultIndicator();
    label.resize(200, 100);
    im_setImageIndicator(&label, indicator);
    im_setImageTransition(&label, nullptr);
    im_setImageWithURL(&label, url("/held.png"), nullptr, 0, &context);
    // Checked before any loop has run, so the indicator must have been started within the call
    // itself.
    EXPECT_FALSE(indicator->progressBar()->isHidden());
    TearDown(); // lets the held answer go
    waitFor([&] { return indicator->progressBar()->isHidden(); });
    // The held answer is not an image, so this also shows that a load ending without one stops the
    // indicator and fills its bar.
    EXPECT_EQ(indicator->progressBar()->value(), 100);
}

// Draws an image beside a busy indicator and a bar at 60 %, at 1x and 2x, and checks what
// shows: the image in its place, the busy bar drawn grey in the middle of its view and the
// progress bar filled blue over 60 % of its width. Saved to QX_GALLERY_DIR when it is set.
TEST_F(TransitionFixture, Gallery) {
    // Null when the variable is unset. The pixels are checked either way, and only the saving is
    // skipped.
    const char* dir = std::getenv("QX_GALLERY_DIR");
    QWidget window;
    window.setStyleSheet("background: #f4f5f7;");
    window.resize(420, 160);
    auto* layout = new QHBoxLayout(&window);
    auto* image = new QLabel;
    auto* busy = new QLabel;
    auto* progress = new QLabel;
    for (QLabel* l : {image, busy, progress}) {
        l->setFixedSize(120, 120);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet("background: #ffffff; border-radius: 8px;");
        layout->addWidget(l);
    }
    window.show();
    QPixmap picture(120, 120);
    picture.fill(QColor("#cfe3ff"));
    {
        // The inner block ends the painter before the pixmap is encoded below.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor("#3d7eff"));
        p.setPen(Qt::NoPen);
        // A disc of radius 36 about the middle: the sample at (60, 60) falls inside it and the one
        // at (4, 4) on the pale background.
        p.drawEllipse(QPoint(60, 60), 36, 36);
    }
    // The picture reaches its view through the library: served, decoded and set by a load.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.server().Get("/picture.png", [encoded](const httplib::Request&, httplib::Response& res) {
        res.set_content(encoded.toStdString(), "image/png");
    });
    im_setImageTransition(image, nullptr);
    im_setImageWithURL(image, url("/picture.png"), nullptr, 0, &context);
    waitFor([&] { return !image->pixmap().isNull(); });
    auto spinner = IMImageActivityIndicator::grayIndicator();
    im_setImageIndicator(busy, spinner);
    spinner->startAnimatingIndicator();
    auto bar = IMImageProgressIndicator::defaultIndicator();
    // With the width fixed at 100, a fraction of 0.6 should paint about 60 columns blue.
    bar->progressBar()->setFixedWidth(100);
    bar->progressBar()->resize(100, 4);
    im_setImageIndicator(progress, bar);
    bar->startAnimatingIndicator();
    bar->updateIndicatorProgress(0.6);
    // Lets the posted layout and style events take effect before positions are read and the window
    // is drawn.
    QCoreApplication::processEvents();
    const QColor blue("#3d7eff"), grey("#7a7f87");
    // Two colours match when their red, green and blue differences add up to less than 40. White
    // and #cfe3ff differ by 48 + 28 + 0 = 76, so a bare white label is not taken for the picture's
    // background.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               40;
    };
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QPixmap out(window.size() * ratio);
        // Set before rendering, so that the window is painted in its own coordinates and fills the
        // larger pixmap: 840 by 320 pixels at 2x for a window of 420 by 160.
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::transparent);
        window.render(&out);
        QImage shot = out.toImage();
        // Takes a point in a child widget, maps it to the window and scales it to the image's
        // pixels: window point (80, 80) is read at pixel (160, 160) at 2x.
        auto at = [&](QWidget* w, QPoint p) {
            QPoint inWindow = w->mapTo(&window, p);
            return shot.pixelColor(int(inWindow.x() * ratio), int(inWindow.y() * ratio));
        };
        EXPECT_TRUE(near(at(image, {60, 60}), blue)) << at(image, {60, 60}).name().toStdString();
        EXPECT_TRUE(near(at(image, {4, 4}), QColor("#cfe3ff")));
        // The busy bar: grey at the middle of its view, white well above it.
        QRect busyBar = spinner->indicatorView()->geometry();
        // The bar's geometry is relative to its label, so its points go through at(busy, ...).
        // Some grey on the middle row is enough; where it lies is left open.
        int busyGrey = 0;
        for (int x = busyBar.left(); x <= busyBar.right(); ++x)
            busyGrey += near(at(busy, {x, busyBar.center().y()}), grey);
        EXPECT_GT(busyGrey, 0);
        EXPECT_TRUE(near(at(busy, {60, 10}), Qt::white));
        // The progress bar: blue from its left edge over about 60 % of its width.
        QRect barRect = bar->indicatorView()->geometry();
        int filled = 0;
        for (int x = barRect.left(); x <= barRect.right(); ++x)
            filled += near(at(progress, {x, barRect.center().y()}), blue);
        // At a width of 100 this accepts 50 to 70 blue columns. The count does not say where they
        // are, so the next check looks near the left edge.
        EXPECT_NEAR(double(filled) / barRect.width(), 0.6, 0.1);
        EXPECT_TRUE(near(at(progress, {barRect.left() + 2, barRect.center().y()}), blue));
        if (!dir) continue;
        std::string name = std::string(dir) + "/indicators@" + std::to_string(int(ratio)) + "x.png";
        ASSERT_TRUE(out.save(QString::fromStdString(name)));
    }
}

// A load cancelled by a newer load of the view sets nothing on it: not the placeholder it
// delays to its end with the view's transition, which would come on the next turn of the loop
// and cover the newer load's memory hit shown meanwhile.
TEST_F(TransitionFixture, ALoadCancelledByANewerMemoryHitLeavesTheNewImage) {
    load(0, true); // /t.png is in memory now
    // The baseline for the end of the test: from here on, no further transition may be prepared.
    int prepared = counts.prepared;
    auto placeholder = std::make_shared<IMImage>(4, 4, fx::pattern(4, 4, 42, true));
    std::optional<Error> cancelled;
    bool firstDone = false;
    im_setImageWithURL(
        &label, url("/held.png"), placeholder, IMLoadOptionDelayPlaceholder, &context,
        [&](IMImagePtr, std::optional<Error> e, IMCacheType, const std::optional<URL>&) {
            cancelled = e;
            firstDone = true;
        });
    auto type = std::make_shared<IMCacheType>(-1);
    im_setImageWithURL(&label, url("/t.png"), nullptr, 0, &context,
                       [type](IMImagePtr, std::optional<Error>, IMCacheType t,
                              const std::optional<URL>&) { *type = t; });
    // The server holds the first load's answer, so its completion can come this early only through
    // the cancellation.
    waitFor([&] { return firstDone && *type != -1; });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->code, IMImageErrorCancelled);
    EXPECT_EQ(*type, IMCacheTypeMemory);
    // Turns of both loops, well past the transition's length.
    spin([] { return false; }, 300ms);
    // 12 by 8 is the served picture; the cancelled load's placeholder would have left 4 by 4.
    EXPECT_EQ(label.pixmap().size(), QSize(12, 8));
    EXPECT_EQ(counts.prepared, prepared);
    EXPECT_EQ(label.graphicsEffect(), nullptr);
}
