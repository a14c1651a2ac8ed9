// Multipart upload against stores that answer in their own ways: a completion whose media type
// carries parameters or that an upload callback answered, a part size near 2^64, a completion
// that fails, a part listing that never ends.
#include "MultipartFixture.h"

#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSPartInfo.h"

#include <atomic>
#include <cstdint>

using namespace cstest;

namespace {

class MultipartStoreAnswerTests : public MultipartFixture {
protected:
    // The uploads the store still holds open in the test bucket.
    std::size_t openUploads(const std::shared_ptr<CSClient>& client) {
        auto r = std::make_shared<CSListMultipartUploadsRequest>();
        r->bucketName = kBucket;
        auto task = run(client->listMultipartUploads(r));
        auto result = resultOf<CSListMultipartUploadsResult>(task);
        EXPECT_TRUE(result);
        return result && result->uploads ? result->uploads->size() : 0;
    }
};

bool isCompletion(const qx::server::StoreRequest& q) {
    return q.method == "POST" && q.query.find("uploadId=") != std::string::npos;
}

bool isPartListing(const qx::server::StoreRequest& q) {
    return q.method == "GET" && q.query.find("uploadId=") != std::string::npos &&
           q.query.find("partNumber=") == std::string::npos;
}

// The value of one query parameter ("" when absent).
std::string queryValue(const std::string& query, const std::string& name) {
    const std::string key = name + "=";
    for (std::size_t at = 0; at < query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, key.size(), key) == 0)
            return query.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

} // namespace

// The store's own answer with a charset parameter is still XML and names the object; an upload
// callback's answer (JSON) is passed on and need not name it. Each upload is reported as what
// happened: the object is stored, and the records are gone.
TEST_F(MultipartStoreAnswerTests, ACompletionIsJudgedByItsMediaTypeWithoutParameters) {
    struct Case {
        std::string name, contentType, body; // body "" keeps the store's document
        bool keepETagHeader;
        bool succeeds;
    };
    const std::string json = R"({"callback":"accepted","size":3})";
    const Case cases[] = {
        {"xml with charset", "application/xml; charset=UTF-8", "", true, true},
        {"xml in capitals, no header tag", "Application/XML ;charset=utf-8", "", false, true},
        {"callback json with the header tag", "application/json", json, true, true},
        {"callback json without any tag", "application/json; charset=UTF-8", json, false, true},
        {"xml naming no object", "application/xml; charset=UTF-8",
         "<CompleteMultipartUploadResult><Bucket>b</Bucket></CompleteMultipartUploadResult>", false,
         false},
    };
    auto client = makeClient();
    const auto path = makeFile("answer.bin", 2 * kPart + 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setReplyRewriter(
            [&c](const qx::server::StoreRequest& q, qx::server::StoreReply& reply) {
                if (!isCompletion(q)) return;
                reply.contentType = c.contentType;
                if (!c.body.empty()) reply.body = c.body;
                if (!c.keepETagHeader) reply.headers.emplace_back("ETag", "");
            });
        const std::string key = "answer/" + c.name;
        auto r = resumableRequest(path, key);
        auto task = run(client->resumableUpload(r));
        store->setReplyRewriter(nullptr);
        EXPECT_EQ(store->objectBody(kBucket, key), fileBytes(path));
        EXPECT_TRUE(filesIn(recordDir()).empty());
        if (!c.succeeds) {
            ASSERT_TRUE(task->error());
            EXPECT_EQ(task->error()->code, CSClientErrorCodeNetworkError);
            continue;
        }
        ASSERT_FALSE(task->error()) << task->error()->description();
        auto result = resultOf<CSResumableUploadResult>(task);
        ASSERT_TRUE(result);
        if (c.body.empty())
            EXPECT_FALSE(result->serverReturnJsonString);
        else
            EXPECT_EQ(result->serverReturnJsonString, c.body);
    }
}

TEST_F(MultipartStoreAnswerTests, TheCompletionResultTakesTheHeaderTagWhenTheBodyHasNone) {
    auto client = makeClient();
    const auto path = makeFile("tag.bin", kPart + 1);
    auto init = std::make_shared<CSInitMultipartUploadRequest>();
    init->bucketName = kBucket;
    init->objectKey = "tag";
    auto started = resultOf<CSInitMultipartUploadResult>(run(client->multipartUploadInit(init)));
    ASSERT_TRUE(started && started->uploadId);
    auto part = std::make_shared<CSUploadPartRequest>();
    part->bucketName = kBucket;
    part->objectkey = "tag";
    part->uploadId = started->uploadId;
    part->partNumber = 1;
    part->uploadPartData = qx::dataFromString("one small part");
    auto stored = resultOf<CSUploadPartResult>(run(client->uploadPart(part)));
    ASSERT_TRUE(stored && stored->eTag);
    store->setReplyRewriter([](const qx::server::StoreRequest& q, qx::server::StoreReply& reply) {
        if (!isCompletion(q)) return;
        reply.contentType = "text/plain";
        reply.body = "callback says hello";
    });
    auto done = std::make_shared<CSCompleteMultipartUploadRequest>();
    done->bucketName = kBucket;
    done->objectKey = "tag";
    done->uploadId = started->uploadId;
    done->partInfos = {CSPartInfo::partInfoWithPartNum(1, *stored->eTag, 14)};
    auto result =
        resultOf<CSCompleteMultipartUploadResult>(run(client->completeMultipartUpload(done)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->eTag, store->objectInfo(kBucket, "tag")->eTag);
    EXPECT_EQ(result->serverReturnJsonString, "callback says hello");
    EXPECT_FALSE(result->location);
}

// A part size near 2^64 once wrapped the part count to 0: an empty completion was sent and
// the upload stayed open. The file is now one part, and nothing is left open.
TEST_F(MultipartStoreAnswerTests, APartSizeNearTheTopOfTheRangeMakesOnePart) {
    for (std::uint64_t partSize : {UINT64_MAX, UINT64_MAX - 4095, UINT64_MAX - 300000 + 2}) {
        CSMultipartUploadRequest sizing;
        sizing.partSize = partSize;
        EXPECT_EQ(CSClient::judgePartSizeForMultipartRequest(sizing, 300000), 1u);
        EXPECT_EQ(sizing.partSize, partSize);
    }
    auto client = makeClient();
    const auto path = makeFile("huge-part.bin", 300000);
    for (std::uint64_t partSize : {UINT64_MAX, UINT64_MAX - 300000 + 2}) {
        SCOPED_TRACE(partSize);
        store->clearRecordedRequests();
        auto r = plainRequest(path, "huge-part");
        r->partSize = partSize;
        auto task = run(client->multipartUpload(r));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(partNumbersSent(), std::vector<int>{1});
        EXPECT_EQ(store->objectBody(kBucket, "huge-part"), fileBytes(path));
        EXPECT_EQ(openUploads(client), 0u);
    }
}

// A plain upload cannot be continued, so a failed completion leaves nothing open on the store.
TEST_F(MultipartStoreAnswerTests, APlainUploadWhoseCompletionFailsIsAborted) {
    auto client = makeClient();
    const auto path = makeFile("refused-completion.bin", 2 * kPart);
    qx::server::StoreFault refuse;
    refuse.method = "POST";
    refuse.skip = 1; // the initiation passes
    refuse.status = 400;
    refuse.errorCode = "InvalidPart";
    store->injectFault(refuse);
    auto task = run(client->multipartUpload(plainRequest(path, "refused-completion")));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSServerErrorDomain);
    EXPECT_FALSE(store->objectBody(kBucket, "refused-completion"));
    EXPECT_EQ(openUploads(client), 0u);
    EXPECT_TRUE(filesIn(partInfosDir()).empty());
}

// A store that keeps answering "truncated" with a rising marker would be listed for good (and
// its pages kept without bound). The listing ends once the marker reaches the file's last part.
TEST_F(MultipartStoreAnswerTests, APartListingThatNeverEndsIsAnError) {
    auto client = makeClient();
    const auto path = makeFile("endless.bin", 3 * kPart); // 3 parts
    store->failPart(3, -1, 500);
    ASSERT_TRUE(run(client->resumableUpload(resumableRequest(path, "endless")))->error());
    store->clearPartFailures();
    ASSERT_EQ(filesIn(recordDir()).size(), 1u);

    // Hostile for 200 pages, then the store's own answer (so an unbounded listing ends too).
    std::atomic<int> hostilePages{0};
    store->setReplyRewriter([&](const qx::server::StoreRequest& q, qx::server::StoreReply& reply) {
        if (!isPartListing(q) || ++hostilePages > 200) return;
        const long marker = std::stol("0" + queryValue(q.query, "part-number-marker"));
        reply.body = "<ListPartsResult><IsTruncated>true</IsTruncated><NextPartNumberMarker>" +
                     std::to_string(marker + 1) + "</NextPartNumberMarker></ListPartsResult>";
    });
    store->clearRecordedRequests();
    auto task = run(client->resumableUpload(resumableRequest(path, "endless")));
    store->setReplyRewriter(nullptr);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(task->error()->code, CSClientErrorCodeCannotResumeUpload);
    EXPECT_LE(hostilePages.load(), 4);
    EXPECT_TRUE(partNumbersSent().empty());
    EXPECT_FALSE(store->objectBody(kBucket, "endless"));
}

// A page that lists more parts than the file has and says more follow is not followed.
TEST_F(MultipartStoreAnswerTests, AListingOfMorePartsThanTheFileHasIsAnError) {
    auto client = makeClient();
    const auto path = makeFile("crowded.bin", 2 * kPart);
    store->failPart(2, -1, 500);
    ASSERT_TRUE(run(client->resumableUpload(resumableRequest(path, "crowded")))->error());
    store->clearPartFailures();
    store->setReplyRewriter([](const qx::server::StoreRequest& q, qx::server::StoreReply& reply) {
        if (!isPartListing(q)) return;
        std::string parts;
        for (int i = 1; i <= 3; ++i)
            parts += "<Part><PartNumber>" + std::to_string(i) +
                     "</PartNumber><ETag>\"00\"</ETag><Size>0</Size></Part>";
        reply.body = "<ListPartsResult><IsTruncated>true</IsTruncated>"
                     "<NextPartNumberMarker>1</NextPartNumberMarker>" +
                     parts + "</ListPartsResult>";
    });
    auto task = run(client->resumableUpload(resumableRequest(path, "crowded")));
    store->setReplyRewriter(nullptr);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, CSClientErrorCodeCannotResumeUpload);
    EXPECT_EQ(errorMessageOf(task), "The stored parts are more than the file has");
}
