// The download operation once it has ended: a caller attached to it directly is answered with
// what it ended with (or told that is gone), on the caller's callback queue; and the
// background option it reports.
#include "DownloadFixtures.h"
#include "MainQueueWaits.h"
#include "imaging/IMCallbackQueue.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::imaging;
namespace fx = imaging_fixtures;

namespace {

using fx::recorder;
using fx::Result;
using fx::waitFor;

struct EndedOperationFixture : fx::GatedServerFixture {
    void SetUp() override {
        GatedServerFixture::SetUp();
        server.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
        });
    }
    // Runs an operation for the path to its end, with one caller asking with the options.
    std::shared_ptr<IMImageDownloaderOperation>
    run(const std::string& path, const std::shared_ptr<Result>& first,
        const std::optional<IMImageCoderOptions>& options, IMLoadContext context = {}) {
        URLRequest request;
        request.url = url(path);
        // No session given: the operation runs on one of its own.
        auto operation = std::make_shared<IMImageDownloaderOperation>(
            request, std::weak_ptr<URLSession>(), 0, std::move(context));
        operation->addHandlers(nullptr, recorder(first), options);
        queue->addOperation(operation);
        waitFor([&] { return first->calls == 1; });
        operation->waitUntilFinished();
        return operation;
    }
    // Attaches a caller to the ended operation and waits for its one answer.
    std::shared_ptr<Result> attach(IMImageDownloaderOperation& operation,
                                   const std::optional<IMImageCoderOptions>& options) {
        auto late = std::make_shared<Result>();
        EXPECT_TRUE(operation.addHandlers(nullptr, recorder(late), options));
        waitFor([&] { return late->calls == 1; });
        return late;
    }
    IMImageCoderOptions thumbnailOptions() {
        IMLoadContext thumbnail;
        thumbnail.set(IMLoadContextImageThumbnailPixelSize, Size{3, 3});
        std::string key = url("/img/ended")->absoluteString();
        return IMDecodeOptionsFromContext(&thumbnail, 0, &key);
    }

    std::shared_ptr<dispatch::OperationQueue> queue =
        dispatch::OperationQueue::create("ended operations", 1);
};

} // namespace

// A caller added to an operation that has ended gets the image decoded for its decode options
// while that image lives, with the bytes downloaded; once it has gone, or for options nobody
// decoded with, an error: never silence.
TEST_F(EndedOperationFixture, ALateCallerGetsTheEndedOperationsImageOrAnError) {
    struct Case {
        const char* name;
        std::optional<IMImageCoderOptions> options, otherOptions;
        int width;
    } cases[] = {
        {"no decode options", std::nullopt, thumbnailOptions(), 6},
        {"a thumbnail", thumbnailOptions(), std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<Result>();
        auto operation = run("/img/ended", first, c.options);
        ASSERT_TRUE(first->image) << (first->error ? first->error->description() : "");
        EXPECT_EQ(first->image->width(), c.width);

        auto late = attach(*operation, c.options);
        EXPECT_FALSE(late->error);
        EXPECT_EQ(late->image, first->image) << "the very image the operation ended with";
        EXPECT_EQ(late->data, png);
        EXPECT_TRUE(late->finished);

        auto other = attach(*operation, c.otherOptions);
        EXPECT_FALSE(other->image);
        ASSERT_TRUE(other->error);
        EXPECT_EQ(other->error->code, IMImageErrorInvalidDownloadOperation);

        // The operation holds its images weakly: released by every caller, they are gone.
        first->image.reset();
        late->image.reset();
        auto gone = attach(*operation, c.options);
        EXPECT_FALSE(gone->image);
        ASSERT_TRUE(gone->error);
        EXPECT_EQ(gone->error->code, IMImageErrorInvalidDownloadOperation);
    }
    fx::settle();
}

// A caller added to an operation that failed gets the error the others got.
TEST_F(EndedOperationFixture, ALateCallerOfAFailedOperationGetsItsError) {
    auto first = std::make_shared<Result>();
    auto operation = run("/missing.png", first, std::nullopt);
    ASSERT_TRUE(first->error);
    EXPECT_EQ(first->error->code, IMImageErrorInvalidDownloadStatusCode);
    auto late = attach(*operation, std::nullopt);
    ASSERT_TRUE(late->error);
    EXPECT_EQ(late->error->code, IMImageErrorInvalidDownloadStatusCode);
    EXPECT_EQ(late->error->localizedDescription(), first->error->localizedDescription());
    EXPECT_FALSE(late->image);
    int sent = 0;
    for (const auto& request : server.received())
        sent += request.target == "/missing.png";
    EXPECT_EQ(sent, 1);
}

// The late answer takes the path of every other answer: the context's callback queue.
TEST_F(EndedOperationFixture, ALateAnswerComesOnTheCallbackQueue) {
    auto serial = dispatch::Queue::serial("late answers");
    auto callbackQueue = std::make_shared<IMCallbackQueue>(serial);
    callbackQueue->setPolicy(IMCallbackQueue::kDispatch);
    IMLoadContext context;
    IMContextSetObject(context, IMLoadContextCallbackQueue, callbackQueue);
    auto first = std::make_shared<Result>();
    auto operation = run("/img/queued", first, std::nullopt, context);
    ASSERT_TRUE(first->image);
    auto late = std::make_shared<Result>();
    std::atomic<bool> onQueue{false};
    auto record = recorder(late);
    operation->addHandlers(
        nullptr,
        [&, record](IMImagePtr image, std::optional<Data> data, std::optional<Error> error,
                    bool finished) {
            onQueue = dispatch::Queue::current() == serial;
            record(std::move(image), std::move(data), std::move(error), finished);
        },
        std::nullopt);
    waitFor([&] { return late->calls == 1; });
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(late->image, first->image);
}

// Option 16 is what the operation reports as continuing in the background (there is no
// background on this platform: it is kept and reported), whichever way the options came.
TEST_F(EndedOperationFixture, TheBackgroundOptionIsReported) {
    struct Case {
        IMImageDownloaderOptions options;
        bool continues;
    } cases[] = {
        {0, false},
        {IMImageDownloaderContinueInBackground, true},
        {IMDownloaderOptionsFromImageOptions(IMLoadOptionContinueInBackground, false), true},
        {IMDownloaderOptionsFromImageOptions(IMLoadOptionHighPriority, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        URLRequest request;
        request.url = url("/img/background");
        IMImageDownloaderOperation operation(request, {}, c.options, IMLoadContext());
        EXPECT_EQ(operation.shouldContinueWhenAppEntersBackground(), c.continues);
    }
    // A load asking for it reaches the downloader's operation (held at the gate meanwhile).
    auto downloader = IMImageDownloader::create();
    auto result = std::make_shared<Result>();
    auto loaded = downloader->requestImageWithURL(
        url("/gate/background"), IMLoadOptionContinueInBackground, nullptr, nullptr,
        [result](IMImagePtr image, std::optional<Data> data, std::optional<Error> error,
                 bool finished) { recorder(result)(image, data, error, finished); });
    auto token = std::dynamic_pointer_cast<IMImageDownloadToken>(loaded);
    ASSERT_TRUE(token);
    auto operation = token->downloadOperation();
    ASSERT_TRUE(operation);
    EXPECT_TRUE(operation->shouldContinueWhenAppEntersBackground());
    release();
    waitFor([&] { return result->calls == 1; });
    EXPECT_TRUE(result->image);
}
