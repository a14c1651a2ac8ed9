// The downloader against what a real server sends: every image format, bodies shorter than
// announced, redirects, many small arrivals and a refused request.
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageDownloaderConfig.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// What a completion block leaves behind for the test to read. The block captures the same
// shared_ptr, so the struct outlives a call that comes after the test has stopped waiting. calls
// is a count and not a flag, so a second answer would show.
struct Outcome {
    int calls = 0;
    IMImagePtr image;
    std::optional<Error> error;
};

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

// Members are destroyed in reverse order, so the downloader goes before the server that its
// transfers talk to.
struct PeerFixture : ::testing::Test {
    // The tests wait by turning the main loop on their own thread, so that thread has to be bound
    // before the first runUntil.
    void SetUp() override { dispatch::MainLoop::bindToCurrentThread(); }
    // Starts one download and turns the main loop until its finished call has come, for at most 15
    // seconds. A timeout is recorded as a failure but still returns the outcome, with calls at 0
    // and neither image nor error, so callers assert on a field before they dereference it.
    // Without a downloader in through, the fixture's own is used.
    std::shared_ptr<Outcome> download(const std::string& path,
                                      IMImageLoaderProgressBlock progress = nullptr,
                                      std::shared_ptr<IMImageDownloader> through = nullptr) {
        auto outcome = std::make_shared<Outcome>();
        (through ? through : downloader)
            ->downloadImageWithURL(URL::parse(server.url(path)), 0, nullptr, std::move(progress),
                                   [outcome](IMImagePtr image, std::optional<Data>,
                                             std::optional<Error> error, bool finished) {
                                       // Calls made before the end are skipped, so calls stays at
                                       // 1 for a download that is answered once, however many
                                       // partial deliveries came first.
                                       if (!finished) return;
                                       ++outcome->calls;
                                       outcome->image = image;
                                       outcome->error = error;
                                   });
        EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return outcome->calls > 0; }, 15s)) << path;
        return outcome;
    }
    qx::test::TestServer server;
    std::shared_ptr<IMImageDownloader> downloader = IMImageDownloader::create();
};

} // namespace

TEST_F(PeerFixture, EveryFormatArrivesDecoded) {
    const int w = 24, h = 16;
    Data a = fx::pattern(w, h, 21), b = fx::pattern(w, h, 22);
    // One palette index per pixel, 384 in all. As 24 is a multiple of 4, every row repeats 0, 1,
    // 2, 3, and the picture consists of upright stripes.
    Data gifIndices(std::size_t(w) * h);
    for (std::size_t i = 0; i < gifIndices.size(); ++i)
        gifIndices[i] = static_cast<std::uint8_t>(i % 4);
    // frames doubles as the animation flag: above 0 the image must be animated and report that
    // count. The animated WebP row therefore has 0 and, as its exact pixels, the first of its two
    // pictures.
    struct Case {
        const char* path;
        const char* type;
        Data bytes;
        std::size_t frames;        // 0: a still image
        std::optional<Data> exact; // lossless formats give back their pixels
    } cases[] = {
        {"/a.png", "image/png", fx::pngFile(w, h, a), 0, a},
        {"/i.png", "image/png", fx::pngFile(w, h, a, true), 0, a},
        {"/a.jpg", "image/jpeg", fx::jpegFile(w, h, a), 0, std::nullopt},
        {"/p.jpg", "image/jpeg", fx::jpegFile(w, h, a, 90, true), 0, std::nullopt},
        {"/a.gif", "image/gif", fx::gifFile(w, h, {{gifIndices, 10}, {gifIndices, 20}}, 0), 2,
         std::nullopt},
        {"/a.apng", "image/apng", fx::apngFile(w, h, {{a}, {b}}), 2, std::nullopt},
        {"/lossy.webp", "image/webp", fx::webpLossy(w, h, a), 0, std::nullopt},
        {"/lossless.webp", "image/webp", fx::webpLossless(w, h, a), 0, a},
        {"/animated.webp", "image/webp", fx::webpAnimated(w, h, {a, b}, 100, 0), 0, a},
        {"/a.heic", "image/heic", fx::heicFile(w, h, a), 0, std::nullopt},
        {"/a.tiff", "image/tiff", fx::tiffFile(w, h, a), 0, a},
    };
    // Each handler keeps a reference to its element of cases and reads it when the request
    // arrives. The loop has to bind by reference too, since a per-iteration copy would be gone by
    // then.
    for (auto& c : cases)
        server.server().Get(c.path, [&c](const httplib::Request&, httplib::Response& res) {
            res.set_content(text(c.bytes), c.type);
        });
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto outcome = download(c.path);
        ASSERT_FALSE(outcome->error) << outcome->error->description();
        ASSERT_TRUE(outcome->image);
        EXPECT_EQ(outcome->image->width(), w);
        EXPECT_EQ(outcome->image->height(), h);
        // The default coders show an animated WebP as its first frame.
        EXPECT_EQ(im_isAnimated(*outcome->image), c.frames > 0);
        if (c.frames) {
            EXPECT_EQ(outcome->image->frameCountProperty(), c.frames);
        }
        // Decoding the same bytes in one go gives a reference for every format, including the
        // lossy ones that have no exact pixels to compare with. Arriving over the network must
        // make no difference to the result.
        auto whole = im_imageWithData(&c.bytes);
        ASSERT_TRUE(whole);
        EXPECT_EQ(outcome->image->rgbaPixels(), whole->rgbaPixels());
        // Agreement with the reference would not reveal a mistake common to both decodes, so
        // lossless formats are also held to the pixels they were encoded from.
        if (c.exact) {
            EXPECT_EQ(outcome->image->rgbaPixels(), *c.exact);
        }
    }
}

TEST_F(PeerFixture, ABodyShorterThanAnnouncedIsAFailureNotAPartialImage) {
    Data png = fx::pngFile(64, 64, fx::pattern(64, 64, 23));
    server.server().Get("/short.png", [&](const httplib::Request&, httplib::Response& res) {
        // The size passed here is announced as the length. The first call, at offset 0, writes
        // half of the file, and the next one fails, so the client is left waiting for bytes that
        // never come.
        res.set_content_provider(
            png.size(), "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false; // the connection drops
                return sink.write(reinterpret_cast<const char*>(png.data()), png.size() / 2);
            });
    });
    auto outcome = download("/short.png");
    ASSERT_TRUE(outcome->error);
    // The domain tells who noticed: a URL error comes from the transfer, while undecodable bytes
    // would be reported in the imaging domain.
    EXPECT_EQ(outcome->error->domain, kURLErrorDomain) << outcome->error->description();
    EXPECT_FALSE(outcome->image);
    EXPECT_EQ(outcome->calls, 1);
}

TEST_F(PeerFixture, RedirectsAreFollowedOnlyToWebSchemes) {
    Data png = fx::pngFile(8, 8, fx::pattern(8, 8, 24));
    server.server().Get("/a.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(text(png), "image/png");
    });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/a.png");
    });
    server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    // The route gives a relative target, so an image 8 pixels wide can only come from a second
    // request to the same server.
    auto moved = download("/moved");
    ASSERT_TRUE(moved->image);
    EXPECT_EQ(moved->image->width(), 8);
    auto refused = download("/to-file");
    ASSERT_TRUE(refused->error);
    EXPECT_FALSE(refused->image);
    // Had the file's text been read and handed to the decoder, the download would have ended with
    // this code.
    EXPECT_NE(refused->error->code, IMImageErrorBadImageData) << "nothing read from disk";
}

TEST_F(PeerFixture, ProgressIsReportedNoMoreOftenThanTheMinimumInterval) {
    // The body is 600,000 letters and no image, so the download's own outcome is ignored here.
    // Only the progress calls matter.
    const std::size_t size = 600'000;
    server.server().Get("/large", [size](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(size, 'z'), "image/png");
    });
    // The interval is a fraction of the whole body: 0 lets every report through, and 0.25 asks for
    // at least 150,000 new bytes between two reports.
    for (double interval : {0.0, 0.25}) {
        SCOPED_TRACE(interval);
        auto config = std::make_shared<IMImageDownloaderConfig>();
        config->minimumProgressInterval = interval;
        std::vector<std::int64_t> received;
        // The progress block may run on another thread than the one that checks the list, so both
        // take this lock.
        std::mutex mutex;
        download(
            "/large",
            [&](std::int64_t got, std::int64_t expected, const std::optional<URL>&) {
                if (got == 0) return; // the start, before any response
                EXPECT_EQ(expected, std::int64_t(size));
                std::lock_guard lock(mutex);
                received.push_back(got);
            },
            IMImageDownloader::create(config));
        std::lock_guard lock(mutex);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), std::int64_t(size)) << "the end is always reported";
        double previous = 0;
        // The last entry is left out because the end is reported even when it follows the previous
        // report by less than the interval.
        for (std::size_t i = 0; i + 1 < received.size(); ++i) {
            double fraction = double(received[i]) / double(size);
            EXPECT_GE(fraction - previous, interval);
            previous = fraction;
        }
        // The body arrives in many reads: unthrottled, each is reported.
        if (interval > 0) {
            // Every entry but the last advances by at least a quarter, so there can be four at
            // most, and the closing report makes five.
            EXPECT_LE(received.size(), 5u);
        } else {
            // Five reports or fewer would need reads of 120,000 bytes on average.
            EXPECT_GT(received.size(), 5u);
        }
    }
}

TEST_F(PeerFixture, ARefusedRequestStartsAndStopsButNeverFinishes) {
    server.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no", "text/plain");
    });
    auto outcome = std::make_shared<Outcome>();
    // Called directly and not through download(), because the token is needed to find the
    // operation. The block ignores the finished flag and so counts every call it gets.
    auto token = downloader->downloadImageWithURL(
        URL::parse(server.url("/missing.png")), 0, nullptr, nullptr,
        [outcome](IMImagePtr, std::optional<Data>, std::optional<Error> error, bool) {
            ++outcome->calls;
            outcome->error = error;
        });
    ASSERT_TRUE(token);
    // Posts go to the main queue, which runs only below: observing now misses none.
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> names;
    std::vector<NotificationCenter::Token> observers;
    // The default center is shared, so the observers are narrowed to this operation's object and
    // hear no other download.
    const Object* object = token->downloadOperation()->notificationObject().get();
    for (const char* name :
         {IMImageDownloadStartNotification, IMImageDownloadReceiveResponseNotification,
          IMImageDownloadStopNotification, IMImageDownloadFinishNotification})
        observers.push_back(center.addObserver(
            name, object, nullptr, [&](const Notification& n) { names.push_back(n.name); }));
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return outcome->calls > 0; }, 15s));
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->error->code, IMImageErrorInvalidDownloadStatusCode);
    // Posts reach the main queue: one more turn delivers any still queued.
    bool flushed = false;
    // Going by way of the global queue, the flag reaches the main queue later than a direct post
    // would, behind more of what is still on its way.
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return flushed; }, 5s));
    // The observers append to the local names, so they have to be removed before it goes out of
    // scope.
    for (auto observer : observers)
        center.removeObserver(observer);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), IMImageDownloadStartNotification);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(IMImageDownloadStopNotification)),
              1);
    EXPECT_EQ(
        std::count(names.begin(), names.end(), std::string(IMImageDownloadFinishNotification)), 0);
    // The count above allows one stop, so the first match is the only one. Having the end right
    // after it makes it the last post of all.
    auto stop = std::find(names.begin(), names.end(), std::string(IMImageDownloadStopNotification));
    EXPECT_EQ(stop + 1, names.end()) << "nothing after the stop";
}
