// A view's loads by key (operations, load states, the latest key), the current loads of image
// views and buttons, and setting an image with or without a transition.
#include "TestServer.h"
#include "imaging/ImagingFixtures.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/views/HeldLoader.h"
#include "imaging/views/IMAnimatedImageView.h"
#include "imaging/views/IMImageIndicator.h"
#include "imaging/views/IMImageTransition.h"
#include "imaging/views/IMWebImageView.h"
#include "imaging/views/ViewLoops.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

using qx::imaging::test::settle;
using qx::imaging::test::waitFor;

struct CountingOperation : IMImageOperation {
    int cancels = 0;
    void cancel() override { ++cancels; }
};

struct OperationsFixture : ::testing::Test {
    void SetUp() override {
        manager =
            IMImageManager::create(IMImageCache::initWithNamespace("operations", &folder), loader);
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
    }
    void TearDown() override {
        manager->cancelAll();
        loader->forget();
        settle();
    }
    std::optional<URL> url(const std::string& name) {
        return URL::parse("http://127.0.0.1:9/" + name + ".png");
    }
    static bool cancelled(const IMImageCombinedOperationPtr& operation) {
        return operation && operation->isCancelled();
    }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    std::shared_ptr<imaging::test::HeldLoader> loader =
        std::make_shared<imaging::test::HeldLoader>();
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
};

} // namespace

TEST(ViewOperations, StoredByKeyHeldWeaklyAndRemovedWithOrWithoutCancel) {
    QLabel label;
    auto operation = std::make_shared<CountingOperation>();
    im_setImageLoadOperation(&label, operation, "k");
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "k"), operation);
    im_setImageLoadOperation(&label, nullptr, "k"); // none is ignored
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "k"), operation);
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "other"), nullptr);

    // No key is the class name.
    im_setImageLoadOperation(&label, operation, std::nullopt);
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "QLabel"), operation);

    im_removeImageLoadOperationWithKey(&label, "k");
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "k"), nullptr);
    EXPECT_EQ(operation->cancels, 0); // removed, not cancelled
    im_cancelImageLoadOperationWithKey(&label, std::nullopt);
    EXPECT_EQ(operation->cancels, 1);
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "QLabel"), nullptr);
    im_cancelImageLoadOperationWithKey(&label, "QLabel"); // nothing there: nothing happens
    EXPECT_EQ(operation->cancels, 1);

    // Held weakly: an operation no one keeps drops out by itself.
    im_setImageLoadOperation(&label, std::make_shared<CountingOperation>(), "gone");
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "gone"), nullptr);
}

// A cancel forgets only the operation it cancelled: one stored under the key meanwhile (here by
// the cancel itself, as a load started from a cancelled load's callback would) stays.
TEST(ViewOperations, ACancelKeepsAnOperationStoredMeanwhile) {
    QLabel label;
    auto next = std::make_shared<CountingOperation>();
    struct StoringOperation : IMImageOperation {
        std::function<void()> onCancel;
        void cancel() override { onCancel(); }
    };
    auto first = std::make_shared<StoringOperation>();
    first->onCancel = [&] { im_setImageLoadOperation(&label, next, "k"); };
    im_setImageLoadOperation(&label, first, "k");
    im_cancelImageLoadOperationWithKey(&label, "k");
    EXPECT_EQ(im_imageLoadOperationForKey(&label, "k"), next);
    EXPECT_EQ(next->cancels, 0);
}

TEST(ViewOperations, LoadStatesByKey) {
    QLabel label;
    EXPECT_EQ(im_imageLoadStateForKey(&label, "k"), nullptr);
    auto state = std::make_shared<IMImageLoadState>();
    state->setUrl(URL::parse("http://example.com/a.png"));
    im_setImageLoadState(&label, state, "k");
    EXPECT_EQ(im_imageLoadStateForKey(&label, "k"), state);
    EXPECT_EQ(im_imageURL(&label, "k"), URL::parse("http://example.com/a.png"));
    im_setImageLoadState(&label, state, std::nullopt);
    EXPECT_EQ(im_imageLoadStateForKey(&label, "QLabel"), state);

    im_removeImageLoadStateForKey(&label, "k");
    EXPECT_EQ(im_imageLoadStateForKey(&label, "k"), nullptr);
    im_setImageLoadState(&label, nullptr, std::nullopt); // none removes
    EXPECT_EQ(im_imageLoadStateForKey(&label, "QLabel"), nullptr);

    // A widget destroyed takes its states with it; a new one at the same place starts empty.
    auto* doomed = new QLabel;
    im_setImageLoadState(doomed, state, "k");
    delete doomed;
    auto* fresh = new QLabel;
    EXPECT_EQ(im_imageLoadStateForKey(fresh, "k"), nullptr);
    delete fresh;
}

TEST(ViewOperations, TheLatestKeyChoosesTheURLProgressAndCancel) {
    QWidget view; // a view with no image setter of its own
    EXPECT_EQ(im_latestOperationKey(&view), "");
    EXPECT_EQ(im_imageURL(&view), std::nullopt);
    auto a = std::make_shared<IMImageLoadState>(), b = std::make_shared<IMImageLoadState>();
    a->setUrl(URL::parse("http://example.com/a.png"));
    b->setUrl(URL::parse("http://example.com/b.png"));
    im_setImageLoadState(&view, a, "a");
    im_setImageLoadState(&view, b, "b");
    setIm_latestOperationKey(&view, "b");
    EXPECT_EQ(im_latestOperationKey(&view), "b");
    EXPECT_EQ(im_imageURL(&view), URL::parse("http://example.com/b.png"));
    // The progress goes into the latest key's state.
    auto progress = im_imageProgress(&view);
    EXPECT_EQ(b->progress(), progress);
    EXPECT_EQ(a->progress(), nullptr);

    // Both cancels of the view reach the latest key's load only.
    using Cancel = void (*)(QObject*);
    for (Cancel cancel : {Cancel(&im_cancelLatestImageLoad), Cancel(&im_cancelCurrentImageLoad)}) {
        auto onA = std::make_shared<CountingOperation>();
        auto onB = std::make_shared<CountingOperation>();
        im_setImageLoadOperation(&view, onA, "a");
        im_setImageLoadOperation(&view, onB, "b");
        cancel(&view);
        EXPECT_EQ(onA->cancels, 0);
        EXPECT_EQ(onB->cancels, 1);
        EXPECT_EQ(im_imageLoadOperationForKey(&view, "a"), onA);
        EXPECT_EQ(im_imageLoadOperationForKey(&view, "b"), nullptr);
    }
}

// The current load of an image view, an animated view and a button is the one of the default
// key (the class name); a button's alternate image is the one of "alternateImage".
TEST_F(OperationsFixture, CurrentLoadsOfImageViewsAndButtons) {
    QLabel label;
    auto labelLoad = im_setImageWithURL(&label, url("label"), nullptr, 0, &context);
    auto other = std::make_shared<CountingOperation>();
    im_setImageLoadOperation(&label, other, "other");
    setIm_latestOperationKey(&label, "other");
    EXPECT_EQ(im_currentImageURL(&label), url("label"));
    im_cancelCurrentImageLoad(&label); // the default key's, not the latest's
    EXPECT_TRUE(cancelled(labelLoad));
    EXPECT_EQ(other->cancels, 0);
    // Also when the label is reached as any object.
    labelLoad = im_setImageWithURL(&label, url("label"), nullptr, 0, &context);
    setIm_latestOperationKey(&label, "other");
    im_cancelCurrentImageLoad(static_cast<QObject*>(&label));
    EXPECT_TRUE(cancelled(labelLoad));
    EXPECT_EQ(other->cancels, 0);

    IMAnimatedImageView animated;
    auto animatedLoad = im_setImageWithURL(&animated, url("animated"), nullptr, 0, &context);
    EXPECT_EQ(im_currentImageURL(&animated), url("animated"));
    im_cancelCurrentImageLoad(&animated);
    EXPECT_TRUE(cancelled(animatedLoad));

    QPushButton button;
    auto imageLoad = im_setImageWithURL(&button, url("image"), nullptr, 0, &context);
    auto alternateLoad =
        im_setAlternateImageWithURL(&button, url("alternate"), nullptr, 0, &context);
    EXPECT_EQ(im_currentImageURL(&button), url("image"));
    EXPECT_EQ(im_currentAlternateImageURL(&button), url("alternate"));
    im_cancelCurrentAlternateImageLoad(&button);
    EXPECT_TRUE(cancelled(alternateLoad));
    EXPECT_FALSE(cancelled(imageLoad));
    im_cancelCurrentImageLoad(&button);
    EXPECT_TRUE(cancelled(imageLoad));
    // The URLs stay after the loads end.
    EXPECT_EQ(im_currentImageURL(&button), url("image"));
    EXPECT_EQ(im_currentAlternateImageURL(&button), url("alternate"));
}

namespace {
struct CountingIndicator : IMImageIndicator {
    QWidget view;
    int starts = 0, stops = 0;
    QWidget* indicatorView() const override { return const_cast<QWidget*>(&view); }
    void startAnimatingIndicator() override { ++starts; }
    void stopAnimatingIndicator() override { ++stops; }
};
} // namespace

TEST_F(OperationsFixture, ALoadWithNoURLStopsTheIndicator) {
    QLabel label;
    auto indicator = std::make_shared<CountingIndicator>();
    im_setImageIndicator(&label, indicator);
    std::optional<Error> error;
    auto operation = im_internalSetImageWithURL(
        &label, std::nullopt, nullptr, 0, &context, nullptr, nullptr,
        [&](IMImagePtr, std::optional<Data>, std::optional<Error> e, IMCacheType, bool,
            const std::optional<URL>&) { error = e; });
    EXPECT_EQ(operation, nullptr);
    waitFor([&] { return error.has_value(); });
    EXPECT_EQ(error->code, IMImageErrorInvalidURL);
    EXPECT_EQ(indicator->starts, 0);
    EXPECT_EQ(indicator->stops, 1);
}

namespace {
struct SetCall {
    IMImagePtr image;
    std::optional<Data> data;
    IMCacheType type = -1;
    std::optional<URL> url;
};
} // namespace

// Without a set-image callback the view's own setter is used: a label's pixmap, a button's
// image; other views have none. A given callback gets the image's data; the callback runs once.
TEST(ViewSetImage, ThroughTheGivenCallbackOrTheViewsOwnSetter) {
    auto image = std::make_shared<IMImage>(6, 4, fx::pattern(6, 4, 1));
    const auto url = URL::parse("http://example.com/i.png");
    const Data data{1, 2, 3};

    QLabel label;
    QPushButton button;
    QWidget plain;
    int callbacks = 0;
    im_setImage(&label, image, data, 0, nullptr, nullptr, IMCacheTypeDisk, url,
                [&] { ++callbacks; });
    EXPECT_EQ(label.pixmap().size(), QSize(6, 4));
    im_setImage(&button, image, data, nullptr, IMCacheTypeDisk, url);
    EXPECT_FALSE(button.icon().pixmap(QSize(6, 4), QIcon::Normal, QIcon::Off).isNull());
    im_setImage(&plain, image, data, 0, nullptr, nullptr, IMCacheTypeDisk, url,
                [&] { ++callbacks; });
    EXPECT_EQ(callbacks, 2);

    SetCall call;
    QLabel custom;
    im_setImage(
        &custom, image, data,
        [&](const IMImagePtr& i, const std::optional<Data>& d, IMCacheType t,
            const std::optional<URL>& u) {
            call = {i, d, t, u};
        },
        IMCacheTypeMemory, url);
    EXPECT_EQ(call.image, image);
    EXPECT_EQ(call.data, data);
    EXPECT_EQ(call.type, IMCacheTypeMemory);
    EXPECT_EQ(call.url, url);
    EXPECT_TRUE(custom.pixmap().isNull()); // the given callback replaces the label's setter
}

// With a transition the callback runs at once after the transition has started, or, under
// WaitForTransition, after the transition's own completion.
TEST(ViewSetImage, TheCallbackComesAfterTheTransitionOnlyWhenWaitedFor) {
    struct Case {
        IMLoadOptions options;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"callback", "set", "transition done"}},
        {IMLoadOptionWaitForTransition, {"set", "transition done", "callback"}},
    };
    auto image = std::make_shared<IMImage>(6, 4, fx::pattern(6, 4, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        QLabel label;
        std::vector<std::string> order;
        auto transition = IMImageTransition::fadeTransition(0.02);
        transition->completion = [&](bool) { order.push_back("transition done"); };
        im_setImage(
            &label, image, std::nullopt, c.options,
            [&](const IMImagePtr&, const std::optional<Data>&, IMCacheType,
                const std::optional<URL>&) { order.push_back("set"); },
            transition, IMCacheTypeNone, std::nullopt, [&] { order.push_back("callback"); });
        waitFor([&] { return order.size() == 3; });
        EXPECT_EQ(order, c.order);
    }
}

// The image the load delivers reaches the set-image callback with the bytes it was decoded
// from.
TEST(ViewSetImage, TheLoadHandsTheImageDataToTheCallback) {
    qx::test::TempHome home;
    std::string folder = home.file("caches");
    qx::test::TestServer server;
    Data png = fx::pngFile(5, 3, fx::pattern(5, 3, 2));
    server.server().Get("/d.png", [png](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    IMLoadContext context;
    IMContextSetObject(context, IMLoadContextCustomManager,
                       IMImageManager::create(IMImageCache::initWithNamespace("data", &folder),
                                              IMImageDownloader::create()));
    QLabel label;
    std::vector<SetCall> calls;
    bool done = false;
    im_internalSetImageWithURL(
        &label, URL::parse(server.url("/d.png")), nullptr, 0, &context,
        [&](const IMImagePtr& i, const std::optional<Data>& d, IMCacheType t,
            const std::optional<URL>& u) {
            calls.push_back({i, d, t, u});
        },
        nullptr,
        [&](IMImagePtr, std::optional<Data>, std::optional<Error>, IMCacheType, bool,
            const std::optional<URL>&) { done = true; });
    waitFor([&] { return done; });
    ASSERT_EQ(calls.size(), 2u); // the placeholder (none), then the image
    EXPECT_EQ(calls[0].image, nullptr);
    EXPECT_EQ(calls[0].data, std::nullopt);
    ASSERT_TRUE(calls[1].image);
    EXPECT_EQ(calls[1].data, png);
    EXPECT_EQ(calls[1].type, IMCacheTypeNone);
}

namespace {
// Counts the layout requests a widget receives.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::LayoutRequest;
        return false;
    }
};
} // namespace

// A load that sets its image asks for layout again (the size may change); one under
// NoAutoSetImage leaves the view alone.
TEST_F(OperationsFixture, ASetImageAsksForLayoutUnlessTheCallerSetsIt) {
    auto image = std::make_shared<IMImage>(6, 4, fx::pattern(6, 4, 1));
    for (IMLoadOptions options : {IMLoadOptions(0), IMLoadOptions(IMLoadOptionNoAutoSetImage)}) {
        SCOPED_TRACE(options);
        QWidget window;
        auto* label = new QLabel(&window);
        window.show();
        settle();
        LayoutRequests requests;
        window.installEventFilter(&requests);
        bool done = false;
        auto noSetter = [](const IMImagePtr&, const std::optional<Data>&, IMCacheType,
                           const std::optional<URL>&) {};
        im_internalSetImageWithURL(label, url("layout"), nullptr, options | IMLoadOptionLoaderOnly,
                                   &context, noSetter, nullptr,
                                   [&](IMImagePtr, std::optional<Data>, std::optional<Error>,
                                       IMCacheType, bool,
                                       const std::optional<URL>&) { done = true; });
        settle();
        EXPECT_EQ(requests.count, 0);
        loader->finish(image);
        waitFor([&] { return done; });
        settle();
        EXPECT_EQ(requests.count, options ? 0 : 1);
        window.removeEventFilter(&requests);
    }
}
