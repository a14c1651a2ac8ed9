// The downloader runs its callers' code (request and response modifiers, progress callbacks)
// holding none of its locks, so that code may start downloads of its own; the live
// configuration's width reaches the queue at once; the response modifier's forms.
#include "DownloadFixtures.h"
#include "ReturnsWithin.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

using fx::recorder;
using fx::Result;

// Returns whether the condition came true, for the caller to assert or to act on.
bool waitFor(const std::function<bool()>& done) {
    return dispatch::MainLoop::runUntil(done, 15s);
}

using DownloaderLockFixture = fx::GatedServerFixture;

// A progress callback whose copies made while armed report that the copying thread has got
// there: the downloader copies a joining caller's callbacks while it holds its operations lock.
struct CopyReportingProgress {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, copied = false, returned = false;
    };
    std::shared_ptr<Shared> shared;
    explicit CopyReportingProgress(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    CopyReportingProgress(CopyReportingProgress&&) = default;
    CopyReportingProgress(const CopyReportingProgress& other) : shared(other.shared) {
        std::lock_guard lock(shared->mutex);
        if (!shared->armed) return;
        shared->copied = true;
        shared->changed.notify_all();
    }
    void operator()(std::int64_t, std::int64_t, const std::optional<URL>&) const {}
};

} // namespace

// A request modifier that starts another download: it used to run inside the downloader's
// operations lock, which the new download takes again on the same thread.
TEST_F(DownloaderLockFixture, RequestModifierMayStartADownload) {
    fx::expectReturnsWithin(60, [&] {
        auto downloader = IMImageDownloader::create();
        std::weak_ptr<IMImageDownloader> weak = downloader;
        auto first = std::make_shared<Result>(), second = std::make_shared<Result>();
        std::string firstURL = server.url("/img/first");
        auto secondURL = url("/img/second");
        downloader->requestModifier = std::make_shared<IMImageDownloaderRequestModifier>(
            [&, weak](const URLRequest& request) {
                auto self = weak.lock();
                if (self && request.url && request.url->absoluteString() == firstURL)
                    self->downloadImageWithURL(secondURL, 0, nullptr, nullptr, recorder(second));
                return std::optional<URLRequest>(request);
            });
        downloader->downloadImageWithURL(url("/img/first"), 0, nullptr, nullptr, recorder(first));
        ASSERT_TRUE(waitFor([&] { return first->calls == 1 && second->calls == 1; }));
        EXPECT_TRUE(first->image);
        EXPECT_TRUE(second->image);
    });
}

// A progress callback that starts a download of its own URL while another request for that URL
// arrives: the operation used to hold its lock over the callbacks while the other request,
// holding the downloader's lock, waited for it, and the callback then waited for the
// downloader's lock (a lock-order inversion). The other request is let in first, to the point
// where it holds the downloader's lock.
TEST_F(DownloaderLockFixture, ProgressCallbackMayStartADownloadOfItsURLWhileAnotherRequestJoins) {
    fx::expectReturnsWithin(60, [&] {
        auto downloader = IMImageDownloader::create();
        auto shared = std::make_shared<CopyReportingProgress::Shared>();
        auto first = std::make_shared<Result>(), racing = std::make_shared<Result>(),
             fromCallback = std::make_shared<Result>();
        auto target = url("/img/shared");
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go)
                std::this_thread::yield();
            IMImageLoaderProgressBlock progress = CopyReportingProgress(shared);
            {
                std::lock_guard lock(shared->mutex);
                shared->armed = true;
            }
            downloader->downloadImageWithURL(target, 0, nullptr, std::move(progress),
                                             recorder(racing));
            std::lock_guard lock(shared->mutex);
            shared->returned = true;
            shared->changed.notify_all();
        });
        std::atomic<bool> once{false};
        // The report of the response (0 of the announced length), not the start's (0 of -1).
        auto progress = [&](std::int64_t received, std::int64_t expected,
                            const std::optional<URL>&) {
            if (received != 0 || expected <= 0 || once.exchange(true)) return;
            go = true;
            {
                std::unique_lock lock(shared->mutex);
                shared->changed.wait(lock, [&] { return shared->copied || shared->returned; });
            }
            downloader->downloadImageWithURL(target, 0, nullptr, nullptr, recorder(fromCallback));
        };
        downloader->downloadImageWithURL(target, 0, nullptr, progress, recorder(first));
        bool done = waitFor(
            [&] { return first->calls == 1 && racing->calls == 1 && fromCallback->calls == 1; });
        if (!done) {
            other.detach();
            FAIL() << "a download never ended";
        }
        other.join();
        EXPECT_TRUE(first->image);
        EXPECT_TRUE(racing->image);
        EXPECT_TRUE(fromCallback->image);
    });
}

// Widening the live configuration while downloads wait starts them, without another request.
TEST_F(DownloaderLockFixture, WideningTheLiveConfigurationStartsWaitingDownloads) {
    auto downloader = IMImageDownloader::create();
    downloader->config()->maxConcurrentDownloads = 1;
    auto first = std::make_shared<Result>(), second = std::make_shared<Result>();
    downloader->downloadImageWithURL(url("/gate/1"), 0, nullptr, nullptr, recorder(first));
    auto waiting =
        downloader->downloadImageWithURL(url("/gate/2"), 0, nullptr, nullptr, recorder(second));
    ASSERT_TRUE(waitFor([&] { return arrived() == 1; }));
    ASSERT_TRUE(waiting && waiting->downloadOperation());
    EXPECT_FALSE(waiting->downloadOperation()->dataTask()) << "waits while the first runs";
    downloader->config()->maxConcurrentDownloads = 2;
    EXPECT_TRUE(waitFor([&] { return arrived() == 2; })) << "started once the queue widened";
    release();
    ASSERT_TRUE(waitFor([&] { return first->calls == 1 && second->calls == 1; }));
    EXPECT_TRUE(second->image);
    // A width below one is one.
    downloader->setMaxConcurrentDownloads(0);
    EXPECT_EQ(downloader->config()->maxConcurrentDownloads.get(), 0);
    EXPECT_EQ(downloader->config()->maxConcurrentDownloads.observerCount(), 1u);
}

// The modifier forms each give a new response of their status code, version and headers over
// the original's, and pass none through as none.
TEST(DownloaderResponseModifier, FormsGiveTheirStatusVersionAndHeaders) {
    HTTPHeaders original;
    original.set("Content-Type", std::string("image/png"));
    original.set("X-Kept", std::string("1"));
    auto response =
        std::make_shared<HTTPURLResponse>(URL::parse("http://example.test/a.png"), 200, original);
    HTTPHeaders extra;
    extra.set("Content-Type", std::string("image/gif"));
    using M = IMImageDownloaderResponseModifier;
    struct Case {
        const char* name;
        std::shared_ptr<M> modifier;
        int status;
        std::string version;
        std::string type;
    } cases[] = {
        {"status", M::withStatusCode(404), 404, "HTTP/1.1", "image/png"},
        {"status, version, headers", M::withStatusCode(203, "HTTP/2", extra), 203, "HTTP/2",
         "image/gif"},
        {"status, no version", M::withStatusCode(201, std::nullopt, {}), 201, "HTTP/1.1",
         "image/png"},
        {"version", M::withVersion("HTTP/1.0"), 200, "HTTP/1.0", "image/png"},
        {"headers", M::withHeaders(extra), 200, "HTTP/1.1", "image/gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto modified = c.modifier->modifiedResponseWithResponse(response);
        ASSERT_TRUE(modified);
        EXPECT_EQ(modified->statusCode(), c.status);
        EXPECT_EQ(modified->httpVersion(), c.version);
        EXPECT_EQ(modified->MIMEType(), c.type);
        EXPECT_EQ(modified->valueForHTTPHeaderField("X-Kept"), "1");
        EXPECT_EQ(modified->url()->absoluteString(), "http://example.test/a.png");
        EXPECT_FALSE(c.modifier->modifiedResponseWithResponse(nullptr));
    }
    EXPECT_FALSE(response->httpVersion()) << "the original is left as it was";
}

// A download through a response modifier: its status decides, and the token's response is the
// modified one.
TEST_F(DownloaderLockFixture, ResponseModifierDecidesTheDownloadsStatus) {
    auto downloader = IMImageDownloader::create();
    downloader->responseModifier =
        IMImageDownloaderResponseModifier::withStatusCode(404, "HTTP/1.0", {});
    auto failed = std::make_shared<Result>();
    auto token =
        downloader->downloadImageWithURL(url("/img/status"), 0, nullptr, nullptr, recorder(failed));
    ASSERT_TRUE(waitFor([&] { return failed->calls == 1; }));
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, IMImageErrorInvalidDownloadStatusCode);
    ASSERT_TRUE(waitFor([&] { return token->response() != nullptr; }));
    EXPECT_EQ(token->response()->statusCode(), 404);
    EXPECT_EQ(token->response()->httpVersion(), "HTTP/1.0");

    downloader->responseModifier = IMImageDownloaderResponseModifier::withVersion("HTTP/1.0");
    auto passed = std::make_shared<Result>();
    downloader->downloadImageWithURL(url("/img/version"), 0, nullptr, nullptr, recorder(passed));
    ASSERT_TRUE(waitFor([&] { return passed->calls == 1; }));
    EXPECT_TRUE(passed->image);
}

// A completion that reads and cancels its own token while that token's cancel delivers it in
// place (the main callback queue runs a callback at once on the main thread): the token held
// its lock over the operation's cancel, so the completion waited for that lock for ever. Both
// ways a cancel answers: the last caller stops the transfer, or one of two callers is dropped.
TEST_F(DownloaderLockFixture, ACompletionDeliveredByItsTokensCancelMayUseTheToken) {
    fx::expectReturnsWithin(60, [&] {
        auto downloader = IMImageDownloader::create();
        for (bool alone : {true, false}) {
            SCOPED_TRACE(alone ? "the only caller" : "one of two callers");
            std::string path = alone ? "/gate/1" : "/gate/2";
            auto other = std::make_shared<Result>();
            if (!alone)
                downloader->downloadImageWithURL(url(path), 0, nullptr, nullptr, recorder(other));
            std::shared_ptr<IMImageDownloadToken> token;
            int calls = 0;
            bool sawCancelled = false;
            std::optional<Error> error;
            auto completion = [&](IMImagePtr, std::optional<Data>, std::optional<Error> e,
                                  bool finished) {
                if (!finished) return;
                ++calls;
                error = std::move(e);
                sawCancelled = token->isCancelled();
                (void)token->response();
                (void)token->metrics();
                token->cancel();
            };
            token = downloader->downloadImageWithURL(url(path), 0, nullptr, nullptr, completion);
            ASSERT_TRUE(token);
            token->cancel();
            EXPECT_EQ(calls, 1) << "answered in place, on this thread";
            EXPECT_TRUE(sawCancelled);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, IMImageErrorCancelled);
            EXPECT_TRUE(token->isCancelled());
            if (!alone) {
                release();
                ASSERT_TRUE(waitFor([&] { return other->calls == 1; }));
                EXPECT_TRUE(other->image) << "the other caller's transfer went on";
            }
        }
    });
}
