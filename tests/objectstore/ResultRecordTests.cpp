// The result record of every operation, built from the local store's real replies. The steps
// run in order against one bucket: each leaves the state the next one reads.
#include "StoreFixture.h"

#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSPartInfo.h"

#include <functional>

using namespace cstest;

namespace {

// Drives the client through a table of named steps and compares the result records with what the
// store itself holds. A loop at the end of the first test runs the table: it clears the recorded
// requests, starts the step's call, waits for the task, checks the common fields against the last
// request the store saw, then hands the task to the step's own check. Steps share the upload id
// and the part ETag through captured references, so a check can save what a later call sends. A
// second, separate test covers an operation that ends in a server error.
class ResultRecordTests : public StoreFixture {
protected:
    // Sets the field by its name, so the template fits any request type with a bucketName and
    // needs no shared base class.
    template <class Request> std::shared_ptr<Request> inBucket() {
        auto request = std::make_shared<Request>();
        request->bucketName = kBucket;
        return request;
    }
    // Fits just the request types that spell the field objectKey; getObjectACL (objectName) and
    // uploadPart (objectkey) start from inBucket and set their key by hand.
    template <class Request> std::shared_ptr<Request> onKey(const std::string& key) {
        auto request = inBucket<Request>();
        request->objectKey = key;
        return request;
    }
};

// Every record shares the reply's status, request id and headers.
void expectCommonFields(const CSResult& result, const qx::server::StoreRequest& seen) {
    // Comparing with the status the store recorded, not with a fixed 200, lets the same check
    // serve the steps answered with 204.
    EXPECT_EQ(result.httpResponseCode, seen.status);
    EXPECT_TRUE(result.requestId.has_value() && !result.requestId->empty());
    EXPECT_FALSE(result.httpResponseHeaderFields.empty());
}

// Reads one text field out of a list entry. An entry that is no dictionary gives an empty string,
// so the caller's comparison can fail without a null dereference.
std::string textOf(const qx::Value& value, const std::string& field) {
    auto dictionary = value.dictionary();
    return dictionary ? dictionary->get(field).stringOr() : std::string();
}

} // namespace

TEST_F(ResultRecordTests, EveryOperationBuildsItsRecordFromTheStoresReply) {
    auto client = makeClient();
    // Declared ahead of the table because its lambdas hold references to them. The check of
    // multipartUploadInit fills uploadId, the check of uploadPart fills partETag, and later steps
    // read both.
    std::string uploadId;
    std::string partETag;
    // The body of the single part, 100 * 1024 = 102400 bytes; the completed object must equal it.
    const std::string part(100 * 1024, 'p');

    struct Step {
        std::string name;
        // Makes the request when the loop reaches the row, not when the table is filled. Built
        // earlier, the multipart requests would carry an empty upload id.
        std::function<CSTaskPtr()> call;
        // An ASSERT inside a check returns from that lambda alone, so the loop still goes on to
        // the next row after such a failure.
        std::function<void(const CSTaskPtr&)> check;
    };
    // Rows that count things, such as getService, getBucket and listMultipartUploads, depend on
    // exactly what the rows above them created. A row added or moved can change their expected
    // numbers.
    const std::vector<Step> steps = {
        {"createBucket",
         [&] {
             auto r = std::make_shared<CSCreateBucketRequest>();
             // A bucket apart from kBucket. No step puts an object into it, so deleteBucket can
             // remove it at the end while kBucket still holds objects.
             r->bucketName = "bk-results";
             return client->createBucket(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSCreateBucketResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->httpResponseCode, 200);
         }},
        {"getService", [&] { return client->getService(std::make_shared<CSGetServiceRequest>()); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetServiceResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->ownerId, "1000000001");
             EXPECT_EQ(r->ownerDispName, "qxnotes");
             EXPECT_FALSE(r->isTruncated);
             ASSERT_TRUE(r->buckets);
             // The two are kBucket and the bk-results bucket of the step before.
             EXPECT_EQ(r->buckets->size(), 2u);
         }},
        {"putObject",
         [&] {
             auto r = onKey<CSPutObjectRequest>("dir/one.txt");
             r->uploadingData = qx::dataFromString("first body");
             return client->putObject(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSPutObjectResult>(t);
             ASSERT_TRUE(r);
             // The expected ETag is read from the store's own entry, so the check holds however
             // the store computes it.
             EXPECT_EQ(r->eTag, store->objectInfo(kBucket, "dir/one.txt")->eTag);
             EXPECT_TRUE(r->remoteCRC64ecma.has_value());
         }},
        {"headObject",
         [&] { return client->headObject(onKey<CSHeadObjectRequest>("dir/one.txt")); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSHeadObjectResult>(t);
             ASSERT_TRUE(r);
             // Header values are compared as text: "first body" is 5 + 1 + 4 = 10 bytes.
             EXPECT_EQ(r->objectMeta.get("Content-Length").stringOr(), "10");
             EXPECT_EQ(r->objectMeta.get("ETag").stringOr(),
                       store->objectInfo(kBucket, "dir/one.txt")->eTag);
         }},
        {"getObject", [&] { return client->getObject(onKey<CSGetObjectRequest>("dir/one.txt")); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetObjectResult>(t);
             ASSERT_TRUE(r && r->downloadedData);
             EXPECT_EQ(qx::stringFromData(*r->downloadedData), "first body");
         }},
        {"putObjectACL",
         [&] {
             auto r = onKey<CSPutObjectACLRequest>("dir/one.txt");
             // The grant stays on the object, and the getObjectACL step reads it back.
             r->acl = "public-read";
             return client->putObjectACL(r);
         },
         [&](const CSTaskPtr& t) {
             ASSERT_TRUE(resultOf<CSPutObjectACLResult>(t));
             EXPECT_EQ(store->objectInfo(kBucket, "dir/one.txt")->acl, "public-read");
         }},
        {"getObjectACL",
         [&] {
             // This request names its key objectName, so onKey does not fit.
             auto r = inBucket<CSGetObjectACLRequest>();
             r->objectName = "dir/one.txt";
             return client->getObjectACL(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetObjectACLResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->grant, "public-read");
         }},
        {"getBucketACL", [&] { return client->getBucketACL(inBucket<CSGetBucketACLRequest>()); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetBucketACLResult>(t);
             ASSERT_TRUE(r);
             // The bucket has a grant of its own: public-read was set on dir/one.txt and must not
             // show up here.
             EXPECT_EQ(r->aclGranted, "private");
         }},
        {"getBucketInfo", [&] { return client->getBucketInfo(inBucket<CSGetBucketInfoRequest>()); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetBucketInfoResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->bucketName, kBucket);
             EXPECT_TRUE(r->location.has_value());
             EXPECT_TRUE(r->creationDate.has_value());
             ASSERT_TRUE(r->owner);
             EXPECT_EQ(r->owner->userId, "1000000001");
             ASSERT_TRUE(r->acl);
             EXPECT_EQ(r->acl->grant, "private");
         }},
        {"appendObject",
         [&] {
             auto r = onKey<CSAppendObjectRequest>("log.txt");
             r->uploadingData = qx::dataFromString("12345");
             return client->appendObject(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSAppendObjectResult>(t);
             ASSERT_TRUE(r);
             // The key is new, so the data starts at 0 and the next append belongs at 5, the
             // number of bytes in "12345".
             EXPECT_EQ(r->xCsNextAppendPosition, 5);
             EXPECT_TRUE(r->eTag.has_value());
         }},
        {"copyObject",
         [&] {
             auto r = onKey<CSCopyObjectRequest>("copy.txt");
             r->sourceBucketName = kBucket;
             r->sourceObjectKey = "dir/one.txt";
             return client->copyObject(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSCopyObjectResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->eTag, store->objectInfo(kBucket, "copy.txt")->eTag);
             EXPECT_TRUE(r->lastModifed.has_value());
             EXPECT_EQ(store->objectBody(kBucket, "copy.txt"), "first body");
         }},
        {"putSymlink",
         [&] {
             auto r = onKey<CSPutSymlinkRequest>("link");
             r->targetObjectName = "dir/one.txt";
             return client->putSymlink(r);
         },
         [&](const CSTaskPtr& t) {
             ASSERT_TRUE(resultOf<CSPutSymlinkResult>(t));
             // The result record alone would not show that a link was made, so the type is read
             // from the store's entry.
             EXPECT_EQ(store->objectInfo(kBucket, "link")->objectType, "Symlink");
         }},
        {"getSymlink", [&] { return client->getSymlink(onKey<CSGetSymlinkRequest>("link")); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetSymlinkResult>(t);
             ASSERT_TRUE(r);
             // The target travels URL-encoded, as the client sent it.
             EXPECT_EQ(r->httpResponseHeaderFields.get("x-cs-symlink-target").stringOr(),
                       "dir%2Fone.txt");
         }},
        {"getBucket",
         [&] {
             auto r = inBucket<CSGetBucketRequest>();
             // With "/" as delimiter, dir/one.txt is folded into a common prefix. Of the four keys
             // present, three are listed as contents and one turns up under commentPrefixes.
             r->delimiter = "/";
             return client->getBucket(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSGetBucketResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->bucketName, kBucket);
             EXPECT_EQ(r->delimiter, "/");
             EXPECT_FALSE(r->isTruncated);
             ASSERT_TRUE(r->contents);
             EXPECT_EQ(r->contents->size(), 3u); // copy.txt, link, log.txt
             ASSERT_TRUE(r->commentPrefixes);
             ASSERT_EQ(r->commentPrefixes->size(), 1u);
         }},
        {"multipartUploadInit",
         [&] {
             return client->multipartUploadInit(onKey<CSInitMultipartUploadRequest>("multi.bin"));
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSInitMultipartUploadResult>(t);
             ASSERT_TRUE(r && r->uploadId);
             // Saved for the uploadPart, listParts, listMultipartUploads and
             // completeMultipartUpload steps. If the ASSERT above fails, it stays empty and those
             // steps fail after it.
             uploadId = *r->uploadId;
         }},
        {"uploadPart",
         [&] {
             auto r = inBucket<CSUploadPartRequest>();
             // The field is spelled with a small k in this request, which is why the step starts
             // from inBucket.
             r->objectkey = "multi.bin";
             r->uploadId = uploadId;
             r->partNumber = 1;
             r->uploadPartData = qx::dataFromString(part);
             return client->uploadPart(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSUploadPartResult>(t);
             ASSERT_TRUE(r && r->eTag);
             partETag = *r->eTag;
         }},
        {"listParts",
         [&] {
             auto r = onKey<CSListPartsRequest>("multi.bin");
             r->uploadId = uploadId;
             return client->listParts(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSListPartsResult>(t);
             ASSERT_TRUE(r && r->parts);
             ASSERT_EQ(r->parts->size(), 1u);
             // Parts come as plain dictionary values, not typed records, so the part number is
             // compared as the text "1" as well.
             EXPECT_EQ(textOf((*r->parts)[0], "ETag"), partETag);
             EXPECT_EQ(textOf((*r->parts)[0], "PartNumber"), "1");
             EXPECT_FALSE(r->isTruncated);
         }},
        {"listMultipartUploads",
         [&] { return client->listMultipartUploads(inBucket<CSListMultipartUploadsRequest>()); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSListMultipartUploadsResult>(t);
             ASSERT_TRUE(r && r->uploads);
             // Just multi.bin is open at this point. The abort step opens its own upload further
             // down, and placed before this row it could disturb the count if its abort failed.
             ASSERT_EQ(r->uploads->size(), 1u);
             EXPECT_EQ(textOf((*r->uploads)[0], "UploadId"), uploadId);
             EXPECT_EQ(r->bucketName, kBucket);
         }},
        {"completeMultipartUpload",
         [&] {
             auto r = onKey<CSCompleteMultipartUploadRequest>("multi.bin");
             r->uploadId = uploadId;
             // The part list must repeat the ETag the store gave for the part, together with its
             // number and its size of 102400 bytes.
             r->partInfos = {CSPartInfo::partInfoWithPartNum(
                 1, partETag, static_cast<std::int64_t>(part.size()))};
             return client->completeMultipartUpload(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSCompleteMultipartUploadResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->eTag, store->objectInfo(kBucket, "multi.bin")->eTag);
             EXPECT_TRUE(r->location.has_value());
             EXPECT_FALSE(r->serverReturnJsonString.has_value());
             EXPECT_EQ(store->objectBody(kBucket, "multi.bin"), part);
         }},
        {"abortMultipartUpload",
         [&] {
             // Aborting needs an open upload, so this call first runs a start of its own to the
             // end. The store therefore records two requests in this step, the start and then the
             // abort.
             auto init = run(
                 client->multipartUploadInit(onKey<CSInitMultipartUploadRequest>("abandoned.bin")));
             auto started = resultOf<CSInitMultipartUploadResult>(init);
             auto r = onKey<CSAbortMultipartUploadRequest>("abandoned.bin");
             // If the start failed, an empty id is sent instead of dereferencing null.
             r->uploadId = started && started->uploadId ? *started->uploadId : "";
             return client->abortMultipartUpload(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSAbortMultipartUploadResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->httpResponseCode, 204);
         }},
        {"deleteObject",
         [&] { return client->deleteObject(onKey<CSDeleteObjectRequest>("copy.txt")); },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSDeleteObjectResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->httpResponseCode, 204);
             // objectBody gives an empty optional once the key is gone, so this confirms the
             // deletion in the store and not just in the reply.
             EXPECT_FALSE(store->objectBody(kBucket, "copy.txt").has_value());
         }},
        {"deleteMultipleObjects",
         [&] {
             auto r = inBucket<CSDeleteMultipleObjectsRequest>();
             r->keys = {"link", "log.txt"};
             // With quiet off the reply names the deleted keys, which the check on deletedObjects
             // relies on; a quiet reply leaves them out.
             r->quiet = false;
             return client->deleteMultipleObjects(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSDeleteMultipleObjectsResult>(t);
             ASSERT_TRUE(r);
             EXPECT_FALSE(r->deletedObjects.isNilOrNull());
             EXPECT_FALSE(store->objectBody(kBucket, "log.txt").has_value());
         }},
        {"deleteBucket",
         [&] {
             auto r = std::make_shared<CSDeleteBucketRequest>();
             r->bucketName = "bk-results";
             return client->deleteBucket(r);
         },
         [&](const CSTaskPtr& t) {
             auto r = resultOf<CSDeleteBucketResult>(t);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->httpResponseCode, 204);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Without this, the list would still hold requests of earlier steps, and a call that sent
        // nothing would pass the emptiness check below.
        store->clearRecordedRequests();
        auto task = run(step.call());
        // An ASSERT here ends the whole test, since later steps build on this one. The description
        // is evaluated just on failure, so a null error is not dereferenced.
        ASSERT_FALSE(task->error()) << task->error()->description();
        auto requests = store->recordedRequests();
        // back() on an empty vector is undefined, so this has to come first.
        ASSERT_FALSE(requests.empty());
        // Reads the result through the base type, so one check serves every row; the row's own
        // check then asks for the concrete type.
        auto result = resultOf<CSResult>(task);
        ASSERT_TRUE(result);
        // The last request is the one that produced the result: in the abort step the first entry
        // belongs to the start of the upload.
        expectCommonFields(*result, requests.back());
        step.check(task);
    }
}

TEST_F(ResultRecordTests, RestoreIsAnsweredAsNotImplemented) {
    // Placed straight into the store, so the object exists and the error cannot come from a
    // missing key.
    store->putObject(kBucket, "cold", "x");
    auto task = run(makeClient()->restoreObject(onKey<CSRestoreObjectRequest>("cold")));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSServerErrorDomain);
    // The code is the HTTP status 501 with its sign turned, and the name of the error is read from
    // userInfo.
    EXPECT_EQ(task->error()->code, -501);
    EXPECT_EQ(task->error()->userInfo.get("Code").stringOr(), "NotImplemented");
}
