// What a multipart upload trusts: listed parts checked against the file, answers without ETag or
// checksum, records that name another upload or no usable one, cancels before the parts, the
// local part-infos files, and progress callbacks that block.
#include "MultipartFixture.h"

#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/Paths.h"

#include <filesystem>
#include <future>
#include <set>
#include <sys/stat.h>

using namespace cstest;

namespace {

// Checks what a resumed or answered upload may rely on. Most tests first bring about a state on
// the store or on disk, such as a failed attempt, a planted record or a prepared answer, then
// upload and compare the object with the file and the parts sent with those expected.
// failedAttempt leaves an upload with stored parts and a record behind, and recordPath finds the
// place where a record has to be planted. Recorded requests are cleared between the steps, so the
// sets of sent parts cover only the attempt under test.
class PartCheckTests : public MultipartFixture {
protected:
    // A resumable attempt whose last part fails every time: its record and upload stay.
    std::shared_ptr<CSResumableUploadRequest> failedAttempt(const std::shared_ptr<CSClient>& client,
                                                            const std::string& path,
                                                            const std::string& key, int failing) {
        // The count of -1 fails the part on every try, so the attempt cannot succeed by repeating.
        // Failures and recorded requests are cleared afterwards, so the next upload meets a
        // working store and an empty log.
        store->failPart(failing, -1, 500);
        auto r = resumableRequest(path, key);
        auto task = run(client->resumableUpload(r));
        EXPECT_TRUE(task->error());
        store->clearPartFailures();
        store->clearRecordedRequests();
        return r;
    }
    // The record path a resumable request for this file and key uses (default part size).
    std::string recordPath(const std::string& path, const std::string& key, bool crc) const {
        // The name is the MD5 of the file's MD5, bucket, key and part size joined in this order,
        // plus a suffix when checksums are on. It must agree with the client's own naming, or
        // planted records would not be found.
        return recordDir() + "/" +
               CSUtil::dataMD5String(qx::dataFromString(CSUtil::fileMD5String(path).value_or("") +
                                                        kBucket + key + std::to_string(kPart))) +
               (crc ? "-crc64" : "");
    }
    // Concurrent parts arrive in any order and may be repeated; a set compares which parts were
    // sent and nothing more.
    std::set<int> sentSet() const {
        const auto sent = partNumbersSent();
        return std::set<int>(sent.begin(), sent.end());
    }
};

// Keeps only the permission bits. A path that cannot be read gives 0, which equals none of the
// modes expected here.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

// Part 4 fails in the first attempt, and part 2 is then overwritten with 1000 bytes. The resumed
// upload may keep only parts 1 and 3, so it has to send 2 and 4 and starts its progress at 2 *
// kPart.
TEST_F(PartCheckTests, AStoredPartOfTheWrongSizeIsSentAgainAndTheObjectIsExact) {
    auto client = makeClient();
    const auto path = makeFile("sized.bin", 4 * kPart);
    auto first = failedAttempt(client, path, "sized", 4);
    ASSERT_TRUE(first->uploadId);
    // The store now holds a short part 2 in that upload.
    auto shortPart = std::make_shared<CSUploadPartRequest>();
    shortPart->bucketName = kBucket;
    shortPart->objectkey = "sized";
    shortPart->uploadId = first->uploadId;
    shortPart->partNumber = 2;
    shortPart->uploadPartData = qx::Data(1000, 's');
    ASSERT_FALSE(run(client->uploadPart(shortPart))->error());
    store->clearRecordedRequests();

    ProgressLog progress;
    auto again = resumableRequest(path, "sized");
    again->uploadProgress = progress.block();
    auto task = run(client->resumableUpload(again));
    ASSERT_FALSE(task->error()) << task->error()->description();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of a megabyte each.
    EXPECT_TRUE(store->objectBody(kBucket, "sized") == fileBytes(path));
    EXPECT_EQ(sentSet(), (std::set<int>{2, 4}));
    // The first report counts only the parts kept; the last one is the file's size.
    const auto totals = progress.totals();
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), static_cast<std::int64_t>(2 * kPart));
    EXPECT_EQ(totals.back(), static_cast<std::int64_t>(4 * kPart));
}

// Both files have the same size and key but different contents, so the foreign parts would pass a
// check of sizes alone. The client has to tell them apart by content, send all four parts and
// still succeed.
TEST_F(PartCheckTests, ARecordNamingAnotherFilesUploadIsRefusedAndTheObjectIsExact) {
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC-64 on" : "CRC-64 off");
        auto client = crc ? crcClient() : makeClient();
        const std::string key = crc ? "hostile-crc" : "hostile";
        const auto other = makeFile(key + "-other.bin", 4 * kPart, 7);
        const auto mine = makeFile(key + "-mine.bin", 4 * kPart, 8);
        auto foreign = failedAttempt(client, other, key, 4);
        ASSERT_TRUE(foreign->uploadId);
        ASSERT_TRUE(qx::Paths::writeFileAtomically(recordPath(mine, key, crc), *foreign->uploadId));

        auto task = run(client->resumableUpload(resumableRequest(mine, key)));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_TRUE(store->objectBody(kBucket, key) == fileBytes(mine));
        EXPECT_EQ(sentSet(), (std::set<int>{1, 2, 3, 4}));
    }
}

// An unusable id in a local record is no reason to fail: the upload begins anew with an id from
// the store. The record directory is empty at the end because a finished upload leaves no record.
TEST_F(PartCheckTests, ARecordWithAnUnusableUploadIdIsRemovedAndTheUploadStartsOver) {
    auto client = makeClient();
    const auto path = makeFile("unusable.bin", 3 * kPart);
    for (const std::string id : {"../../escape", "sp ace"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(qx::Paths::writeFileAtomically(recordPath(path, "unusable", false), id));
        auto task = run(client->resumableUpload(resumableRequest(path, "unusable")));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_TRUE(store->objectBody(kBucket, "unusable") == fileBytes(path));
        EXPECT_TRUE(filesIn(recordDir()).empty());
        store->clearRecordedRequests();
    }
}

TEST_F(PartCheckTests, AnswersWithoutETagOrChecksumAreFailures) {
    // A template for the completion answer. Each row works on a copy and replaces the 6 characters
    // of %ETAG% with nothing or with an ETag.
    const std::string completed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<CompleteMultipartUploadResult><Bucket>bk-test</Bucket>"
                                  "<Key>k</Key>%ETAG%</CompleteMultipartUploadResult>";
    struct Case {
        const char* name;
        bool crc;
        std::string method; // the request answered by the lying store
        int skip;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::int64_t code;
    };
    // Skipping one POST aims at the completion, and skipping no PUT aims at the first part. The
    // second row gives the ETag in body and header, so that only the checksum is missing and the
    // error is about that rather than the ETag.
    const Case cases[] = {
        {"completion without ETag",
         false,
         "POST",
         1,
         std::string(completed).replace(completed.find("%ETAG%"), 6, ""),
         {},
         CSClientErrorCodeNetworkError},
        {"completion without checksum",
         true,
         "POST",
         1,
         std::string(completed).replace(completed.find("%ETAG%"), 6, "<ETag>\"AB-2\"</ETag>"),
         {{"ETag", "\"AB-2\""}},
         CSClientErrorCodeInvalidCRC},
        {"part without ETag", false, "PUT", 0, "", {}, CSClientErrorCodeNetworkError},
    };
    const auto path = makeFile("liar.bin", 2 * kPart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.crc ? crcClient() : makeClient();
        qx::server::StoreFault lie;
        lie.method = c.method;
        lie.skip = c.skip;
        lie.status = 200;
        lie.body = c.body;
        lie.headers = c.headers;
        store->injectFault(lie);
        auto task = run(client->multipartUpload(plainRequest(path, "liar")));
        store->clearFaults();
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
        EXPECT_EQ(task->error()->code, c.code);
        if (c.method == "PUT") { // nothing was completed after the part that proved nothing
            for (const auto& q : store->recordedRequests())
                EXPECT_EQ(q.query.find("uploadId=") != std::string::npos && q.method == "POST",
                          false);
        }
        store->clearRecordedRequests();
    }
}

// resumableRequest picks the request class, resumableMode the method that is called. Only the last
// row leaves deleteUploadIdOnCancelling off, and only there may the upload outlive the cancel; the
// test then aborts it itself.
TEST_F(PartCheckTests, ACancelBeforeThePartsAbortsTheUploadUnlessTheCallerKeepsIt) {
    auto client = makeClient();
    const auto path = makeFile("early.bin", 3 * kPart);
    struct Case {
        const char* name;
        bool resumableRequest, resumableMode, keep;
    };
    const Case cases[] = {
        {"plain", false, false, false},
        {"plain, deleteUploadIdOnCancelling", true, false, false},
        {"resumable, deleteUploadIdOnCancelling", true, true, false},
        {"resumable, kept", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CSMultipartUploadRequest> r;
        if (c.resumableRequest) {
            auto resumable = resumableRequest(path, "early");
            resumable->deleteUploadIdOnCancelling = !c.keep;
            r = resumable;
        } else {
            r = plainRequest(path, "early");
        }
        // Cancelled while the start request is answered: the upload exists, no part is sent.
        store->setRequestObserver([r](const qx::server::StoreRequest& q) {
            // The start request is the POST with uploads in its query, so the cancel falls after
            // the store made the upload and before a part is sent.
            if (q.method == "POST" && q.query.find("uploads") != std::string::npos) r->cancel();
        });
        auto task = run(c.resumableMode ? client->resumableUpload(r) : client->multipartUpload(r));
        store->setRequestObserver(nullptr);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code, CSClientErrorCodeTaskCancelled);
        EXPECT_TRUE(partNumbersSent().empty());
        ASSERT_TRUE(r->uploadId);
        // Kept: listed on the store and named by the request for a later abort.
        EXPECT_EQ(storedParts(client, "early", *r->uploadId).has_value(), c.keep);
        if (c.keep) {
            EXPECT_FALSE(run(client->abortMultipartUpload(r, false, c.resumableMode))->error());
            EXPECT_FALSE(storedParts(client, "early", *r->uploadId));
        }
        store->clearRecordedRequests();
    }
}

TEST_F(PartCheckTests, PartInfosAreOwnerOnlyAndAFailedPlainUploadLeavesNone) {
    auto client = crcClient();
    const auto path = makeFile("infos.bin", 3 * kPart);
    // With a umask of 022 files made with default modes would be readable by others, so 0700 and
    // 0600 below can only come from modes set on purpose. The umask belongs to the whole process
    // and is put back at once.
    const mode_t old = ::umask(022);
    failedAttempt(client, path, "infos", 3);
    ::umask(old);
    const auto kept = filesIn(partInfosDir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(modeOf(partInfosDir()), 0700u);
    EXPECT_EQ(modeOf(partInfosDir() + "/" + kept[0]), 0600u);

    store->failPart(2, -1, 500);
    auto task = run(client->multipartUpload(plainRequest(path, "plain-infos")));
    store->clearPartFailures();
    ASSERT_TRUE(task->error());
    EXPECT_EQ(filesIn(partInfosDir()), kept); // the resumable one stays, the plain one is gone
}

// The first client's upload stays inside its progress callback while a second client has to finish
// a complete upload, with its progress reported to the end.
TEST_F(PartCheckTests, AProgressCallbackThatBlocksHoldsUpNoOtherClient) {
    auto blocked = makeClient();
    auto other = makeClient();
    const auto first = makeFile("blocking.bin", 3 * kPart, 3);
    const auto second = makeFile("free.bin", 3 * kPart, 4);
    qx::dispatch::Semaphore entered(0);
    std::promise<void> release;
    // A shared future can be waited on more than once, which the callback needs as it may run
    // again for later parts.
    std::shared_future<void> released = release.get_future().share();
    auto r = plainRequest(first, "blocking");
    r->uploadProgress = [&entered, released](std::int64_t, std::int64_t, std::int64_t) {
        entered.signal();
        released.wait();
    };
    auto held = blocked->multipartUpload(r);
    // However the test ends, the held upload is let go and ends before what it uses goes.
    struct Release {
        std::promise<void>& promise;
        CSTaskPtr& task;
        // The promise is fulfilled first, since the held task cannot end before that. Being
        // declared after the task and the semaphore, this object is destroyed before them, also
        // when an assertion leaves the test early.
        ~Release() {
            promise.set_value();
            EXPECT_TRUE(waitForTask(task, 60));
        }
    } releaseOnExit{release, held};
    ASSERT_TRUE(entered.wait(std::chrono::seconds(30)));

    ProgressLog progress;
    auto free = plainRequest(second, "free");
    free->uploadProgress = progress.block();
    auto task = other->multipartUpload(free);
    ASSERT_TRUE(waitForTask(task)) << "the second client's upload was held up";
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_TRUE(store->objectBody(kBucket, "free") == fileBytes(second));
    EXPECT_EQ(progress.totals().back(), static_cast<std::int64_t>(3 * kPart));
}
