// The callback-style transfers: fractions, completions, cancellation and their limits.
#include "StoreFixture.h"

#include "objectstore/task/CSCancellationToken.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/Paths.h"

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace cstest;

namespace {

// One transfer's callbacks, recorded; wait() returns once the completion was called.
struct Outcome {
    // Guards the fields the callbacks write, as those may run on another thread. Tests read the
    // fields without it, but only after wait() has returned.
    std::mutex mutex;
    std::vector<float> fractions;
    bool success = false;
    std::optional<qx::Error> error;
    std::optional<qx::Data> data;
    int completions = 0;
    qx::dispatch::Semaphore done{0};

    // The blocks returned here hold a plain pointer to this object, so an Outcome must stay alive
    // and at the same address until its transfer has completed.
    CSClient::CSFractionBlock progress() {
        return [this](float f) {
            std::lock_guard lock(mutex);
            fractions.push_back(f);
        };
    }
    CSClient::CSCompletionBlock completion() {
        return [this](bool ok, const std::optional<qx::Error>& e) {
            {
                std::lock_guard lock(mutex);
                success = ok;
                error = e;
                ++completions;
            }
            // Signalled last and outside the lock, so a thread woken from wait() finds the results
            // already written and the mutex free.
            done.signal();
        };
    }
    CSClient::CSDataCompletionBlock dataCompletion() {
        // There is no success flag in this form and success stays false; judge these transfers by
        // data and error.
        return [this](const std::optional<qx::Data>& d, const std::optional<qx::Error>& e) {
            {
                std::lock_guard lock(mutex);
                data = d;
                error = e;
                ++completions;
            }
            done.signal();
        };
    }
    // Returns false after 30 seconds, so a completion that never comes fails the test instead of
    // hanging it.
    bool wait() { return done.wait(std::chrono::seconds(30)); }
};

class ConvenienceTests : public StoreFixture {};

} // namespace

TEST_F(ConvenienceTests, UploadsReportFractionsThatEndWithOneAlsoAfterFailure) {
    auto client = makeClient();
    const qx::Data body(300000, 'x');
    Outcome ok;
    client->uploadData(body, std::string("text/plain"), {}, kBucket, "fractions.txt",
                       ok.completion(), ok.progress());
    ASSERT_TRUE(ok.wait());
    EXPECT_TRUE(ok.success);
    EXPECT_FALSE(ok.error);
    // At least one fraction besides the closing 1.0 is wanted, so a body of 300000 bytes must
    // report something on the way.
    ASSERT_GE(ok.fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(ok.fractions.begin(), ok.fractions.end()));
    EXPECT_EQ(ok.fractions.back(), 1.0f);
    EXPECT_EQ(store->objectInfo(kBucket, "fractions.txt")->contentType, "text/plain");

    Outcome failed;
    // The bucket does not exist, so the store answers 404 and the error carries -404.
    client->uploadData(body, std::nullopt, {}, "bk-missing", "x", failed.completion(),
                       failed.progress());
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(failed.success);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, -404);
    ASSERT_FALSE(failed.fractions.empty());
    // 1.0 therefore means that the transfer has ended, not that it succeeded; only the completion
    // tells which.
    EXPECT_EQ(failed.fractions.back(), 1.0f);

    Outcome empty;
    client->uploadData({}, std::nullopt, {}, kBucket, "empty", empty.completion(),
                       empty.progress());
    ASSERT_TRUE(empty.wait());
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.fractions, (std::vector<float>{1.0f})); // nothing expected, only the end
}

TEST_F(ConvenienceTests, DownloadsIntoMemoryAndFileAndAMissingObjectIsMinus404) {
    auto client = makeClient();
    // Placed in the store directly, so the download test does not depend on uploads working.
    ASSERT_TRUE(store->putObject(kBucket, "there.bin", std::string(200000, 'q')));
    Outcome memory;
    client->downloadToDataFromBucket(kBucket, "there.bin", memory.dataCompletion(),
                                     memory.progress());
    ASSERT_TRUE(memory.wait());
    ASSERT_TRUE(memory.data);
    EXPECT_EQ(memory.data->size(), 200000u);
    EXPECT_FALSE(memory.error);
    EXPECT_EQ(memory.fractions.back(), 1.0f);

    Outcome file;
    const std::string target = home.file("there.bin");
    client->downloadToFileFromBucket(kBucket, "there.bin", target, file.completion(),
                                     file.progress());
    ASSERT_TRUE(file.wait());
    EXPECT_TRUE(file.success);
    EXPECT_EQ(std::filesystem::file_size(target), 200000u);

    Outcome missing;
    client->downloadToDataFromBucket(kBucket, "not-there", missing.dataCompletion(),
                                     missing.progress());
    ASSERT_TRUE(missing.wait());
    // A failed download hands over no data at all, not an empty buffer, so the optional itself
    // tells the two apart.
    EXPECT_FALSE(missing.data);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain, CSServerErrorDomain);
    EXPECT_EQ(missing.error->code, -404);
    EXPECT_EQ(missing.fractions.back(), 1.0f);

    Outcome removed;
    // Takes the same completion form as the uploads but reports no progress.
    client->deleteObjectInBucket(kBucket, "there.bin", removed.completion());
    ASSERT_TRUE(removed.wait());
    EXPECT_TRUE(removed.success);
    EXPECT_FALSE(store->objectBody(kBucket, "there.bin"));
}

TEST_F(ConvenienceTests, CancellingTheSourceFailsTheRunningTransferWithCode5) {
    auto client = makeClient();
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::StallBody;
    stall.method = "GET";
    // Holds the answer after 1000 of the 500000 bytes, so the cancel meets a transfer that has
    // begun and cannot finish by itself.
    stall.cutAfter = 1000;
    store->injectFault(stall);
    ASSERT_TRUE(store->putObject(kBucket, "slow.bin", std::string(500000, 's')));
    qx::dispatch::Semaphore stalled(0);
    store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
    Outcome outcome;
    auto source = client->downloadToDataFromBucket(kBucket, "slow.bin", outcome.dataCompletion(),
                                                   outcome.progress());
    // Without this wait the cancel could come before the request was sent, which is the case of
    // the next test, not this one.
    ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
    source->cancel();
    // Waits while the store still holds the body: the cancel alone must end the transfer.
    // Releasing the stall first would let the download finish and hide a cancel that did nothing.
    ASSERT_TRUE(outcome.wait());
    store->releaseStalls();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeTaskCancelled);
    EXPECT_EQ(outcome.fractions.back(), 1.0f);
}

TEST_F(ConvenienceTests, ASourceCancelledBeforeItsTransferRunsSendsNothingThatLands) {
    auto client = makeClient();
    ASSERT_TRUE(store->putObject(kBucket, "held.bin", "1"));
    // Three held downloads fill the client's executor, so the upload waits behind them.
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::Stall;
    stall.method = "GET";
    stall.count = 3;
    store->injectFault(stall);
    qx::dispatch::Semaphore stalled(0);
    store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
    // The callbacks keep pointers to these objects, and unique_ptr keeps each one at its address
    // when the vector grows.
    std::vector<std::unique_ptr<Outcome>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Outcome>());
        client->downloadToDataFromBucket(kBucket, "held.bin", held.back()->dataCompletion(),
                                         nullptr);
    }
    // Three signals prove that three downloads have reached the store and occupy the executor;
    // only then is the upload below sure to be queued.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
    Outcome early;
    auto cancelled = client->uploadData(qx::Data(10, 'e'), std::nullopt, {}, kBucket, "early",
                                        early.completion(), early.progress());
    // Cancels the upload while it is still waiting for a place, before it can have sent anything.
    cancelled->cancel();
    store->releaseStalls();
    for (auto& o : held)
        ASSERT_TRUE(o->wait());
    // A transfer that never ran must still call its completion, otherwise its caller would wait
    // forever.
    ASSERT_TRUE(early.wait());
    EXPECT_FALSE(early.success);
    ASSERT_TRUE(early.error);
    EXPECT_EQ(early.error->code, CSClientErrorCodeTaskCancelled);
    EXPECT_FALSE(store->objectBody(kBucket, "early"));
    // Looks for the request as well as the object: a PUT that was sent and then dropped would
    // leave no object but would show up here.
    for (const auto& q : store->recordedRequests())
        EXPECT_NE(q.method, "PUT");
}

TEST_F(ConvenienceTests, AtMostThreeTransfersRunAtOnce) {
    auto client = makeClient();
    ASSERT_TRUE(store->putObject(kBucket, "one.bin", "1"));
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::Stall;
    stall.method = "GET";
    // Only three requests are held, and only GETs, so the HEAD below passes at once and the last
    // two downloads run freely after the release.
    stall.count = 3;
    store->injectFault(stall);
    qx::dispatch::Semaphore stalled(0);
    store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i) {
        outcomes.push_back(std::make_unique<Outcome>());
        client->downloadToDataFromBucket(kBucket, "one.bin", outcomes.back()->dataCompletion(),
                                         nullptr);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
    // A request outside the executor goes through while the three transfers are held, and
    // the other two transfers have still sent nothing.
    auto head = std::make_shared<CSHeadObjectRequest>();
    head->bucketName = kBucket;
    head->objectKey = "one.bin";
    ASSERT_FALSE(run(client->headObject(head))->error());
    EXPECT_EQ(store->requestCount(), 1u); // held requests are recorded once answered
    store->releaseStalls();
    for (auto& o : outcomes)
        ASSERT_TRUE(o->wait());
    // Five downloads and one HEAD make six, so the two queued transfers did run once places became
    // free.
    EXPECT_EQ(store->requestCount(), 6u);
}

TEST_F(ConvenienceTests, ResumableUploadOfAMissingPathFailsBeforeAnyRequest) {
    auto client = makeClient();
    Outcome outcome;
    client->resumableUploadFile(home.file("nothing-here.bin"), std::nullopt, {}, kBucket, "k",
                                outcome.completion(), outcome.progress());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    // A client-side failure with a positive code; no server status is involved, as the request
    // count of 0 confirms.
    EXPECT_EQ(outcome.error->code, 260);
    EXPECT_EQ(store->requestCount(), 0u);
}

TEST_F(ConvenienceTests, ResumableUploadCancelledFromProgressKeepsItsRecordForLater) {
    auto client = makeClient();
    const std::string path = home.file("resumable.bin");
    // The temporary stream closes at the end of the statement, so all 2621440 bytes are on disk
    // before the upload opens the file.
    std::ofstream(path, std::ios::binary) << std::string(10 * 262144, 'r');
    Outcome outcome;
    std::shared_ptr<CSCancellationTokenSource> source;
    std::mutex sourceMutex;
    auto progress = outcome.progress();
    {
        // Held across both the call and the assignment, because progress may be reported on
        // another thread before source is set; the callback then waits here and finds it filled.
        // This relies on the callback not running on this thread inside the call, where locking
        // the mutex again would deadlock.
        std::lock_guard lock(sourceMutex);
        source = client->resumableUploadFile(path, std::nullopt, {}, kBucket, "resumable.bin",
                                             outcome.completion(), [&](float f) {
                                                 progress(f);
                                                 std::lock_guard lock(sourceMutex);
                                                 // Each later fraction cancels again, which does no
                                                 // harm since a second cancel notifies nobody.
                                                 if (source) source->cancel();
                                             });
    }
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeTaskCancelled);
    std::size_t records = 0;
    // Adds 1 for each regular file that is not empty. The type is tested first, so the size of a
    // directory is never asked for. Any other non-empty file in this directory would be counted
    // too, so the test needs a caches directory of its own.
    for (const auto& e : std::filesystem::directory_iterator(qx::Paths::cachesDirectory()))
        records += e.is_regular_file() && e.file_size() > 0;
    EXPECT_EQ(records, 1u);

    Outcome again;
    // Repeats the call with the same file, bucket and key and no cancelling. The comparison of the
    // whole object shows that the record left behind does not spoil the result; whether earlier
    // parts are reused is not checked.
    client->resumableUploadFile(path, std::nullopt, {}, kBucket, "resumable.bin",
                                again.completion(), again.progress());
    ASSERT_TRUE(again.wait());
    EXPECT_TRUE(again.success);
    EXPECT_EQ(store->objectBody(kBucket, "resumable.bin"), std::string(10 * 262144, 'r'));
}
