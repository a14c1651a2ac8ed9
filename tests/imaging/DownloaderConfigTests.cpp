// The downloader's configuration rules and its small forms: the timeout and progress interval
// handed to each request, the user agent, the default headers, the operation factory, the
// session's invalidation and the queue's suspension, against a real server on loopback.
#include "DownloadFixtures.h"
#include "MainQueueWaits.h"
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

using fx::recorder;
using fx::Result;
using fx::waitFor;

// Adds a blocking download to the gated server fixture, for tests that only care about the
// outcome. It returns once the completion has been counted, so the result's image or error can be
// read straight away.
struct DownloaderConfigFixture : fx::GatedServerFixture {
    std::shared_ptr<Result> download(IMImageDownloader& downloader, const std::string& path) {
        auto result = std::make_shared<Result>();
        downloader.downloadImageWithURL(url(path), recorder(result));
        // The count must be exactly 1 when it is looked at; the completion fills the result that
        // this function hands back.
        waitFor([&] { return result->calls == 1; });
        return result;
    }
};

// An operation made by the configuration's factory, counting its starts.
struct CountingOperation : IMImageDownloaderOperation {
    using IMImageDownloaderOperation::IMImageDownloaderOperation;
    // Counts before handing over to the base class, so an operation is counted when it is run, not
    // when it is made.
    void main() override {
        ++starts;
        IMImageDownloaderOperation::main();
    }
    // Shared by all operations of this type and kept for the life of the program, so a test sets
    // it to 0 before relying on it. It is atomic because an operation may run on another thread
    // than the test reading the count.
    static inline std::atomic<int> starts{0};
};

} // namespace

// A timeout of 0 is 15 seconds; the progress interval is a fraction, clamped to 0...1.
TEST_F(DownloaderConfigFixture, EachRequestGetsTheTimeoutAndTheClampedInterval) {
    // An interval of 5 comes back as 1 and one of -1 as 0, while 0.25 is already in range and
    // passes unchanged. Only a timeout of 0 is replaced; 7 stays 7.
    struct Case {
        double timeout, interval;
        double expectedTimeout, expectedInterval;
    } cases[] = {
        {0, 5, 15, 1},
        {7, -1, 7, 0},
        {15, 0.25, 15, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << " s, interval " << c.interval);
        auto config = std::make_shared<IMImageDownloaderConfig>();
        config->downloadTimeout = c.timeout;
        config->minimumProgressInterval = c.interval;
        auto downloader = IMImageDownloader::create(config);
        // Making the operation directly lets its request and interval be read without waiting for
        // a transfer.
        auto operation = downloader->createDownloaderOperation(*url("/img/a"), 0, nullptr);
        ASSERT_TRUE(operation);
        // Comparing doubles exactly is sound here, since 0.25 and the whole numbers in the table
        // have exact binary forms.
        EXPECT_EQ(operation->request().timeoutInterval, c.expectedTimeout);
        EXPECT_EQ(operation->minimumProgressInterval, c.expectedInterval);
        // The downloader's own copy keeps what was set.
        EXPECT_EQ(downloader->config()->minimumProgressInterval, c.interval);
    }
    // The request a download sends carries it too.
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // The same 0 as in the first row, now taken through a real download, so that the request
    // behind the token is checked as well as one from a direct call.
    config->downloadTimeout = 0;
    auto downloader = IMImageDownloader::create(config);
    auto result = std::make_shared<Result>();
    auto token = downloader->downloadImageWithURL(url("/img/timeout"), recorder(result));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->request().timeoutInterval, 15);
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(result->image);
}

// A user agent that is not ASCII is sent transliterated; what has no ASCII form goes.
TEST(DownloaderUserAgent, IsTransliteratedToASCII) {
    // Each Chinese character becomes a syllable, with a space between them, and an accented letter
    // loses its accent. An emoji is dropped without a substitute, so a name made of nothing else
    // leaves an agent that begins with the slash.
    struct Case {
        const char* program;
        const char* expected;
    } cases[] = {
        {"qxnotes", "qxnotes/2.1 (Linux 6.8.0)"},
        {"便签", "bian qian/2.1 (Linux 6.8.0)"},
        {"Café", "Cafe/2.1 (Linux 6.8.0)"},
        {"notes😀", "notes/2.1 (Linux 6.8.0)"},
        {"😀", "/2.1 (Linux 6.8.0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMImageDownloader::userAgent(c.program, "2.1", "Linux 6.8.0"), c.expected)
            << c.program;
}

// Default headers: removing "Accept" keeps it off later requests, a set one reaches the
// server, and the user agent is sent as ASCII.
TEST_F(DownloaderConfigFixture, DefaultHeadersMayBeSetAndRemoved) {
    auto downloader = IMImageDownloader::create();
    EXPECT_EQ(downloader->valueForHTTPHeaderField("Accept"), "image/*,*/*;q=0.8");
    // The download has ended before the server's last request is read, so that request is the one
    // just made.
    ASSERT_TRUE(download(*downloader, "/img/before")->image);
    EXPECT_EQ(server.last().header("Accept"), "image/*,*/*;q=0.8");
    // Kept to compare with the agent sent after the other headers have changed.
    std::string agent = server.last().header("User-Agent");
    EXPECT_FALSE(agent.empty());
    // Accepts 0x20 to 0x7e. Where char is signed, a byte of 0x80 or more is negative and fails the
    // first test; where it is unsigned, the second test rejects it. An empty string would pass
    // all_of, hence the separate check for emptiness.
    EXPECT_TRUE(std::all_of(agent.begin(), agent.end(), [](char c) {
        return c > 0x1f && static_cast<unsigned char>(c) < 0x7f;
    })) << agent;

    // No value removes the field, so reading it back gives nothing instead of an empty string.
    downloader->setValue(std::nullopt, "Accept");
    downloader->setValue(std::string("yes"), "X-Extra");
    EXPECT_FALSE(downloader->valueForHTTPHeaderField("Accept"));
    auto result = std::make_shared<Result>();
    auto token = downloader->downloadImageWithURL(url("/img/after"), recorder(result));
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->request().valueForHTTPHeaderField("Accept"));
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(result->image);
    // On the wire only the default value is ruled out, so an Accept added further down by the
    // transport would not fail the test.
    EXPECT_NE(server.last().header("Accept"), "image/*,*/*;q=0.8");
    EXPECT_EQ(server.last().header("X-Extra"), "yes");
    EXPECT_EQ(server.last().header("User-Agent"), agent);
}

// The configuration's factory makes every operation, set up like the default one; a factory
// that makes none ends the request with 2000 and queues nothing.
TEST_F(DownloaderConfigFixture, TheOperationFactoryMakesTheOperations) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // The factory receives the session weakly and is given neither the progress interval nor the
    // credentials. When these turn up on the operation below, the downloader must have set them on
    // the object the factory returned.
    config->operationClass = [](URLRequest request, std::weak_ptr<URLSession> session,
                                IMImageDownloaderOptions options, IMLoadContext context) {
        return std::make_shared<CountingOperation>(std::move(request), std::move(session), options,
                                                   std::move(context));
    };
    config->minimumProgressInterval = 3;
    config->username = "reader";
    config->password = "secret";
    auto downloader = IMImageDownloader::create(config);
    CountingOperation::starts = 0;
    auto result = std::make_shared<Result>();
    auto token = downloader->downloadImageWithURL(url("/img/made"), recorder(result));
    ASSERT_TRUE(token);
    // The cast succeeds only if the operation behind the token came from the factory above.
    auto operation = std::dynamic_pointer_cast<CountingOperation>(token->downloadOperation());
    ASSERT_TRUE(operation);
    // The configured 3 is clamped to 1 here too, as for a default operation.
    EXPECT_EQ(operation->minimumProgressInterval, 1);
    ASSERT_TRUE(operation->credential);
    EXPECT_EQ(operation->credential->user, "reader");
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(result->image);
    EXPECT_EQ(CountingOperation::starts, 1);

    // Changing a copy leaves the configuration given to the first downloader with its working
    // factory.
    auto refusing = config->copy();
    refusing->operationClass = [](URLRequest, std::weak_ptr<URLSession>, IMImageDownloaderOptions,
                                  IMLoadContext) {
        return std::shared_ptr<IMImageDownloaderOperation>();
    };
    auto none = IMImageDownloader::create(refusing);
    auto refused = std::make_shared<Result>();
    // Taken before the refused request, so that an unchanged count afterwards shows that nothing
    // reached the server.
    std::size_t before = server.received().size();
    EXPECT_FALSE(none->downloadImageWithURL(url("/img/none"), recorder(refused)));
    // There is no wait: the completion must have run before the call returned its empty token.
    ASSERT_EQ(refused->calls, 1) << "answered at once";
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, IMImageErrorInvalidDownloadOperation);
    EXPECT_EQ(refused->error->localizedDescription(), "Downloader operation is nil");
    EXPECT_EQ(none->currentDownloadCount(), 0u);
    EXPECT_EQ(server.received().size(), before);
}

// Invalidating does nothing to the shared downloader; on another one, running transfers
// finish (or are cancelled) and later requests fail with 2000.
TEST_F(DownloaderConfigFixture, InvalidatingTheSessionSparesTheSharedDownloader) {
    auto shared = IMImageDownloader::sharedDownloader();
    // Asks for cancellation too, the stronger form; the download that follows must still succeed.
    shared->invalidateSessionAndCancel(true);
    // The shared session outlives this server: its connection is not kept for later.
    HTTPHeaders closing;
    closing.set("Connection", std::string("close"));
    IMLoadContext context;
    IMContextSetObject(context, IMLoadContextDownloadRequestModifier,
                       IMImageDownloaderRequestModifier::withMethod(std::nullopt, closing));
    auto fromShared = std::make_shared<Result>();
    shared->downloadImageWithURL(url("/img/shared"), 0, &context, nullptr, recorder(fromShared));
    waitFor([&] { return fromShared->calls == 1; });
    EXPECT_TRUE(fromShared->image);

    // The cancelling pass comes first, before anything has released the gate, so its held transfer
    // ends through the cancellation. Each pass has its own downloader, because an invalidated one
    // refuses later requests.
    for (bool cancelRunning : {true, false}) {
        SCOPED_TRACE(cancelRunning ? "cancelling" : "finishing");
        auto downloader = IMImageDownloader::create();
        std::string held = cancelRunning ? "/gate/cancelled" : "/gate/finished";
        // Arrivals are compared with the count at the start of the pass, as the first pass has
        // already made one.
        int arrivedBefore = arrived();
        auto running = std::make_shared<Result>();
        downloader->downloadImageWithURL(url(held), recorder(running));
        // Invalidating must meet a transfer that is already running, so the test first waits for
        // the server to have the request.
        waitFor([&] { return arrived() == arrivedBefore + 1; });
        downloader->invalidateSessionAndCancel(cancelRunning);
        // Requested while the first transfer may still be held at the gate: the refusal does not
        // wait for running work to finish.
        auto later = download(*downloader, "/img/later");
        ASSERT_TRUE(later->error);
        EXPECT_EQ(later->error->code, IMImageErrorInvalidDownloadOperation);
        EXPECT_EQ(later->error->localizedDescription(), "Session delegate is nil and invalid");
        if (!cancelRunning) release();
        waitFor([&] { return running->calls == 1; });
        if (cancelRunning) {
            ASSERT_TRUE(running->error);
            // A transfer stopped by its session reports the URL loading domain and its cancelled
            // code, not one of the imaging error codes.
            EXPECT_EQ(running->error->domain, kURLErrorDomain);
            EXPECT_EQ(running->error->code, URLErrorCancelled);
        } else {
            EXPECT_TRUE(running->image);
        }
    }
}

// The session's configuration is the one given (with the URL cache a download may use), and
// a suspended downloader holds its queued downloads until it resumes.
TEST_F(DownloaderConfigFixture, SessionConfigurationAndSuspension) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    auto sessionConfiguration = URLSessionConfiguration::defaultSessionConfiguration();
    sessionConfiguration.timeoutIntervalForRequest = 42;
    sessionConfiguration.HTTPMaximumConnectionsPerHost = 3;
    config->sessionConfiguration = sessionConfiguration;
    auto downloader = IMImageDownloader::create(config);
    EXPECT_EQ(downloader->sessionConfiguration().timeoutIntervalForRequest, 42);
    EXPECT_EQ(downloader->sessionConfiguration().HTTPMaximumConnectionsPerHost, 3);
    EXPECT_EQ(downloader->sessionConfiguration().urlCache, URLCache::sharedURLCache());
    // A downloader made without a configuration gets the default timeout, so the 42 above stayed
    // with the downloader it was given to.
    EXPECT_EQ(IMImageDownloader::create()->sessionConfiguration().timeoutIntervalForRequest,
              URLSessionConfiguration::defaultSessionConfiguration().timeoutIntervalForRequest);

    EXPECT_FALSE(downloader->isSuspended());
    // Suspended before the request is made; otherwise the download could start at once and the
    // check for a missing data task would race with it.
    downloader->setSuspended(true);
    EXPECT_TRUE(downloader->isSuspended());
    auto result = std::make_shared<Result>();
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto token = downloader->downloadImageWithURL(
        url("/img/suspended"), 0,
        [&](std::int64_t received, std::int64_t expected, const std::optional<URL>&) {
            // Pairs are appended on the main queue instead of wherever the progress is reported,
            // so the vector needs no lock. The numbers are captured by value because the
            // callback's parameters are gone by the time the block runs.
            dispatch::Queue::main()->async(
                [&, received, expected] { progress.emplace_back(received, expected); });
        },
        recorder(result));
    ASSERT_TRUE(token);
    // A download that is queued but not started already counts as current.
    EXPECT_EQ(downloader->currentDownloadCount(), 1u);
    EXPECT_FALSE(token->downloadOperation()->dataTask()) << "waits while suspended";
    downloader->setSuspended(false);
    EXPECT_FALSE(downloader->isSuspended());
    // Waits for the last progress pair as well as the completion, since the pairs take their own
    // trip through the main queue. It also makes sure there is a first pair to read below.
    waitFor([&] {
        return result->calls == 1 && !progress.empty() &&
               progress.back().first == static_cast<std::int64_t>(png.size());
    });
    EXPECT_TRUE(result->image);
    // The first report comes before any response, when the length is unknown: 0 bytes received of
    // -1 expected.
    EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>(0, -1)));
}
