// The downloader bounded in time and safe to re-enter: a trickling server, and a completion
// that starts another download from inside a refusal.
#include "HostileServer.h"
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

struct Ended {
    std::atomic<int> calls{0};
    std::optional<Error> error;
    IMImagePtr image;
};

IMImageLoaderCompletedBlock recorder(std::shared_ptr<Ended> ended) {
    return
        [ended](IMImagePtr image, std::optional<Data>, std::optional<Error> error, bool finished) {
            if (!finished) return;
            ended->image = std::move(image);
            ended->error = std::move(error);
            ++ended->calls;
        };
}

} // namespace

// A body sent a few bytes at a time never goes silent, so only a speed bound ends it.
TEST(DownloaderBounds, ATricklingBodyEndsWithTheTimeOutError) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::HostileServer server([](qx::test::HostileServer::Connection& c) {
        if (!c.write(
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n"))
            return;
        while (c.write("x") && c.pause(20ms)) {
        }
    });
    auto config = std::make_shared<IMImageDownloaderConfig>();
    config->downloadTimeout = 0.5;
    auto downloader = IMImageDownloader::create(config);
    auto ended = std::make_shared<Ended>();
    downloader->downloadImageWithURL(URL::parse(server.url("/slow.png")), 0, nullptr, nullptr,
                                     recorder(ended));
    // At 50 bytes a second the body would take half an hour; the bound ends it in about a
    // second (the limit here only stops a failing run).
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return ended->calls > 0; }, 20s));
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->error->domain, kURLErrorDomain);
    EXPECT_EQ(ended->error->code, URLErrorTimedOut) << ended->error->description();
    EXPECT_FALSE(ended->image);
    EXPECT_LT(server.bytesWritten(), 10'000u);
}

// The refusal of a request modifier is answered after the downloader lets go of its lock, so
// the completion may start the next download at once.
TEST(DownloaderBounds, ACompletionOfARefusedRequestMayStartAnotherDownload) {
    dispatch::MainLoop::bindToCurrentThread();
    qx::test::TestServer server;
    Data png = fx::pngFile(8, 6, fx::pattern(8, 6, 3));
    server.server().Get("/next.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    auto downloader = IMImageDownloader::create();
    IMLoadContext refusing;
    IMContextSetObject(refusing, IMLoadContextDownloadRequestModifier,
                       std::make_shared<IMImageDownloaderRequestModifier>(
                           [](const URLRequest&) { return std::optional<URLRequest>(); }));
    auto refused = std::make_shared<Ended>();
    auto next = std::make_shared<Ended>();
    auto nextURL = URL::parse(server.url("/next.png"));
    // Started off the main thread: were the lock still held, only that thread would hang and
    // the wait below would fail instead of the whole test program.
    dispatch::Queue::global()->async([=] {
        downloader->downloadImageWithURL(
            nextURL, 0, &refusing, nullptr,
            [=](IMImagePtr, std::optional<Data>, std::optional<Error> error, bool) {
                refused->error = std::move(error);
                ++refused->calls;
                downloader->downloadImageWithURL(nextURL, 0, nullptr, nullptr, recorder(next));
            });
    });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return next->calls > 0; }, 20s));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, IMImageErrorInvalidDownloadOperation);
    EXPECT_TRUE(next->image) << (next->error ? next->error->description() : "");
}
