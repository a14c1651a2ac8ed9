// Multipart upload against the local store: part sizing, the plain procedure, the concurrent and
// the sequential part loops, their failures and the combined CRC-64.
#include "MultipartFixture.h"

#include "objectstore/CSCRC64.h"
#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"

#include <filesystem>

using namespace cstest;

namespace {
// Drives uploads against a store that can fail, stall or answer falsely, then judges both ends:
// the finished task's error or result, and what the store received, holds and left behind. A test
// makes a file and a request, sets its fault or observer, and lets the task end before it reads
// the final state. Faults, observers and recorded requests belong to the store and can outlast one
// upload, so loops clear or renew what the next round depends on. Part sizing is tested by direct
// calls, without an upload.
class MultipartUploadTests : public MultipartFixture {};

std::int64_t codeOf(const CSTaskPtr& task) {
    return task->error() ? task->error()->code : 0;
}

std::string partEtag(const std::string& bytes) {
    return CSUtil::dataMD5String(qx::dataFromString(bytes));
}
} // namespace

// The asked part size stays while the file fits in 5000 parts and is raised otherwise.
// judgePartSizeForMultipartRequest writes the raised size back into the request and returns the
// count, so both are checked.
TEST_F(MultipartUploadTests, PartSizingFollowsTheFileSize) {
    struct Case {
        std::uint64_t fileSize, partSize, expectedSize, expectedCount;
    };
    // For 2 GiB, dividing by 4999 gives 429582, which rounds up to the next multiple of 4096,
    // 430080; that makes 4994 parts. Exactly 5000 parts are still accepted, one byte more raises
    // the size. An expected count of 0 marks the row whose count is checked only by the general
    // formula below.
    const Case cases[] = {
        {1ull << 30, kPart, kPart, 4096},
        {2ull << 30, kPart, 430080, 4994},
        {50000, 60000, 60000, 1},
        {200000, 102400, 102400, 2},
        {5000ull * kPart, kPart, kPart, 5000},
        {5000ull * kPart + 1, kPart, 5000ull * kPart / 4999 / 4096 * 4096 + 4096, 0},
        {kPart, kPart, kPart, 1},
        {kPart + 1, kPart, kPart, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + "/" + std::to_string(c.partSize));
        CSMultipartUploadRequest r;
        r.partSize = c.partSize;
        const auto count = CSClient::judgePartSizeForMultipartRequest(r, c.fileSize);
        EXPECT_EQ(r.partSize, c.expectedSize);
        if (c.expectedCount) EXPECT_EQ(count, c.expectedCount);
        EXPECT_EQ(count, (c.fileSize + r.partSize - 1) / r.partSize);
        EXPECT_LE(count, 5000u);
    }
    // 429582 lies between 104 and 105 times 4096 and becomes 105 * 4096; an exact multiple is left
    // alone.
    EXPECT_EQ(CSClient::ceilPartSize(429582), 430080u);
    EXPECT_EQ(CSClient::ceilPartSize(4096), 4096u);
}

TEST_F(MultipartUploadTests, RefusalsComeBeforeAnyRequest) {
    auto client = makeClient();
    struct Case {
        std::uint64_t fileSize, partSize;
        std::string message;
    };
    // The limit is 102400 bytes, so 102399 misses it by one. The last row has a valid part size,
    // which leaves the empty file as the only reason to refuse.
    const Case cases[] = {
        {200000, 102399, "Part size must be greater than equal to 100KB"},
        {50000, 0, "Part size must be greater than equal to 100KB"},
        {0, kPart, "the length of file should not be 0!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.partSize));
        auto r = plainRequest(makeFile("refused.bin", c.fileSize), "refused");
        r->partSize = c.partSize;
        auto task = run(client->multipartUpload(r));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
        EXPECT_EQ(task->error()->code, CSClientErrorCodeInvalidArgument);
        EXPECT_EQ(errorMessageOf(task), c.message);
    }
    // The resumable modes want their own request class, and say so before touching the file.
    auto wrongClass = plainRequest(home.file("no such file"), "k");
    for (auto task :
         {client->resumableUpload(wrongClass), client->sequentialMultipartUpload(wrongClass)}) {
        run(task);
        EXPECT_EQ(codeOf(task), CSClientErrorCodeInvalidArgument);
        EXPECT_EQ(errorMessageOf(task), "resumable multipart request should use instance of "
                                        "class CSMultipartUploadRequest!");
    }
    EXPECT_EQ(store->requestCount(), 0u);
}

// A part size of 60000 is under the 102400 minimum, yet it is accepted for a file that fits into
// one part. The second file is split into 102400 and 97600 bytes.
TEST_F(MultipartUploadTests, SmallFilesStillMakeOneOrTwoParts) {
    auto client = makeClient();
    const struct {
        std::uint64_t fileSize, partSize;
        std::size_t parts;
    } cases[] = {{50000, 60000, 1}, {200000, 102400, 2}};
    for (const auto& c : cases) {
        store->clearRecordedRequests();
        const auto path = makeFile("small.bin", c.fileSize, 7);
        auto r = plainRequest(path, "small");
        r->partSize = c.partSize;
        auto task = run(client->multipartUpload(r));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(partNumbersSent().size(), c.parts);
        EXPECT_EQ(store->objectBody(kBucket, "small"), fileBytes(path));
    }
}

TEST_F(MultipartUploadTests, PlainUploadStoresTheFileAndReportsProgressToTheEnd) {
    auto client = makeClient();
    const std::uint64_t size = 3 * kPart * 4 + 12345; // 13 parts, the last one short
    const auto path = makeFile("plain.bin", size);
    auto r = plainRequest(path, "big/plain.bin");
    ProgressLog progress;
    r->uploadProgress = progress.block();
    auto task = run(client->multipartUpload(r));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto result = resultOf<CSResumableUploadResult>(task);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->httpResponseCode, 200);
    const std::string bytes = fileBytes(path);
    EXPECT_EQ(store->objectBody(kBucket, "big/plain.bin"), bytes);
    auto info = store->objectInfo(kBucket, "big/plain.bin");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->crc64, std::to_string(cs_crc64(qx::dataFromString(bytes))));
    EXPECT_EQ(info->objectType, "Multipart");

    auto totals = progress.totals();
    // One report comes for each of the 13 parts. Parts may finish in any order, but the running
    // total must not go back and has to end at the file size.
    ASSERT_EQ(totals.size(), 13u);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_EQ(totals.back(), static_cast<std::int64_t>(size));
    EXPECT_LE(store->maxPartsInFlight(), 5);
    EXPECT_EQ(store->bodyFileCount(), 1u); // the object; no part left behind
}

// Holding every PUT open at the store makes the number that arrive equal to the number the client
// keeps in flight. Of the 9 parts, four are still unsent when the fifth is held.
TEST_F(MultipartUploadTests, FivePartsAreInFlightAndNoSixth) {
    auto client = makeClient();
    const auto path = makeFile("five.bin", 9 * kPart);
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::Stall;
    stall.method = "PUT";
    stall.count = -1;
    store->injectFault(stall);
    std::atomic<int> held{0};
    qx::dispatch::Semaphore fiveHeld(0);
    store->setStallObserver([&](const qx::server::StoreRequest&) {
        if (++held == 5) fiveHeld.signal();
    });
    auto task = client->multipartUpload(plainRequest(path, "five"));
    ASSERT_TRUE(fiveHeld.wait(std::chrono::seconds(30)));
    // A request of its own goes through while the five parts are held; no sixth part came.
    auto head = std::make_shared<CSHeadObjectRequest>();
    head->bucketName = kBucket;
    head->objectKey = "none";
    run(client->headObject(head));
    EXPECT_EQ(held.load(), 5);
    // The fault has to go before the held requests do, or the four remaining parts would run into
    // the same stall.
    store->clearFaults();
    store->releaseStalls();
    run(task);
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "five"), fileBytes(path));
}

TEST_F(MultipartUploadTests, CheckedUploadMatchesTheStoresCrcAndAMismatchIsCode7) {
    auto client = crcClient();
    const auto path = makeFile("crc.bin", 5 * kPart + 99);
    auto ok = run(client->resumableUpload(resumableRequest(path, "crc-ok")));
    ASSERT_FALSE(ok->error()) << ok->error()->description();
    auto result = resultOf<CSResumableUploadResult>(ok);
    ASSERT_TRUE(result && result->remoteCRC64ecma);
    EXPECT_EQ(*result->remoteCRC64ecma,
              std::to_string(cs_crc64(qx::dataFromString(fileBytes(path)))));

    // The store reports another checksum for the completed object.
    qx::server::StoreFault fault;
    fault.kind = qx::server::StoreFault::Kind::WrongCrc;
    // An upload makes two POST requests, one to start and one to complete, so skipping the first
    // aims the fault at the completion.
    fault.method = "POST";
    fault.skip = 1; // the start of the upload passes
    store->injectFault(fault);
    auto bad = run(client->resumableUpload(resumableRequest(path, "crc-bad")));
    ASSERT_TRUE(bad->error());
    EXPECT_EQ(bad->error()->code, CSClientErrorCodeInvalidCRC);
    EXPECT_NE(errorMessageOf(bad).find("is not equal to remote_crc64"), std::string::npos);
    EXPECT_TRUE(store->objectBody(kBucket, "crc-bad")); // completed before the check
    // Once the store has completed the upload nothing is left to resume, so record and part infos
    // are removed although the task ends in an error.
    EXPECT_TRUE(filesIn(recordDir()).empty());
    EXPECT_TRUE(filesIn(partInfosDir()).empty());
}

// A cancel stops further parts from starting but lets running ones end. It is given when the third
// part is stored, so at least 3 and fewer than 20 of the parts are sent.
TEST_F(MultipartUploadTests, CancelMidwayLetsPartsInFlightFinishAndEndsWithCode5) {
    auto client = makeClient();
    const auto path = makeFile("cancel.bin", 20 * kPart);
    auto r = plainRequest(path, "cancelled");
    std::atomic<int> stored{0};
    store->setRequestObserver([&](const qx::server::StoreRequest& q) {
        if (q.method == "PUT" && q.status == 200 && ++stored == 3) r->cancel();
    });
    auto task = run(client->multipartUpload(r));
    // The observer refers to the locals r and stored, so it is taken off before they go out of
    // scope.
    store->setRequestObserver(nullptr);
    EXPECT_EQ(codeOf(task), CSClientErrorCodeTaskCancelled);
    const auto sent = partNumbersSent();
    EXPECT_LT(sent.size(), 20u);
    EXPECT_GE(sent.size(), 3u);
    // Every part that was sent was answered: none was cut off.
    for (const auto& q : store->recordedRequests())
        if (q.method == "PUT") EXPECT_EQ(q.status, 200);
    EXPECT_FALSE(store->objectBody(kBucket, "cancelled"));
}

// Part 4 is answered with 503 on every try, so repeating it cannot help. The HTTP status comes
// back negated as the code in the server domain.
TEST_F(MultipartUploadTests, AFailingPartEndsWithItsErrorAndAbortsAPlainUpload) {
    auto client = makeClient();
    const auto path = makeFile("fail.bin", 12 * kPart);
    auto r = plainRequest(path, "failing");
    store->failPart(4, -1, 503);
    auto task = run(client->multipartUpload(r));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSServerErrorDomain);
    EXPECT_EQ(task->error()->code, -503);
    ASSERT_TRUE(r->uploadId);
    EXPECT_FALSE(storedParts(client, "failing", *r->uploadId)); // NoSuchUpload: aborted
    EXPECT_FALSE(store->objectBody(kBucket, "failing"));
    EXPECT_LE(store->maxPartsInFlight(), 5);
}

// The store keeps part 3 but answers 409, as if the part had been there before. Either loop must
// take the part from that answer and go on to complete the upload.
TEST_F(MultipartUploadTests, APartTheStoreAlreadyHoldsIsTakenFromTheConflictInBothLoops) {
    auto client = crcClient();
    const auto path = makeFile("conflict.bin", 8 * kPart + 5);
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "concurrent");
        store->clearPartFailures();
        store->failPart(3, 1, 409, /*afterStoring=*/true);
        const std::string key = sequential ? "conflict-seq" : "conflict-con";
        auto r = resumableRequest(path, key);
        ProgressLog progress;
        r->uploadProgress = progress.block();
        auto task =
            run(sequential ? client->sequentialMultipartUpload(r) : client->multipartUpload(r));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(store->objectBody(kBucket, key), fileBytes(path));
        // The combined CRC matched, so the conflicting part's local CRC was right; it moved no
        // progress.
        EXPECT_EQ(progress.calls(), 8u);
        // The file has 9 parts and part 3 adds nothing, so 8 reports remain and the last total is
        // 7 * kPart + 5.
        EXPECT_EQ(progress.totals().back(), static_cast<std::int64_t>(8 * kPart + 5 - kPart));
    }
}

// Here the 409 names neither part number nor ETag, so the client has nothing to list for part 2.
// The conflict then ends the upload as a server error, and the upload is aborted.
TEST_F(MultipartUploadTests, AConflictWithoutThePartsFieldsFailsAndCompletesNothing) {
    auto client = makeClient();
    const auto path = makeFile("conflict2.bin", 6 * kPart);
    store->failPart(2, 1, 409, true, /*withPartFields=*/false);
    auto r = plainRequest(path, "no-fields");
    auto task = run(client->multipartUpload(r));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, -409);
    EXPECT_FALSE(store->objectBody(kBucket, "no-fields"));
    ASSERT_TRUE(r->uploadId);
    EXPECT_FALSE(storedParts(client, "no-fields", *r->uploadId));
}

// The client adopts the part number given in a conflict answer, so the false one would make the
// list 1, 2, 3, 4, 2. The repeat has to be noticed before the completion is sent.
TEST_F(MultipartUploadTests, APartListedTwiceIsRefusedBeforeCompleting) {
    auto client = makeClient();
    const auto path = makeFile("twice.bin", 5 * kPart);
    const std::string bytes = fileBytes(path);
    // The last part's answer claims to be part 2.
    qx::server::StoreFault fault;
    fault.method = "PUT";
    // The sequential loop sends parts in order, so the PUT after four skipped ones is part 5;
    // concurrent parts could arrive in another order.
    fault.skip = 4;
    fault.status = 409;
    fault.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>PartAlreadyExist</Code>"
                 "<PartEtag>\"" +
                 partEtag(bytes.substr(kPart, kPart)) +
                 "\"</PartEtag><PartNumber>2</PartNumber></Error>";
    store->injectFault(fault);
    auto r = resumableRequest(path, "twice");
    auto task = run(client->sequentialMultipartUpload(r));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, CSClientErrorCodeCannotResumeUpload);
    // A completion is the POST whose query carries uploadId=; the POST that starts the upload has
    // no id yet and does not match.
    for (const auto& q : store->recordedRequests())
        EXPECT_EQ(q.query.find("uploadId=") != std::string::npos && q.method == "POST", false)
            << "completion was sent";
    EXPECT_FALSE(store->objectBody(kBucket, "twice"));
}

TEST_F(MultipartUploadTests, SequentialPartsArriveInOrder) {
    auto client = makeClient();
    const auto path = makeFile("seq.bin", 9 * kPart + 1);
    auto r = resumableRequest(path, "seq");
    auto task = run(client->sequentialMultipartUpload(r));
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(partNumbersSent(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(store->maxPartsInFlight(), 1);
    EXPECT_EQ(store->objectBody(kBucket, "seq"), fileBytes(path));
}

// The first progress report cuts the file from 12 parts to 2, so parts not read by then lie beyond
// its end. That must surface as a client read error, with no object stored.
TEST_F(MultipartUploadTests, AFileThatShrinksWhileUploadingIsAReadErrorInBothLoops) {
    auto client = makeClient();
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "concurrent");
        // The file is written anew each round, because the round before left it at 2 * kPart.
        const auto path = makeFile("shrink.bin", 12 * kPart);
        auto r = resumableRequest(path, sequential ? "shrink-seq" : "shrink-con");
        r->deleteUploadIdOnCancelling = true;
        std::once_flag once;
        r->uploadProgress = [&](std::int64_t, std::int64_t, std::int64_t) {
            std::call_once(once, [&] { std::filesystem::resize_file(path, 2 * kPart); });
        };
        auto task =
            run(sequential ? client->sequentialMultipartUpload(r) : client->multipartUpload(r));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
        EXPECT_EQ(task->error()->code, CSClientErrorCodeFileCantRead);
        EXPECT_FALSE(store->objectBody(kBucket, *r->objectKey));
    }
}

// The upload id becomes part of local file handling, so ids with separators, a leading dot or
// white space are turned down with a write error before a part is sent.
TEST_F(MultipartUploadTests, AnUploadIdThatCannotBeAFileNameIsRefusedWithoutTouchingFiles) {
    auto client = crcClient();
    const auto path = makeFile("evil.bin", 3 * kPart);
    for (const std::string id : {"../../escape", ".hidden", "a/b", "sp ace", "tab\tid"}) {
        SCOPED_TRACE(id);
        qx::server::StoreFault fault;
        // The first POST starts the upload, so this prepared success answer is where the client
        // learns the id.
        fault.method = "POST";
        fault.status = 200;
        fault.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InitiateMultipartUploadResult>"
                     "<Bucket>bk-test</Bucket><Key>evil</Key><UploadId>" +
                     id + "</UploadId></InitiateMultipartUploadResult>";
        store->injectFault(fault);
        auto r = resumableRequest(path, "evil");
        auto task = run(client->resumableUpload(r));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code, CSClientErrorCodeFileCantWrite);
        EXPECT_TRUE(partNumbersSent().empty());
        EXPECT_TRUE(filesIn(partInfosDir()).empty());
        for (const auto& name : filesIn(recordDir()))
            EXPECT_EQ(fileBytes(recordDir() + "/" + name), ""); // never holds the id
        EXPECT_FALSE(std::filesystem::exists(home.file("escape")));
    }
}
