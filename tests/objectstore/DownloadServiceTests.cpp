// The resumable download service against the local store's ETag and Range answers.
#include "DownloadServiceSupport.h"
#include "StoreFixture.h"

#include "objectstore/download/QXCloudDownloadService.h"
#include "platform/dispatch/Group.h"
#include "platform/net/URLError.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace cstest;

namespace {

// Bucket created "public-read", so the tests can download by plain URL and set no credentials on
// the request.
constexpr const char* kPublic = "bk-public";

// Each test begins with a fresh `body` stored as picture.png, and `target` naming a path where
// SetUp puts no file. A test may write a partial or older file there, build a checkpoint and
// inject a fault, then resumes a service and waits on its DownloadOutcome. What happened is judged
// from three sides: the outcome, the bytes at the target and the requests the store recorded.
// Faults and stall observers must be set before resume(), since the requests follow from it.
class DownloadServiceTests : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_TRUE(store->createBucket(kPublic, "public-read"));
        body = std::string(300000, '\0');
        // The pattern runs 0, 131, 11, ... and repeats only after 251 bytes, with neighbours
        // always different. Bytes written at a wrong offset therefore show up as a mismatch:
        // offset 1000 is 247 into the period and 100000 is 102 into it.
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>((i * 131) % 251);
        ASSERT_TRUE(store->putObject(kPublic, "picture.png", body));
        url = store->pathStyleEndpoint() + "/" + kPublic + "/picture.png";
        target = home.file("picture.png");
    }
    // The HEAD goes to picture.png even when `source` names something else, so a test can let the
    // HEAD succeed and have only the GET refused. The request's callbacks keep a reference to
    // `outcome`, which must outlive the download.
    std::shared_ptr<QXCloudDownloadService> service(DownloadOutcome& outcome,
                                                    std::shared_ptr<QXCheckpoint> checkpoint = {},
                                                    std::string source = {}) {
        QXDownloadRequest request = downloadRequest(outcome, source.empty() ? url : source, url,
                                                    target, std::move(checkpoint));
        return QXCloudDownloadService::downloadServiceWithRequest(request);
    }
    // A missing file reads as an empty string, just like an empty one; tests that must tell them
    // apart ask std::filesystem::exists.
    std::string fileBytes() const {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Quotes included, as the store reports it. The object must exist, because the lookup's result
    // is dereferenced directly; SetUp stores it.
    std::string etag() const { return store->objectInfo(kPublic, "picture.png")->eTag; }
    // Copies of the recorded GETs in their order, without the HEADs, so index 0 is the first
    // attempt at the body.
    std::vector<qx::server::StoreRequest> gets() const {
        std::vector<qx::server::StoreRequest> out;
        for (const auto& q : store->recordedRequests())
            if (q.method == "GET") out.push_back(q);
        return out;
    }
    std::string body, url, target;
};

} // namespace

TEST_F(DownloadServiceTests, AFirstDownloadAsksHeadThenGetsWholeIntoAnEmptiedFile) {
    // Without a checkpoint these bytes must not count as progress: no Range may be asked for and
    // none of them may survive in the result.
    std::ofstream(target) << "stale bytes of another download";
    DownloadOutcome outcome;
    auto s = service(outcome);
    s->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, (qx::Dictionary{{"status", qx::Value("success")}}));
    EXPECT_TRUE(fileBytes() == body);
    auto requests = store->recordedRequests();
    // Asserted before the indexing below. Exactly two also rules out a retry or a second HEAD.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_EQ(s->checkpoint()->etag, etag());
    EXPECT_EQ(s->checkpoint()->totalExpectedLength, body.size());
    EXPECT_EQ(outcome.totals.back(), static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloadServiceTests, AMatchingTagResumesWithARangeAndAppends) {
    std::ofstream(target, std::ios::binary) << body.substr(0, 1000);
    auto checkpoint = std::make_shared<QXCheckpoint>();
    // The stored tag equals the one the HEAD will report, which is what lets the 1000 bytes on
    // disk be kept.
    checkpoint->etag = etag();
    checkpoint->totalExpectedLength = body.size();
    DownloadOutcome outcome;
    auto s = service(outcome, checkpoint);
    s->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(fileBytes() == body);
    ASSERT_EQ(gets().size(), 1u);
    EXPECT_EQ(gets()[0].header("Range"), "bytes=1000-");
    EXPECT_EQ(gets()[0].status, 206);
    EXPECT_EQ(s->checkpoint()->totalExpectedLength, body.size()); // 1000 + the 206's length
    // Already the first progress call counts the bytes on disk: 1000 present plus 299000 in the
    // 206 gives 300000, not 299000.
    EXPECT_EQ(outcome.expected.front(), static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloadServiceTests, AChangedTagStartsOverFromByteZero) {
    // Eleven bytes that would lead to "bytes=11-" if the tag were not compared.
    std::ofstream(target, std::ios::binary) << "old old old";
    auto checkpoint = std::make_shared<QXCheckpoint>();
    checkpoint->etag = "\"SOMETHING-ELSE\"";
    DownloadOutcome outcome;
    service(outcome, checkpoint)->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(fileBytes() == body);
    EXPECT_FALSE(gets()[0].header("Range"));
}

TEST_F(DownloadServiceTests, PauseKeepsThePartialFileAndCancelRemovesIt) {
    for (bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "cancel" : "pause");
        store->clearRecordedRequests();
        qx::server::StoreFault stall;
        stall.kind = qx::server::StoreFault::Kind::StallBody;
        // Limited to the GET, so the HEAD is answered and the download gets as far as its body.
        stall.method = "GET";
        stall.cutAfter = 100000;
        store->injectFault(stall);
        qx::dispatch::Semaphore stalled(0);
        store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
        DownloadOutcome outcome;
        auto s = service(outcome);
        s->resume();
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
        // The stall only shows that the server has sent its part. This second wait makes sure the
        // client has reported bytes too; stopping earlier could leave no partial file to keep.
        ASSERT_TRUE(outcome.firstBytes.wait(std::chrono::seconds(30)));
        removing ? s->cancel() : s->pause();
        ASSERT_TRUE(outcome.wait());
        store->releaseStalls();
        ASSERT_TRUE(outcome.error);
        auto checkpoint = outcome.checkpoint();
        ASSERT_TRUE(checkpoint);
        // The size of the whole object, 300000, although the server held the body back after
        // 100000 bytes.
        EXPECT_EQ(checkpoint->totalExpectedLength, body.size());
        EXPECT_EQ(std::filesystem::exists(target), !removing);
        if (!removing) {
            // The partial file continues with the checkpoint from the failure.
            checkpoint->etag = etag(); // the GET ended before its tag was taken
            // A separate outcome, so the error and signals of the stopped download cannot be taken
            // for those of the continued one.
            DownloadOutcome again;
            service(again, checkpoint)->resume();
            ASSERT_TRUE(again.wait());
            ASSERT_TRUE(again.result);
            EXPECT_TRUE(fileBytes() == body);
        }
    }
}

TEST_F(DownloadServiceTests, AnErrorStatusFailsWithTheCheckpointAndWritesNothing) {
    DownloadOutcome outcome;
    // The HEAD still finds picture.png; it is the GET of "missing" that meets the 404.
    auto s = service(outcome, nullptr, store->pathStyleEndpoint() + "/" + kPublic + "/missing");
    s->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.result);
    ASSERT_TRUE(outcome.error);
    // An HTTP error status is reported as its negative.
    EXPECT_EQ(outcome.error->code, -404);
    EXPECT_TRUE(outcome.checkpoint());
    EXPECT_EQ(fileBytes(), "");
}

TEST_F(DownloadServiceTests, AWholeBodyAnsweringARangeStartsTheFileOver) {
    // A thousand equal bytes cannot occur in `body`, whose neighbours always differ, so finding
    // this run in the file means old bytes were kept.
    const std::string partial(1000, 'Z');
    std::ofstream(target, std::ios::binary) << partial;
    auto checkpoint = std::make_shared<QXCheckpoint>();
    checkpoint->etag = etag();
    qx::server::StoreFault whole;
    whole.method = "GET";
    // A 200 in reply to "bytes=1000-" carries the object from its start; appended to the partial
    // file it would put byte 0 at offset 1000.
    whole.status = 200;
    whole.body = body;
    whole.contentType = "image/png";
    whole.headers = {{"ETag", etag()}};
    store->injectFault(whole);
    DownloadOutcome outcome;
    service(outcome, checkpoint)->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(gets()[0].header("Range"), "bytes=1000-");
    // The file holds what the 200 answer carried and nothing of the partial bytes before it.
    const std::string bytes = fileBytes();
    EXPECT_EQ(bytes.find(partial), std::string::npos);
    ASSERT_FALSE(outcome.totals.empty());
    // The running total restarts as well: had the 1000 dropped bytes stayed in the count, it would
    // exceed the file's size.
    EXPECT_EQ(outcome.totals.back(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(body.find(bytes) != std::string::npos);
}

TEST_F(DownloadServiceTests, AFailedWriteIsAFailure) {
    std::ofstream(home.file("not-a-folder")) << "x";
    // The parent is a regular file, so the target cannot be opened for writing while the server's
    // answers stay perfectly good.
    target = home.file("not-a-folder/picture.png");
    DownloadOutcome outcome;
    service(outcome)->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.result);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeFileCantWrite);
    EXPECT_TRUE(outcome.checkpoint());
}

// Zero for a missing file matters to resuming, where the size on disk is the offset to continue
// from.
TEST_F(DownloadServiceTests, FileSizeOfAMissingPathIsZero) {
    EXPECT_EQ(QXCloudDownloadService::fileSizeAtPath(home.file("none")), 0u);
    std::ofstream(target) << "12345";
    EXPECT_EQ(QXCloudDownloadService::fileSizeAtPath(target), 5u);
}

namespace {
// Holds the GET after its first 100000 bytes until releaseStalls().
void stallFirstGet(qx::server::ObjectStoreServer& store) {
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::StallBody;
    stall.method = "GET";
    stall.cutAfter = 100000;
    store.injectFault(stall);
}
} // namespace

TEST_F(DownloadServiceTests, TheSameServiceResumesAfterPauseAndAfterCancel) {
    for (bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "cancel" : "pause");
        // The previous round left a complete picture here. Removing it makes `written` below count
        // this round's bytes alone.
        std::filesystem::remove(target);
        store->clearRecordedRequests();
        stallFirstGet(*store);
        qx::dispatch::Semaphore stalled(0);
        store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
        DownloadOutcome outcome;
        auto s = service(outcome);
        s->resume();
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
        ASSERT_TRUE(outcome.firstBytes.wait(std::chrono::seconds(30)));
        removing ? s->cancel() : s->pause();
        ASSERT_TRUE(outcome.wait());
        store->releaseStalls();
        ASSERT_TRUE(outcome.error);
        // Read after the outcome has arrived. It is the offset the next Range must name.
        const auto written = QXCloudDownloadService::fileSizeAtPath(target);
        EXPECT_EQ(written > 0, !removing);

        // The success callback does not clear an earlier error, so it is reset by hand. The `done`
        // signal needs nothing, as the first wait() used it up; `firstBytes` will not signal
        // again, because `totals` keeps its entries.
        outcome.error.reset();
        store->clearRecordedRequests();
        s->resume();
        ASSERT_TRUE(outcome.wait());
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        ASSERT_TRUE(outcome.result);
        EXPECT_TRUE(fileBytes() == body);
        // Counts the second resume alone, since the record was cleared just before it. If 100000
        // bytes were on disk after the pause, its Range is "bytes=100000-".
        ASSERT_EQ(gets().size(), 1u);
        // A paused file continues where it stopped; a cancelled one starts from 0 in a new file.
        if (removing)
            EXPECT_FALSE(gets()[0].header("Range"));
        else
            EXPECT_EQ(gets()[0].header("Range"), "bytes=" + std::to_string(written) + "-");
    }
}

// A matching tag is not enough to ask for a Range; the offset comes from the file, and here there
// is none.
TEST_F(DownloadServiceTests, AMatchingCheckpointWhoseFileIsGoneStartsFromZero) {
    auto checkpoint = std::make_shared<QXCheckpoint>();
    checkpoint->etag = etag();
    checkpoint->totalExpectedLength = body.size();
    DownloadOutcome outcome;
    service(outcome, checkpoint)->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(fileBytes() == body);
    ASSERT_EQ(gets().size(), 1u);
    EXPECT_FALSE(gets()[0].header("Range"));
}

TEST_F(DownloadServiceTests, ASecondResumeWhileOneRunsIsRefused) {
    qx::server::StoreFault holdHead;
    holdHead.kind = qx::server::StoreFault::Kind::Stall;
    holdHead.method = "HEAD";
    store->injectFault(holdHead);
    qx::dispatch::Semaphore stalled(0);
    store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
    DownloadOutcome outcome;
    auto s = service(outcome);
    // resume() blocks until its HEAD is answered, so the first call needs a thread of its own
    // while this one makes the second.
    std::thread first([&] { s->resume(); });
    ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
    s->resume(); // the first is still asking for the tag
    // The held HEAD is not in the record yet, so an entry here could only come from the second
    // call.
    EXPECT_TRUE(store->recordedRequests().empty()) << "the second resume sent a request";
    store->releaseStalls();
    first.join();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(fileBytes() == body);
    // One GET shows that the refused call was not queued to run after the first.
    EXPECT_EQ(gets().size(), 1u);
}

TEST_F(DownloadServiceTests, ARangeAnsweredFromAnotherOffsetStartsTheFileOver) {
    std::ofstream(target, std::ios::binary) << body.substr(0, 100000);
    auto checkpoint = std::make_shared<QXCheckpoint>();
    checkpoint->etag = etag();
    checkpoint->totalExpectedLength = body.size();
    qx::server::StoreFault wrong;
    wrong.method = "GET";
    wrong.status = 206;
    // Appending this body to the 100000 bytes on disk would give 300000, exactly the right size
    // with the wrong content. Only the byte comparison below catches that.
    wrong.body = body.substr(0, 200000);
    wrong.contentType = "image/png";
    wrong.headers = {{"ETag", etag()},
                     {"Content-Range", "bytes 0-199999/" + std::to_string(body.size())}};
    store->injectFault(wrong);
    DownloadOutcome outcome;
    service(outcome, checkpoint)->resume();
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(fileBytes().size(), body.size());
    EXPECT_TRUE(fileBytes() == body);
    ASSERT_EQ(gets().size(), 2u);
    EXPECT_EQ(gets()[0].header("Range"), "bytes=100000-");
    // The mismatched 206 is dropped and the object asked for again, whole.
    EXPECT_FALSE(gets()[1].header("Range"));
}

TEST_F(DownloadServiceTests, TheTargetIsOwnerOnlyWhateverTheUmask) {
    // Under 022 a file created with mode 0666 would end up 0644, so the test does not pass merely
    // because the caller's umask is strict.
    const mode_t old = ::umask(022);
    DownloadOutcome outcome;
    service(outcome)->resume();
    // Kept in a variable, not asserted at once: an assertion returns from the test and would leave
    // the process-wide umask changed. The wait comes before the restore because the file is
    // created during the download.
    const bool ended = outcome.wait();
    ::umask(old);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(outcome.result);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A pause or cancel while resume() waits for its HEAD is not lost: the resume ends with the
// cancellation error and the checkpoint, and no GET is sent.
TEST_F(DownloadServiceTests, AStopDuringTheHeadEndsTheResumeWithoutAGet) {
    for (bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "cancel" : "pause");
        // With the matching checkpoint below, this resume would go on to ask for "bytes=1000-" if
        // it were not stopped.
        std::ofstream(target, std::ios::binary) << body.substr(0, 1000);
        store->clearRecordedRequests();
        qx::server::StoreFault holdHead;
        holdHead.kind = qx::server::StoreFault::Kind::Stall;
        holdHead.method = "HEAD";
        store->injectFault(holdHead);
        qx::dispatch::Semaphore stalled(0);
        store->setStallObserver([&](const qx::server::StoreRequest&) { stalled.signal(); });
        auto checkpoint = std::make_shared<QXCheckpoint>();
        checkpoint->etag = etag();
        checkpoint->totalExpectedLength = body.size();
        DownloadOutcome outcome;
        auto s = service(outcome, checkpoint);
        std::thread resuming([&] { s->resume(); });
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
        removing ? s->cancel() : s->pause();
        store->releaseStalls(); // whatever the HEAD answers now comes too late
        resuming.join();
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.result);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, qx::kURLErrorDomain);
        EXPECT_EQ(outcome.error->code, qx::URLErrorCancelled);
        auto kept = outcome.checkpoint();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->etag, etag());
        EXPECT_TRUE(gets().empty());
        // Cancel removes even a partial file that was there before this resume; pause leaves it.
        EXPECT_EQ(std::filesystem::exists(target), !removing);
        // The observer refers to this round's semaphore, which is about to go out of scope.
        store->setStallObserver(nullptr);
    }
}

// A download that ends in an error leaves no file it made, and a file that was there before a
// refused download stays as it was.
TEST_F(DownloadServiceTests, AFailedDownloadLeavesNoFileItMade) {
    ASSERT_TRUE(store->createBucket("bk-private", "private"));
    ASSERT_TRUE(store->putObject("bk-private", "secret.png", body));
    // Only the GET goes here. The HEAD asks for the public picture and succeeds, so the refusal
    // arrives as the GET's 403.
    const std::string refused = store->pathStyleEndpoint() + "/bk-private/secret.png";
    struct Case {
        std::string name, before; // before: "" = no file
        bool cutAtOnce;           // a 200 whose body never comes, else a 403
    };
    const Case cases[] = {
        {"403, no file before", "", false},
        {"403, a file before", "an earlier file", false},
        {"200 cut before its first byte", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        if (!c.before.empty()) std::ofstream(target, std::ios::binary) << c.before;
        if (c.cutAtOnce) {
            qx::server::StoreFault cut;
            cut.kind = qx::server::StoreFault::Kind::CutBody;
            cut.method = "GET";
            // The 200's head goes out but no byte of the body: a file created on seeing the status
            // would be left empty.
            cut.cutAfter = 0;
            store->injectFault(cut);
        }
        DownloadOutcome outcome;
        service(outcome, nullptr, c.cutAtOnce ? url : refused)->resume();
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(outcome.error);
        // The cut download has no error status to turn into a code, so only the refused ones are
        // checked for one.
        if (!c.cutAtOnce) {
            EXPECT_EQ(outcome.error->code, -403);
        }
        EXPECT_TRUE(outcome.checkpoint());
        // Holds in both directions: no new file where there was none, and no earlier file lost.
        EXPECT_EQ(std::filesystem::exists(target), !c.before.empty());
        if (!c.before.empty()) {
            EXPECT_EQ(fileBytes(), c.before);
        }
    }
}
