// The download operation's own edge cases against a real server on loopback: a session of its
// own when the given one has gone, the URL cache's kept response, no partial images without
// an announced length, one image per set of decode options, a cancel before the start, and a
// caller arriving while the final image is decoded.
#include "DownloadFixtures.h"
#include "MainQueueWaits.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

using fx::Gate;
using fx::recorder;
using fx::Result;
using fx::settle;
using fx::waitFor;

struct DownloadOperationFixture : ::testing::Test {
    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        auto& http = server.server();
        http.Get(R"(/img/\w+)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes(), "image/png");
        });
        // The first answer at once; every later one once the gate opens, each numbered.
        http.Get("/kept.png", [this](const httplib::Request&, httplib::Response& res) {
            int serial = ++kept;
            if (serial > 1) gate.pass();
            res.set_header("X-Serial", std::to_string(serial));
            res.set_content(bytes(), "image/png");
        });
        // No length announced: ten bytes, then the rest once the gate opens.
        http.Get(R"(/unsized/\w+)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "image/png", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= png.size()) {
                        sink.done();
                        return true;
                    }
                    if (offset > 0) gate.pass();
                    std::size_t n = offset == 0 ? 10 : png.size() - offset;
                    return sink.write(reinterpret_cast<const char*>(png.data()) + offset, n);
                });
        });
        http.Get(R"(/held/\w+)", [this](const httplib::Request&, httplib::Response& res) {
            gate.pass();
            res.set_content(bytes(), "image/png");
        });
    }
    void TearDown() override { gate.release(); }
    std::string bytes() const { return std::string(png.begin(), png.end()); }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }
    int requests(const std::string& target) {
        int n = 0;
        for (const auto& request : server.received())
            n += request.target == target;
        return n;
    }

    Data png = fx::pngFile(16, 12, fx::pattern(16, 12, 7));
    Gate gate;
    std::atomic<int> kept{0};
    qx::test::TestServer server;
    std::shared_ptr<IMImageDownloader> downloader = IMImageDownloader::create();
};

// Decodes through the shared coders, after holding at the gate on its first decode.
struct HoldingCoder : IMImageCoder {
    explicit HoldingCoder(Gate& g) : gate(g) {}
    bool canDecodeFromData(const Data*) override { return true; }
    IMImagePtr decodedImageWithData(const Data* data, const IMImageCoderOptions& options) override {
        if (!held.exchange(true)) gate.pass();
        return IMImageCodersManager::sharedManager()->decodedImageWithData(data, options);
    }
    bool canEncodeToFormat(IMImageFormat) override { return false; }
    std::optional<Data> encodedDataWithImage(const IMImagePtr&, IMImageFormat,
                                             const IMImageCoderOptions&) override {
        return std::nullopt;
    }
    Gate& gate;
    std::atomic<bool> held{false};
};

} // namespace

// An operation whose session has gone makes one of its own instead of failing, and still
// answers every caller.
TEST_F(DownloadOperationFixture, AGoneSessionIsReplacedByTheOperationsOwn) {
    std::weak_ptr<URLSession> gone =
        URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), {}, nullptr);
    ASSERT_TRUE(gone.expired());
    URLRequest request;
    request.url = url("/img/own");
    auto operation = std::make_shared<IMImageDownloaderOperation>(
        request, gone, IMImageDownloaderUseNSURLCache, IMLoadContext());
    auto result = std::make_shared<Result>();
    std::atomic<std::int64_t> expected{0};
    operation->addHandlers(
        [&](std::int64_t, std::int64_t total, const std::optional<URL>&) { expected = total; },
        recorder(result), std::nullopt);
    auto queue = dispatch::OperationQueue::create("own session", 1);
    queue->addOperation(operation);
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->image) << (result->error ? result->error->description() : "");
    EXPECT_EQ(result->image->width(), 16);
    EXPECT_EQ(result->data, png);
    EXPECT_EQ(expected, static_cast<std::int64_t>(png.size()));
    EXPECT_EQ(requests("/img/own"), 1);
    ASSERT_TRUE(operation->response());
    EXPECT_EQ(operation->response()->statusCode(), 200);
    operation->waitUntilFinished();
    EXPECT_FALSE(operation->dataTask());
}

// With option 8 the URL cache's kept response is the operation's response from the start,
// until the server's replaces it.
TEST_F(DownloadOperationFixture, TheURLCachesResponseIsTheOperationsResponse) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    auto sessionConfiguration = URLSessionConfiguration::defaultSessionConfiguration();
    sessionConfiguration.urlCache = std::make_shared<URLCache>(1 << 20, 0, "");
    config->sessionConfiguration = sessionConfiguration;
    auto caching = IMImageDownloader::create(config);
    auto first = std::make_shared<Result>();
    caching->downloadImageWithURL(url("/kept.png"), IMImageDownloaderUseNSURLCache, nullptr,
                                  recorder(first));
    waitFor([&] { return first->calls == 1; });
    ASSERT_TRUE(first->image);
    settle();

    auto second = std::make_shared<Result>();
    auto token = caching->downloadImageWithURL(
        url("/kept.png"), IMImageDownloaderUseNSURLCache | IMImageDownloaderIgnoreCachedResponse,
        nullptr, recorder(second));
    ASSERT_TRUE(token);
    auto operation = token->downloadOperation();
    waitFor([&] { return gate.arrived() == 1; });
    auto response = operation->response();
    ASSERT_TRUE(response) << "the kept response, while the server has not answered";
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(response->valueForHTTPHeaderField("X-Serial"), "1");
    gate.release();
    waitFor([&] { return second->calls == 1; });
    ASSERT_TRUE(second->error);
    EXPECT_EQ(second->error->code, IMImageErrorCacheNotModified);
    ASSERT_TRUE(operation->response());
    EXPECT_EQ(operation->response()->valueForHTTPHeaderField("X-Serial"), "2");
}

// A body of no announced length reports progress against 0 and is never decoded partially.
TEST_F(DownloadOperationFixture, NoPartialImagesWithoutAnAnnouncedLength) {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto result = std::make_shared<Result>();
    downloader->downloadImageWithURL(
        url("/unsized/a"), IMImageDownloaderProgressiveLoad,
        [&](std::int64_t received, std::int64_t expected, const std::optional<URL>&) {
            dispatch::Queue::main()->async(
                [&, received, expected] { progress.emplace_back(received, expected); });
        },
        recorder(result));
    // The first bytes are in and the transfer waits: a partial decode would have its chance.
    waitFor(
        [&] { return !progress.empty() && progress.back().first == 10 && gate.arrived() == 1; });
    settle();
    gate.release();
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->image);
    EXPECT_EQ(result->partials, 0);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>(0, -1)));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_EQ(progress[i].second, 0) << i;
    EXPECT_EQ(progress.back().first, static_cast<std::int64_t>(png.size()));
}

// Callers with equal decode options get one image object; other options, another decode.
TEST_F(DownloadOperationFixture, EqualDecodeOptionsShareOneImage) {
    IMLoadContext thumbnail;
    thumbnail.set(IMLoadContextImageThumbnailPixelSize, Size{8, 6});
    auto a = std::make_shared<Result>(), b = std::make_shared<Result>(),
         c = std::make_shared<Result>(), d = std::make_shared<Result>();
    auto first =
        downloader->downloadImageWithURL(url("/held/shared"), 0, nullptr, nullptr, recorder(a));
    downloader->downloadImageWithURL(url("/held/shared"), 0, nullptr, nullptr, recorder(b));
    downloader->downloadImageWithURL(url("/held/shared"), 0, &thumbnail, nullptr, recorder(c));
    auto last =
        downloader->downloadImageWithURL(url("/held/shared"), 0, &thumbnail, nullptr, recorder(d));
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->downloadOperation(), last->downloadOperation());
    gate.release();
    waitFor([&] { return a->calls && b->calls && c->calls && d->calls; });
    ASSERT_TRUE(a->image && b->image && c->image && d->image);
    EXPECT_EQ(a->image, b->image);
    EXPECT_EQ(c->image, d->image);
    EXPECT_NE(a->image, c->image);
    EXPECT_EQ(a->image->width(), 16);
    EXPECT_EQ(c->image->width(), 8);
    EXPECT_EQ(requests("/held/shared"), 1);
}

// Cancelled before its start, an operation answers its caller at the cancel and nobody again
// when the queue reaches it; a caller attached after the cancel is answered at once.
TEST_F(DownloadOperationFixture, CancelledBeforeStartAnswersOnceAndSendsNothing) {
    downloader->setSuspended(true);
    auto result = std::make_shared<Result>();
    auto token = downloader->downloadImageWithURL(url("/img/never"), recorder(result));
    ASSERT_TRUE(token);
    auto operation = token->downloadOperation();
    ASSERT_TRUE(operation);
    token->cancel();
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, IMImageErrorCancelled);
    EXPECT_EQ(result->error->localizedDescription(),
              "Operation cancelled by user during sending the request");

    auto late = std::make_shared<Result>();
    EXPECT_TRUE(operation->addHandlers(nullptr, recorder(late), std::nullopt));
    waitFor([&] { return late->calls == 1; });
    ASSERT_TRUE(late->error);
    EXPECT_EQ(late->error->code, IMImageErrorCancelled);
    EXPECT_EQ(late->error->localizedDescription(),
              "Operation cancelled by user before sending the request");

    downloader->setSuspended(false);
    operation->waitUntilFinished();
    waitFor([&] { return downloader->currentDownloadCount() == 0; });
    settle();
    EXPECT_EQ(result->calls, 1);
    EXPECT_EQ(late->calls, 1);
    EXPECT_EQ(requests("/img/never"), 0);
    // The URL is free for a new transfer.
    auto again = std::make_shared<Result>();
    downloader->downloadImageWithURL(url("/img/never"), recorder(again));
    waitFor([&] { return again->calls == 1; });
    EXPECT_TRUE(again->image);
}

// A caller arriving while the final image is decoded does not join the ended transfer: it gets
// its image from a transfer of its own.
TEST_F(DownloadOperationFixture, ACallerArrivingDuringTheFinalDecodeHasItsOwnTransfer) {
    auto coder = std::make_shared<HoldingCoder>(gate);
    IMLoadContext holding;
    IMContextSetObject<IMImageCoder>(holding, IMLoadContextImageCoder, coder);
    auto first = std::make_shared<Result>(), second = std::make_shared<Result>();
    auto token1 = downloader->downloadImageWithURL(url("/img/decoding"), 0, &holding, nullptr,
                                                   recorder(first));
    waitFor([&] { return gate.arrived() == 1; });
    auto token2 = downloader->downloadImageWithURL(url("/img/decoding"), 0, nullptr, nullptr,
                                                   recorder(second));
    ASSERT_TRUE(token1 && token2);
    EXPECT_NE(token1->downloadOperation(), token2->downloadOperation());
    waitFor([&] { return second->calls == 1; });
    EXPECT_TRUE(second->image);
    EXPECT_EQ(first->calls, 0) << "still decoding";
    gate.release();
    waitFor([&] { return first->calls == 1; });
    EXPECT_TRUE(first->image);
    EXPECT_EQ(requests("/img/decoding"), 2);
}
