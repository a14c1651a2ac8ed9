/*
 * Runs the image downloader against a local HTTP server and checks what its callers hear: images,
 * error codes, notifications, and exactly one answer each. The fixture registers its routes before
 * each test, and some of them send ten bytes and then wait at a gate, so that a test can cancel,
 * join or inspect a transfer that is certainly still running before it calls release(). Completion
 * blocks made by recorder() fill a shared Result, which the test awaits with waitFor(). Where a
 * count must not grow, settle() comes before the check, so that a late second answer has the
 * chance to show itself.
 */
#include "DownloadFixtures.h"
#include "MainQueueWaits.h"
#include "TestServer.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
using qx::test::TestServer;
namespace fx = imaging_fixtures;

namespace {

using fx::recorder;
using fx::Result;
using fx::settle;
using fx::waitFor;

std::string asString(const Data& data) {
    return std::string(data.begin(), data.end());
}

// The handlers run on the server's threads and share the two sample images and the gate with the
// test. released only ever goes from false to true: after release() the held routes send straight
// through for the rest of that test, and the next test starts with a fixture of its own.
struct DownloaderFixture : ::testing::Test {
    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        auto& http = server.server();
        http.Get("/image.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(asString(png), "image/png");
        });
        http.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        // Answers 304 whatever the request says, so the status also reaches a downloader that has
        // nothing kept to answer it with.
        http.Get("/same.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 304;
            res.set_header("ETag", "\"v1\"");
        });
        // The first request, having no tag, gets 200 with the body. One that carries the tag,
        // quotes included, gets 304 and no bytes, so an image can then come only from what the
        // client kept.
        http.Get("/tagged.png", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"t1\"");
            if (req.get_header_value("If-None-Match") == "\"t1\"") {
                res.status = 304;
                return;
            }
            res.set_content(asString(png), "image/png");
        });
        http.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        // Status and content type are both in order, which leaves the decoding as the only step
        // that can fail.
        http.Get("/garbage.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("not an image at all", "image/png");
        });
        // Sent in chunks with no length; holds after the first chunk until released.
        http.Get("/held.png", [this](const httplib::Request&, httplib::Response& res) {
            // The provider is called again and again with the number of bytes sent so far. Offset
            // 0 sends 10 bytes, offset 10 waits at the gate and then sends all the rest, and the
            // call at the full size ends the body.
            res.set_chunked_content_provider(
                "image/png", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= png.size()) {
                        sink.done();
                        return true;
                    }
                    if (offset > 0) {
                        std::unique_lock lock(gateMutex);
                        // The predicate is tested before sleeping, so a request that comes after
                        // release() passes without waiting.
                        gate.wait(lock, [this] { return released; });
                    }
                    std::size_t n = offset == 0 ? 10 : png.size() - offset;
                    return sink.write(reinterpret_cast<const char*>(png.data()) + offset, n);
                });
        });
        // An animated GIF sent as /held.png is: held after its first bytes until released.
        http.Get("/held.gif", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "image/gif", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= gif.size()) {
                        sink.done();
                        return true;
                    }
                    if (offset > 0) {
                        std::unique_lock lock(gateMutex);
                        gate.wait(lock, [this] { return released; });
                    }
                    std::size_t n = offset == 0 ? 10 : gif.size() - offset;
                    return sink.write(reinterpret_cast<const char*>(gif.data()) + offset, n);
                });
        });
        // Announces 100 bytes, sends many more, without ending early.
        http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // Chunked, so the response carries no length: twenty writes of 10,000 bytes add up to
            // 200,000, and a client can notice the excess only by counting what arrives.
            res.set_chunked_content_provider("image/png",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 200'000) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::string chunk(10'000, 'x');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
        // Here the length goes out in the header, so 5000 is known before the first byte of the
        // body.
        http.Get("/announced-big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'y'), "image/png");
        });
    }
    // The held routes wait without a time limit. A test that stops at a failed assertion before
    // its own release() would otherwise leave a handler blocked while the server is taken down.
    void TearDown() override { release(); }
    // The flag is set under the mutex, so a handler cannot miss the wake-up between testing the
    // flag and going to sleep. Calling it again changes nothing, which lets TearDown follow a test
    // that has already released.
    void release() {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }

    Data png = fx::pngFile(12, 9, fx::pattern(12, 9, 4, true));
    // Three frames of 16 pixels, each filled with a single palette index, 1, 2 and 3. The
    // shared-transfer test at the end relies on the count of three.
    Data gif = fx::gifFile(4, 4, {{Data(16, 1), 10}, {Data(16, 2), 10}, {Data(16, 3), 10}}, 0);
    TestServer server;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    std::shared_ptr<IMImageDownloader> downloader = IMImageDownloader::create();
};

// Compares the whole target and not a prefix. A result of 1 for two callers is the proof that they
// shared a transfer.
int countRequests(const TestServer& server, const std::string& target) {
    int n = 0;
    for (const auto& request : server.received())
        n += request.target == target;
    return n;
}

} // namespace

TEST_F(DownloaderFixture, DownloadsAndDecodesWithDefaultHeaders) {
    auto result = std::make_shared<Result>();
    auto token =
        downloader->downloadImageWithURL(url("/image.png"), 0, nullptr, nullptr, recorder(result));
    ASSERT_TRUE(token);
    auto operation = token->downloadOperation();
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->image) << (result->error ? result->error->description() : "");
    EXPECT_EQ(result->image->width(), 12);
    // The block receives the encoded bytes exactly as they were served, next to the decoded image.
    EXPECT_EQ(result->data, png);
    auto request = server.last();
    EXPECT_EQ(request.header("Accept"), "image/*,*/*;q=0.8");
    // "<program>/<version> (<system> <release>)": this test program, the application's
    // version and the kernel's name and release.
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(request.header("User-Agent"), std::string("qx_imaging_tests/") + QX_TEST_APP_VERSION +
                                                " (" + system.sysname + " " + system.release + ")");
    // The operation ends after its callers are answered, and answers nobody again (the token
    // holds it weakly: it may be gone already).
    if (operation) operation->waitUntilFinished();
    settle();
    EXPECT_EQ(result->calls, 1);
}

// The held route keeps each transfer alive while its task is inspected. When both priority options
// are set, high wins.
TEST_F(DownloaderFixture, PriorityOptionsReachTheSessionTask) {
    struct Case {
        IMImageDownloaderOptions options;
        float priority;
    };
    const Case cases[] = {
        {0, URLSessionTask::kPriorityDefault},
        {IMImageDownloaderLowPriority, URLSessionTask::kPriorityLow},
        {IMImageDownloaderHighPriority, URLSessionTask::kPriorityHigh},
        {IMImageDownloaderLowPriority | IMImageDownloaderHighPriority,
         URLSessionTask::kPriorityHigh},
    };
    std::vector<std::shared_ptr<Result>> results;
    int n = 0;
    for (const auto& c : cases) {
        results.push_back(std::make_shared<Result>());
        // The query makes each URL different. With one URL the four calls would join a single
        // transfer and have only one task between them.
        auto token =
            downloader->downloadImageWithURL(url("/held.png?case=" + std::to_string(n++)),
                                             c.options, nullptr, nullptr, recorder(results.back()));
        ASSERT_TRUE(token);
        auto operation = token->downloadOperation();
        // The task does not have to exist when the call returns, so it is awaited. All four
        // transfers are held at the same time, so the default width must admit at least four.
        waitFor([&] { return operation->dataTask() != nullptr; });
        EXPECT_EQ(operation->dataTask()->priority(), c.priority) << c.options;
    }
    // From here the held bodies run to their end, which shows that the options change the priority
    // and not the result.
    release();
    for (auto& result : results) {
        waitFor([&] { return result->calls == 1; });
        EXPECT_TRUE(result->image);
    }
}

TEST_F(DownloaderFixture, TwoCallersShareOneTransferAndCancellingOneLeavesTheOther) {
    auto first = std::make_shared<Result>(), second = std::make_shared<Result>();
    auto token1 =
        downloader->downloadImageWithURL(url("/held.png"), 0, nullptr, nullptr, recorder(first));
    auto token2 =
        downloader->downloadImageWithURL(url("/held.png"), 0, nullptr, nullptr, recorder(second));
    ASSERT_TRUE(token1 && token2);
    // The second call finds the first transfer still held at the gate and joins it, so both tokens
    // name the same operation.
    EXPECT_EQ(token1->downloadOperation(), token2->downloadOperation());
    token1->cancel();
    // A second cancel on the same token must do nothing: the final check still expects one call
    // for this caller.
    token1->cancel();
    waitFor([&] { return first->calls == 1; });
    ASSERT_TRUE(first->error);
    EXPECT_EQ(first->error->code, IMImageErrorCancelled);
    // Released only after the first caller has heard of its cancellation, so that cancel cannot
    // have lost a race with the end of the transfer.
    release();
    waitFor([&] { return second->calls == 1; });
    EXPECT_TRUE(second->image);
    settle();
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(countRequests(server, "/held.png"), 1);
}

TEST_F(DownloaderFixture, CancellingTheLastCallerStopsTheTransferWithOneCancellation) {
    auto result = std::make_shared<Result>();
    std::vector<std::string> notifications;
    bool responded = false;
    auto token = downloader->downloadImageWithURL(
        url("/held.png"), 0, nullptr,
        [&](std::int64_t received, std::int64_t, const std::optional<URL>&) {
            // The report of 0 bytes comes before any response and is skipped. The flag is set by
            // way of the main queue, so it is written on the thread that reads it.
            if (received > 0) dispatch::Queue::main()->async([&] { responded = true; });
        },
        recorder(result));
    ASSERT_TRUE(token);
    // Posts go to the main queue, which runs only below: observing now misses none.
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::Token> observers;
    const Object* object = token->downloadOperation()->notificationObject().get();
    for (const char* name : {IMImageDownloadStartNotification, IMImageDownloadStopNotification,
                             IMImageDownloadFinishNotification})
        observers.push_back(center.addObserver(name, object, nullptr, [&](const Notification& n) {
            notifications.push_back(n.name);
        }));
    waitFor([&] { return responded; });
    // This was the only caller, so the transfer itself must stop, not just the caller's share in
    // it.
    token->cancel();
    waitFor([&] { return result->calls == 1; });
    EXPECT_EQ(result->error->code, IMImageErrorCancelled);
    // Lets the handler go on with the rest of the body after the cancel. Neither a second answer
    // nor an image may come of it.
    release();
    settle();
    settle();
    EXPECT_EQ(result->calls, 1);
    EXPECT_FALSE(result->image);
    for (auto observer : observers)
        center.removeObserver(observer);
    // A cancelled transfer still posts its start and its stop, hence at least two. The finish post
    // is kept for success and must be absent.
    ASSERT_GE(notifications.size(), 2u);
    EXPECT_EQ(notifications.front(), IMImageDownloadStartNotification);
    EXPECT_EQ(std::count(notifications.begin(), notifications.end(),
                         std::string(IMImageDownloadFinishNotification)),
              0);
}

TEST_F(DownloaderFixture, FailuresCarryTheirCodes) {
    struct Case {
        std::string path;
        std::int64_t code;
        std::string domain;
    } cases[] = {
        {"/missing.png", IMImageErrorInvalidDownloadStatusCode, IMImageErrorDomain},
        {"/same.png", IMImageErrorCacheNotModified, IMImageErrorDomain},
        {"/garbage.png", IMImageErrorBadImageData, IMImageErrorDomain},
    };
    // Each case makes one request through the same downloader and waits for it, so an earlier
    // failure must not colour the next one.
    for (const auto& c : cases) {
        auto result = std::make_shared<Result>();
        downloader->downloadImageWithURL(url(c.path), 0, nullptr, nullptr, recorder(result));
        waitFor([&] { return result->calls == 1; });
        ASSERT_TRUE(result->error) << c.path;
        EXPECT_EQ(result->error->domain, c.domain) << c.path;
        EXPECT_EQ(result->error->code, c.code) << c.path;
        EXPECT_FALSE(result->image);
        // A refused status also carries the number and the response itself in userInfo, so a
        // caller can tell a 404 from another status without parsing the description.
        if (c.code == IMImageErrorInvalidDownloadStatusCode) {
            auto status = result->error->userInfo.get(IMImageErrorDownloadStatusCodeKey).number();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->intValue(), 404);
            auto response = result->error->userInfo.get(IMImageErrorDownloadResponseKey)
                                .objectAs<HTTPURLResponse>();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->statusCode(), 404);
        }
    }
}

TEST_F(DownloaderFixture, TheURLCacheAnswersA304AndOption8IgnoresAnUnchangedImage) {
    // The defaults are copied before they are changed, so the cache set below stays out of the
    // configuration other downloaders start from.
    auto config = IMImageDownloaderConfig::defaultDownloaderConfig()->copy();
    auto sessionConfiguration = URLSessionConfiguration::defaultSessionConfiguration();
    // A cache made for this test alone, so the first request cannot find an entry stored
    // elsewhere.
    sessionConfiguration.urlCache = std::make_shared<URLCache>(1 << 20, 0, "");
    config->sessionConfiguration = sessionConfiguration;
    auto cached = IMImageDownloader::create(config);
    // Waits for the answer before it returns, so the requests reach the server strictly one after
    // the other and the list of tags below follows the order of the calls.
    auto download = [&](IMImageDownloaderOptions options) {
        auto result = std::make_shared<Result>();
        cached->downloadImageWithURL(url("/tagged.png"), options, nullptr, nullptr,
                                     recorder(result));
        waitFor([&] { return result->calls == 1; });
        return result;
    };
    // Lists the If-None-Match value of each request for the route in order of arrival, with an
    // empty string where the header was missing.
    auto validators = [&] {
        std::vector<std::string> tags;
        for (const auto& r : server.received())
            if (r.target == "/tagged.png") tags.push_back(r.header("If-None-Match"));
        return tags;
    };
    // Without option 4 nothing is kept, so nothing is revalidated.
    ASSERT_TRUE(download(0)->image);
    ASSERT_TRUE(download(0)->image);
    EXPECT_EQ(validators(), (std::vector<std::string>{"", ""}));
    // With it the response is kept; the next download asks with its tag and decodes the kept
    // bytes from the 304.
    ASSERT_TRUE(download(IMImageDownloaderUseNSURLCache)->image);
    // The next download depends on the response having been kept, so anything still pending after
    // the answer gets its turn first.
    settle();
    auto fromCache = download(IMImageDownloaderUseNSURLCache);
    ASSERT_TRUE(fromCache->image) << (fromCache->error ? fromCache->error->description() : "");
    EXPECT_EQ(fromCache->image->width(), 12);
    // The tag proves that the image came from a revalidation: for this tag the route sends no
    // body.
    EXPECT_EQ(validators().back(), "\"t1\"");
    // Option 8: the downloaded bytes equal the kept ones, so the download reports 1002.
    auto unchanged =
        download(IMImageDownloaderUseNSURLCache | IMImageDownloaderIgnoreCachedResponse);
    // An unchanged image is reported as an error without an image, so callers have to tell this
    // code apart from real failures.
    ASSERT_TRUE(unchanged->error);
    EXPECT_EQ(unchanged->error->code, IMImageErrorCacheNotModified);
    EXPECT_EQ(unchanged->error->localizedDescription(),
              "Downloaded image is not modified and ignored");
    EXPECT_FALSE(unchanged->image);
}

TEST_F(DownloaderFixture, UnacceptableContentTypeFailsWith2004) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // The page is served with status 200, so its type is the only ground for refusing it.
    config->acceptableContentTypes = std::set<std::string>{"image/png"};
    auto strict = IMImageDownloader::create(config);
    auto result = std::make_shared<Result>();
    strict->downloadImageWithURL(url("/page.html"), 0, nullptr, nullptr, recorder(result));
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, IMImageErrorInvalidDownloadContentType);
    // The offending type travels with the error, so the caller need not look it up in the
    // response.
    EXPECT_EQ(result->error->userInfo.get(IMImageErrorDownloadContentTypeKey).stringOr(),
              "text/html");
}

TEST_F(DownloaderFixture, OnlyWebSchemesAreFetched) {
    for (const char* text :
         {"file:///etc/passwd", "ftp://localhost/a.png", "gopher://localhost/a.png"}) {
        auto result = std::make_shared<Result>();
        auto token = downloader->downloadImageWithURL(URL::parse(text), 0, nullptr, nullptr,
                                                      recorder(result));
        EXPECT_FALSE(token) << text;
        // There is no wait before this check: a refused scheme is answered inside the call itself,
        // and no token is returned.
        ASSERT_EQ(result->calls, 1) << text;
        EXPECT_EQ(result->error->domain, kURLErrorDomain);
        EXPECT_EQ(result->error->code, URLErrorUnsupportedURL);
    }
    auto none = std::make_shared<Result>();
    EXPECT_FALSE(
        downloader->downloadImageWithURL(std::nullopt, 0, nullptr, nullptr, recorder(none)));
    // A missing URL has a code of its own, different from the one for a URL that parses but has a
    // scheme that is not fetched.
    EXPECT_EQ(none->error->code, IMImageErrorInvalidURL);
}

TEST_F(DownloaderFixture, OversizedBodiesEndWithDataLengthExceedsMaximum) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // Both routes exceed 1000 bytes, one with its length in the header and one without. A limit
    // that looked only at the announced length would let the second through.
    config->maximumResponseBytes = 1000;
    auto limited = IMImageDownloader::create(config);
    for (const char* path : {"/big", "/announced-big"}) {
        auto result = std::make_shared<Result>();
        limited->downloadImageWithURL(url(path), 0, nullptr, nullptr, recorder(result));
        waitFor([&] { return result->calls == 1; });
        ASSERT_TRUE(result->error) << path;
        EXPECT_EQ(result->error->domain, kURLErrorDomain) << path;
        EXPECT_EQ(result->error->code, URLErrorDataLengthExceedsMaximum) << path;
        // The bytes collected up to the limit are not handed out.
        EXPECT_FALSE(result->data);
    }
    // Within the limit the same downloader fetches normally.
    auto fine = std::make_shared<Result>();
    config = std::make_shared<IMImageDownloaderConfig>();
    limited->downloadImageWithURL(url("/image.png"), 0, nullptr, nullptr, recorder(fine));
    waitFor([&] { return fine->calls == 1; });
    EXPECT_TRUE(fine->image);
}

TEST_F(DownloaderFixture, DecryptorAndRequestModifier) {
    IMLoadContext context;
    // The decryptor returns nothing although the transfer succeeds. The caller gets the bad data
    // code, the same as for bytes that cannot be decoded.
    IMContextSetObject(context, IMLoadContextDownloadDecryptor,
                       std::make_shared<IMImageDownloaderDecryptor>(
                           [](const Data&, const std::shared_ptr<HTTPURLResponse>&) {
                               return std::optional<Data>();
                           }));
    HTTPHeaders headers;
    headers.set("X-Test", std::string("yes"));
    IMContextSetObject(context, IMLoadContextDownloadRequestModifier,
                       IMImageDownloaderRequestModifier::withMethod(std::nullopt, headers));
    auto result = std::make_shared<Result>();
    downloader->downloadImageWithURL(url("/image.png"), 0, &context, nullptr, recorder(result));
    waitFor([&] { return result->calls == 1; });
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, IMImageErrorBadImageData);
    // The header arrived with the same request, so the modifier was applied although the download
    // failed later.
    EXPECT_EQ(server.last().header("X-Test"), "yes");

    // A modifier that returns no request ends the download before anything is sent: no token comes
    // back, and the error can be read at once.
    IMLoadContext refusing;
    IMContextSetObject(refusing, IMLoadContextDownloadRequestModifier,
                       std::make_shared<IMImageDownloaderRequestModifier>(
                           [](const URLRequest&) { return std::optional<URLRequest>(); }));
    auto refused = std::make_shared<Result>();
    EXPECT_FALSE(downloader->downloadImageWithURL(url("/image.png"), 0, &refusing, nullptr,
                                                  recorder(refused)));
    EXPECT_EQ(refused->error->code, IMImageErrorInvalidDownloadOperation);
}

TEST_F(DownloaderFixture, LastInFirstOutAtWidthOne) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    config->maxConcurrentDownloads = 1;
    config->executionOrder = IMImageDownloaderLIFOExecutionOrder;
    auto lifo = IMImageDownloader::create(config);
    // Suspended so that all three downloads are queued before any can start. Otherwise the first
    // would be running before the others gave the order anything to decide.
    lifo->setSuspended(true);
    std::vector<std::shared_ptr<Result>> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(std::make_shared<Result>());
        server.server().Get("/lifo" + std::to_string(i),
                            [this](const httplib::Request&, httplib::Response& res) {
                                res.set_content(asString(png), "image/png");
                            });
        lifo->downloadImageWithURL(url("/lifo" + std::to_string(i)), 0, nullptr, nullptr,
                                   recorder(results.back()));
    }
    lifo->setSuspended(false);
    waitFor([&] { return results[0]->calls && results[1]->calls && results[2]->calls; });
    auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    // With width 1 the order of arrival is the order of starting. Downloads queued as 0, 1, 2 must
    // arrive as 2, 1, 0, and checking both ends settles the middle.
    EXPECT_EQ(received[0].target, "/lifo2");
    EXPECT_EQ(received[2].target, "/lifo0");
}

TEST_F(DownloaderFixture, SelfSignedServerOnlyWithTheUntrustedOption) {
    TestServer tls(qx::test::TestCertificates::selfSigned("localhost"));
    tls.server().Get("/image.png", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(asString(png), "image/png");
    });
    auto refused = std::make_shared<Result>();
    downloader->downloadImageWithURL(URL::parse(tls.url("/image.png")), 0, nullptr, nullptr,
                                     recorder(refused));
    waitFor([&] { return refused->calls == 1; });
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->domain, kURLErrorDomain);
    // The connection is given up during the TLS handshake, so no HTTP request ever gets as far as
    // the server's list.
    EXPECT_TRUE(tls.received().empty());
    auto accepted = std::make_shared<Result>();
    // The same downloader now accepts the certificate, because the option belongs to the single
    // download and not to the downloader.
    downloader->downloadImageWithURL(URL::parse(tls.url("/image.png")),
                                     IMImageDownloaderAllowInvalidSSLCertificates, nullptr, nullptr,
                                     recorder(accepted));
    waitFor([&] { return accepted->calls == 1; });
    EXPECT_TRUE(accepted->image) << (accepted->error ? accepted->error->description() : "");
}

// These functions are static or free, so no fixture or server is needed.
TEST(DownloaderPolicy, FailedURLBlockingAndOptionConversion) {
    // Blocking depends on the code and not just on the domain: in each of the two domains one code
    // blocks the URL and another does not.
    EXPECT_FALSE(IMImageDownloader::shouldBlockFailedURL(makeURLError(-1001, std::nullopt)));
    EXPECT_TRUE(IMImageDownloader::shouldBlockFailedURL(makeURLError(-1100, std::nullopt)));
    EXPECT_TRUE(IMImageDownloader::shouldBlockFailedURL(IMMakeImageError(1001, "x")));
    EXPECT_FALSE(IMImageDownloader::shouldBlockFailedURL(IMMakeImageError(2002, "x")));
    // One load option may become two downloader options, and the progressive option adds nothing
    // to this result.
    EXPECT_EQ(IMDownloaderOptionsFromImageOptions(
                  IMLoadOptionRefreshCached | IMLoadOptionProgressive, true),
              IMImageDownloaderUseNSURLCache | IMImageDownloaderIgnoreCachedResponse);
    // On the way back the low priority is dropped, so converting there and back does not restore
    // every option.
    EXPECT_EQ(IMImageOptionsFromDownloaderOptions(IMImageDownloaderScaleDownLargeImages |
                                                  IMImageDownloaderLowPriority),
              IMLoadOptionScaleDownLarge);
}

// Cancels race with finishing transfers: every caller still hears exactly once.
TEST_F(DownloaderFixture, CancelRacingCompletionAnswersEachCallerOnce) {
    constexpr int kCallers = 40;
    std::vector<std::shared_ptr<Result>> results;
    std::vector<std::shared_ptr<IMImageDownloadToken>> tokens;
    for (int i = 0; i < kCallers; ++i) {
        results.push_back(std::make_shared<Result>());
        // Pairs of callers share one URL, so some cancels drop one caller and some the transfer.
        tokens.push_back(
            downloader->downloadImageWithURL(url("/image.png?n=" + std::to_string(i / 2)), 0,
                                             nullptr, nullptr, recorder(results.back())));
    }
    std::thread canceller([&] {
        // Cancels callers 0, 3, 6 and so on up to 39, fourteen in all. Two neighbours are never
        // both chosen: the pair 0 and 1 loses 0, the pair 2 and 3 loses 3, and the pair 4 and 5
        // loses nobody.
        for (int i = 0; i < kCallers; i += 3)
            if (tokens[i]) tokens[i]->cancel();
    });
    // Joined before the results are examined, so every cancel has been made by then, whether it
    // came before or after the end of its transfer.
    canceller.join();
    waitFor([&] {
        for (const auto& r : results)
            if (r->calls == 0) return false;
        return true;
    });
    // All have answered once by now. The extra turns are for a second answer, which a cancel
    // crossing a completion could cause.
    settle();
    settle();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[i]->calls, 1) << i;
        // A cancelled caller may have either, depending on which side was first, but never
        // neither.
        EXPECT_TRUE(results[i]->image || results[i]->error) << i;
        // Callers who did not cancel must get their image, even when the neighbour sharing their
        // URL withdrew.
        if (i % 3 != 0) {
            EXPECT_TRUE(results[i]->image) << i;
        }
    }
}

// The width set on the downloader's live configuration applies to the downloads queued after.
TEST_F(DownloaderFixture, ChangingTheLiveConfigurationsWidthLimitsTheQueue) {
    // Handlers on the server's threads increment this while the test's thread reads it, hence the
    // atomic.
    std::atomic<int> arrivals{0};
    // The route is a pattern, so /gate/1 and /gate/2 share the handler and the counter but are
    // different URLs to the downloader, which gives each a transfer of its own.
    server.server().Get(R"(/gate/\d+)", [&](const httplib::Request&, httplib::Response& res) {
        ++arrivals;
        std::unique_lock lock(gateMutex);
        // Unlike the held routes this wait is bounded, so a handler goes on by itself after ten
        // seconds.
        gate.wait_for(lock, 10s, [this] { return released; });
        res.set_content(asString(png), "image/png");
    });
    // Set on the configuration of a downloader that already exists, with no call to tell it so.
    // The queue has to take up the change by itself.
    downloader->config()->maxConcurrentDownloads = 1;
    auto first = std::make_shared<Result>(), second = std::make_shared<Result>();
    downloader->downloadImageWithURL(url("/gate/1"), 0, nullptr, nullptr, recorder(first));
    auto token =
        downloader->downloadImageWithURL(url("/gate/2"), 0, nullptr, nullptr, recorder(second));
    waitFor([&] { return arrivals == 1; });
    // A second request that wrongly started would show up in the counter during this pause.
    settle();
    EXPECT_EQ(arrivals, 1);
    auto waiting = token->downloadOperation();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->dataTask()) << "not started while the first runs";
    release();
    // When the first transfer ends, its place goes to the second, and the counter reaches 2.
    waitFor([&] { return first->calls == 1 && second->calls == 1; });
    EXPECT_EQ(arrivals, 2);
    EXPECT_TRUE(second->image);
}

// The token is checked after a success and after a refusal: a 404 must leave the response and the
// metrics on it just the same.
TEST_F(DownloaderFixture, TokenCarriesRequestResponseAndMetrics) {
    struct Case {
        std::string path;
        int status;
    };
    for (const Case& c : {Case{"/image.png", 200}, Case{"/missing.png", 404}}) {
        SCOPED_TRACE(c.path);
        auto result = std::make_shared<Result>();
        auto token =
            downloader->downloadImageWithURL(url(c.path), 0, nullptr, nullptr, recorder(result));
        ASSERT_TRUE(token);
        ASSERT_TRUE(token->request().url);
        EXPECT_EQ(token->request().url->absoluteString(), server.url(c.path));
        EXPECT_EQ(token->request().valueForHTTPHeaderField("Accept"), "image/*,*/*;q=0.8");
        // The stop notification goes out before the callers are answered.
        waitFor([&] { return result->calls == 1; });
        auto response = token->response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), c.status);
        auto metrics = token->metrics();
        ASSERT_TRUE(metrics);
        EXPECT_GT(metrics->totalTime, 0);
        // Only a lower bound is asked for: with a total of 10 milliseconds the task interval must
        // be at least 5.
        EXPECT_GE(metrics->taskIntervalDuration, metrics->totalTime * 0.5);
        // The operation may already be gone, so this is checked only while it is there. The
        // token's metrics must not depend on it.
        if (auto operation = token->downloadOperation()) {
            EXPECT_EQ(operation->metrics(), metrics);
        }
    }
}

TEST_F(DownloaderFixture, TokenHandlersHearOnlyTheirOwnOperation) {
    auto& center = NotificationCenter::defaultCenter();
    auto result = std::make_shared<Result>();
    auto token =
        downloader->downloadImageWithURL(url("/held.png"), 0, nullptr, nullptr, recorder(result));
    ASSERT_TRUE(token);
    // Nothing in this test has registered an observer, so these are the token's own. It begins to
    // listen as soon as it is handed out.
    EXPECT_TRUE(center.hasObservers(IMImageDownloadReceiveResponseNotification));
    EXPECT_TRUE(center.hasObservers(IMImageDownloadStopNotification));
    // The body is still held, so the response on the token comes from the notification sent when
    // the headers arrived, not from the end of the download.
    waitFor([&] { return token->response() != nullptr; });
    EXPECT_EQ(token->response()->statusCode(), 200);
    // Another operation's notifications change nothing, whether posted or handed in directly.
    auto other = std::make_shared<IMImageDownloaderOperationObject>();
    center.post(IMImageDownloadStopNotification, other);
    // Calling the handlers directly goes round the center's filter by object, so the token has to
    // compare the object itself.
    token->downloadDidStop(Notification{IMImageDownloadStopNotification, other, {}});
    token->downloadDidReceiveResponse(
        Notification{IMImageDownloadReceiveResponseNotification, other, {}});
    // Taking the foreign stop for its own would have changed the token's state while its transfer
    // was still running.
    EXPECT_FALSE(token->metrics());
    EXPECT_TRUE(token->response());
    // A caller joining the running transfer sees the response already handled.
    auto second = downloader->downloadImageWithURL(url("/held.png"), 0, nullptr, nullptr,
                                                   recorder(std::make_shared<Result>()));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->downloadOperation(), token->downloadOperation());
    EXPECT_EQ(second->response(), token->response());
    release();
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(token->metrics());
    // Tokens stop observing when they go.
    token.reset();
    // hasObservers asks by name for the whole center, so both tokens must be gone before the
    // checks below can hold.
    second.reset();
    EXPECT_FALSE(center.hasObservers(IMImageDownloadStopNotification));
    EXPECT_FALSE(center.hasObservers(IMImageDownloadReceiveResponseNotification));
}

TEST_F(DownloaderFixture, CallersSharingATransferEachGetTheirOwnFrameChoice) {
    // The first caller wants the animation, the second only the first frame: both through the
    // one transfer, which the first caller's options and context started.
    IMLoadContext animated;
    // The context asks for an animated image class by name. Both callers pass this same context,
    // so the first-frame option is the only difference between them.
    animated.set(IMLoadContextAnimatedImageClass, "IMAnimatedImage");
    auto whole = std::make_shared<Result>(), first = std::make_shared<Result>();
    auto token1 =
        downloader->downloadImageWithURL(url("/held.gif"), 0, &animated, nullptr, recorder(whole));
    // The route is still held, so this call joins the first. Its option must affect its own result
    // and not the decoding for the caller who started the transfer.
    auto token2 =
        downloader->downloadImageWithURL(url("/held.gif"), IMImageDownloaderDecodeFirstFrameOnly,
                                         &animated, nullptr, recorder(first));
    ASSERT_TRUE(token1 && token2);
    EXPECT_EQ(token1->downloadOperation(), token2->downloadOperation());
    release();
    waitFor([&] { return whole->calls == 1 && first->calls == 1; });
    ASSERT_TRUE(whole->image && first->image);
    auto animation = std::dynamic_pointer_cast<IMAnimatedImage>(whole->image);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->animatedImageFrameCount(), 3u);
    // The same bytes give the second caller a plain still image, so the decoded result cannot
    // simply be shared among the callers.
    EXPECT_FALSE(std::dynamic_pointer_cast<IMAnimatedImage>(first->image));
    EXPECT_FALSE(im_isAnimated(*first->image));
    EXPECT_EQ(countRequests(server, "/held.gif"), 1);
}
