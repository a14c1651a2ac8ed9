// Resumable upload against the local store: records kept after a failure, the next call
// continuing from the stored parts, forgotten uploads, other settings, completion and abort.
#include "MultipartFixture.h"

#include "objectstore/CSUtil.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <filesystem>
#include <fstream>
#include <set>

using namespace cstest;

namespace {
// Checks how an interrupted upload is picked up again, by leaving traces of a failed attempt and
// then watching what the next call sends. An attempt leaves a file in recordDir() whose content is
// the upload id; with checksums on, a property list named after that id in partInfosDir() also
// keeps an entry per part. Tests read, edit or replace these files between two calls, then compare
// the parts sent with those the store already had. The helpers remove the faults and the recorded
// requests after the first attempt, so partNumbersSent() speaks of the second call.
class ResumableUploadTests : public MultipartFixture {
protected:
    // A first attempt whose part `failing` fails every time: records and upload stay.
    std::shared_ptr<CSResumableUploadRequest> failedAttempt(const std::shared_ptr<CSClient>& client,
                                                            const std::string& path,
                                                            const std::string& key, int failing,
                                                            bool sequential = false) {
        // The fault has to outlast the client's retries. If a retry got through, the upload would
        // complete and remove its record, and nothing would be left to resume.
        store->failPart(failing, -1, 500);
        auto r = resumableRequest(path, key);
        auto task =
            run(sequential ? client->sequentialMultipartUpload(r) : client->resumableUpload(r));
        // EXPECT, because ASSERT can be used just in functions that return void.
        EXPECT_TRUE(task->error());
        // Lifts the fault so the next call can finish, then drops the requests so that they are
        // not counted as the next call's.
        store->clearPartFailures();
        store->clearRecordedRequests();
        // The request is handed back because callers read the upload id and the MD5 of the file
        // from it.
        return r;
    }
    // Removes part `number`'s entry from the part-infos file of the upload.
    void forgetLocalPart(const std::string& uploadId, int number) {
        // The file carries the upload id as its name. An ASSERT that fails below leaves this
        // helper but not the calling test.
        const std::string partInfos = partInfosDir() + "/" + uploadId;
        auto plist = qx::PropertyList::valueWithData(qx::dataFromString(fileBytes(partInfos)),
                                                     nullptr, nullptr);
        ASSERT_TRUE(plist && plist->dictionary());
        // Works on a copy, which is then written back as the whole file.
        qx::Dictionary entries = *plist->dictionary();
        // Entries are keyed by the part number as text, such as "4". remove() must report success,
        // or the test would go on with an unchanged file.
        ASSERT_TRUE(entries.remove(std::to_string(number)));
        auto bytes =
            qx::PropertyList::dataWithValue(qx::Value(entries), qx::PropertyList::XML, nullptr);
        ASSERT_TRUE(bytes && qx::Paths::writeFileAtomically(partInfos, qx::stringFromData(*bytes)));
    }
    // A listing that fails gives an empty set here, the same as no stored parts, so callers check
    // for the content they need first.
    std::set<int> storedSet(const std::shared_ptr<CSClient>& client, const std::string& key,
                            const std::string& uploadId) {
        auto parts = storedParts(client, key, uploadId);
        return parts ? std::set<int>(parts->begin(), parts->end()) : std::set<int>{};
    }
};

// Drops order and duplicates, which suits concurrent sending. Where a part sent twice matters, the
// size of the vector is compared separately.
std::set<int> asSet(const std::vector<int>& v) {
    return std::set<int>(v.begin(), v.end());
}

// Part numbers start at 1: allParts(3) is {1, 2, 3}, and 0 gives an empty set.
std::set<int> allParts(int count) {
    std::set<int> all;
    for (int i = 1; i <= count; ++i)
        all.insert(i);
    return all;
}
} // namespace

TEST_F(ResumableUploadTests, AFailedAttemptKeepsItsRecordsAndTheNextCallSendsOnlyWhatIsMissing) {
    auto client = makeClient();
    const std::uint64_t size = 14 * kPart + 77; // 15 parts
    const auto path = makeFile("resume.bin", size);
    auto first = failedAttempt(client, path, "resume", 9);
    ASSERT_EQ(filesIn(recordDir()).size(), 1u);
    // The record's content is the bare upload id, so reading the file is enough to learn it.
    // Taking entry [0] relies on the count of one checked above.
    const std::string uploadId = fileBytes(recordDir() + "/" + filesIn(recordDir())[0]);
    EXPECT_EQ(first->uploadId, uploadId);
    // Parts go out concurrently, so which ones got through differs from run to run. The
    // expectations below are worked out from this set and not from fixed numbers.
    const auto stored = storedSet(client, "resume", uploadId);
    ASSERT_FALSE(stored.empty());
    EXPECT_FALSE(stored.count(9));

    store->setListPartsPageSize(3); // the listing takes several pages
    auto second = resumableRequest(path, "resume");
    ProgressLog progress;
    second->uploadProgress = progress.block();
    auto task = run(client->resumableUpload(second));
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "resume"), fileBytes(path));

    std::set<int> missing;
    for (int n : allParts(15))
        if (!stored.count(n)) missing.insert(n);
    const auto sent = partNumbersSent();
    // The count is compared as well as the set, because a part sent twice would vanish in the set.
    EXPECT_EQ(sent.size(), missing.size());
    EXPECT_EQ(asSet(sent), missing);
    std::size_t listings = 0;
    for (const auto& q : store->recordedRequests())
        if (q.method == "GET" && q.query.find("uploadId=") != std::string::npos) ++listings;
    // Rounds up to whole pages: 14 stored parts at 3 a page take (14 + 2) / 3 = 5 listings.
    EXPECT_GE(listings, (stored.size() + 2) / 3);

    // (0, stored bytes, size) once, then one call per part sent, ending at the size.
    std::lock_guard lock(progress.mutex);
    ASSERT_EQ(progress.total.size(), missing.size() + 1);
    EXPECT_EQ(progress.sent[0], 0);
    // The short last part (77 bytes) may be among the stored ones: the first attempt's parts
    // go on while part 9 is retried.
    std::int64_t storedBytes = 0;
    // With part 9 alone missing, 13 full parts of 262144 bytes and the last one give 13 * 262144 +
    // 77 = 3407949. Sending part 9 adds 262144 and reaches the file size, 3670093.
    for (int n : stored)
        storedBytes += n == 15 ? 77 : static_cast<std::int64_t>(kPart);
    EXPECT_EQ(progress.total[0], storedBytes);
    EXPECT_EQ(progress.expected[0], static_cast<std::int64_t>(size));
    EXPECT_EQ(progress.total.back(), static_cast<std::int64_t>(size));
    // The total may not step back, even though parts finish in no fixed order.
    EXPECT_TRUE(std::is_sorted(progress.total.begin(), progress.total.end()));
    EXPECT_TRUE(filesIn(recordDir()).empty());
}

TEST_F(ResumableUploadTests, WithChecksumsAStoredPartWithoutLocalEntryIsSentAgain) {
    auto client = crcClient();
    const auto path = makeFile("resume-crc.bin", 10 * kPart);
    failedAttempt(client, path, "resume-crc", 10, /*sequential=*/true);
    const auto records = filesIn(recordDir());
    ASSERT_EQ(records.size(), 1u);
    // The mode and the checksum setting are part of the record's name, so the resume has to use
    // the same ones to find it.
    EXPECT_NE(records[0].find("-sequential-crc64"), std::string::npos);
    const std::string uploadId = fileBytes(recordDir() + "/" + records[0]);
    const std::string partInfos = partInfosDir() + "/" + uploadId;
    auto plist =
        qx::PropertyList::valueWithData(qx::dataFromString(fileBytes(partInfos)), nullptr, nullptr);
    ASSERT_TRUE(plist && plist->dictionary());
    // Sequential sending makes this exact: parts 1 to 9 are in before part 10 fails.
    ASSERT_EQ(plist->dictionary()->size(), 9u);
    forgetLocalPart(uploadId, 4);

    auto task = run(client->sequentialMultipartUpload(resumableRequest(path, "resume-crc")));
    ASSERT_FALSE(task->error()) << task->error()->description();
    // Part 4 is sent again; the sequential store holds it already and answers 409, which
    // enters it from the error's fields.
    EXPECT_EQ(partNumbersSent(), (std::vector<int>{4, 10}));
    // The search for "partNumber=4" is enough with ten parts; from part 40 on it would match other
    // numbers too.
    for (const auto& q : store->recordedRequests())
        if (q.method == "PUT")
            EXPECT_EQ(q.status, q.query.find("partNumber=4") != std::string::npos ? 409 : 200);
    EXPECT_EQ(store->objectBody(kBucket, "resume-crc"), fileBytes(path));
    // Completion also removes the part entries, not just the upload-id record.
    EXPECT_FALSE(std::filesystem::exists(partInfos));
}

TEST_F(ResumableUploadTests, WithChecksumsAConcurrentResumeResendsTheUnrecordedPart) {
    auto client = crcClient();
    const auto path = makeFile("resume-crc2.bin", 8 * kPart);
    failedAttempt(client, path, "resume-crc2", 8);
    const std::string uploadId = fileBytes(recordDir() + "/" + filesIn(recordDir())[0]);
    const auto stored = storedSet(client, "resume-crc2", uploadId);
    // Part 2 has to be in the store already. Otherwise it would be sent for being missing, and the
    // test would say nothing about the lost entry.
    ASSERT_TRUE(stored.count(2));
    forgetLocalPart(uploadId, 2);

    auto task = run(client->resumableUpload(resumableRequest(path, "resume-crc2")));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto sent = asSet(partNumbersSent());
    EXPECT_TRUE(sent.count(2));
    // Stored parts that still have their entry must not go out again. Parts that were not stored
    // may be sent besides 2 and 8, so the full set is not compared.
    for (int n : stored)
        if (n != 2) EXPECT_FALSE(sent.count(n)) << n;
    EXPECT_EQ(store->objectBody(kBucket, "resume-crc2"), fileBytes(path));
}

TEST_F(ResumableUploadTests, AnUploadTheStoreForgotIsReplacedByANewOne) {
    auto client = makeClient();
    const auto path = makeFile("forgot.bin", 6 * kPart);
    auto first = failedAttempt(client, path, "forgot", 6);
    const std::string oldId = *first->uploadId;
    auto abort = std::make_shared<CSAbortMultipartUploadRequest>();
    abort->bucketName = kBucket;
    abort->objectKey = "forgot";
    abort->uploadId = oldId;
    // Aborts through the plain call, which leaves the local record in place: it now names an
    // upload the store no longer knows.
    ASSERT_FALSE(run(client->abortMultipartUpload(abort))->error());

    auto second = resumableRequest(path, "forgot");
    std::vector<std::string> recordSeen;
    // The record is gone once the upload completes, so it has to be read while the upload runs.
    // The first progress call is enough.
    second->uploadProgress = [&](std::int64_t, std::int64_t, std::int64_t) {
        if (recordSeen.empty())
            recordSeen.push_back(fileBytes(recordDir() + "/" + filesIn(recordDir())[0]));
    };
    auto task = run(client->resumableUpload(second));
    ASSERT_FALSE(task->error()) << task->error()->description();
    ASSERT_EQ(recordSeen.size(), 1u);
    EXPECT_NE(recordSeen[0], oldId);
    // The request, too, must carry the new id and not the one from the record.
    EXPECT_EQ(recordSeen[0], *second->uploadId);
    // Parts stored under the old id are lost with it, so the six parts go out again.
    EXPECT_EQ(partNumbersSent().size(), 6u);
    EXPECT_EQ(store->objectBody(kBucket, "forgot"), fileBytes(path));
}

TEST_F(ResumableUploadTests, AnotherPartSizeOrModeUsesAnotherRecord) {
    auto client = makeClient();
    const auto path = makeFile("modes.bin", 8 * kPart);
    failedAttempt(client, path, "modes", 8);
    failedAttempt(client, path, "modes", 8, /*sequential=*/true);
    auto bigger = resumableRequest(path, "modes");
    // Parts twice as large turn 8 * kPart into four parts, so the fault below is set on part 4,
    // the last one. failedAttempt takes no part size, so its steps are repeated here.
    bigger->partSize = 2 * kPart;
    store->failPart(4, -1, 500);
    // The result is not looked at; what counts is the record this failed attempt leaves.
    run(client->resumableUpload(bigger));
    store->clearPartFailures();
    const auto records = filesIn(recordDir());
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> ids;
    for (const auto& name : records)
        ids.insert(fileBytes(recordDir() + "/" + name));
    // Three files could still hold the same id. Distinct ids show that no setting picked up the
    // upload of another.
    EXPECT_EQ(ids.size(), 3u) << "each record names its own upload";
}

TEST_F(ResumableUploadTests, AStoredPartOfAnotherSizeIsReportedAsInconsistent) {
    auto client = makeClient();
    const auto path = makeFile("mismatch.bin", 8 * kPart);
    auto first = failedAttempt(client, path, "mismatch", 8);
    // A record for a part size of 524288 that names the 262144-byte upload.
    auto other = resumableRequest(path, "mismatch");
    other->partSize = 2 * kPart;
    // The MD5 and the checksum setting are taken from the first request, so the name worked out
    // below is the one the client looks for.
    other->md5String = first->md5String;
    other->crcFlag = first->crcFlag;
    // The name is the MD5 of the file's MD5, the bucket, the key and the part size in decimal,
    // here "524288", joined without separators. Any other name would go unnoticed and a new upload
    // would start.
    const std::string name = CSUtil::dataMD5String(qx::dataFromString(
        *first->md5String + std::string(kBucket) + "mismatch" + std::to_string(2 * kPart)));
    ASSERT_TRUE(qx::Paths::writeFileAtomically(recordDir() + "/" + name, *first->uploadId));
    auto task = run(client->resumableUpload(other));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, CSClientErrorCodeCannotResumeUpload);
    EXPECT_EQ(errorMessageOf(task), "The part size setting is inconsistent with before");
    // The mismatch is found from the listing, before a part is sent.
    EXPECT_TRUE(partNumbersSent().empty());
}

TEST_F(ResumableUploadTests, AbortRemovesTheRecordsAndTheUpload) {
    auto client = crcClient();
    const auto path = makeFile("abort.bin", 6 * kPart);
    auto first = failedAttempt(client, path, "abort", 6);
    const std::string uploadId = *first->uploadId;
    ASSERT_EQ(filesIn(recordDir()).size(), 1u);
    // The checksum client leaves both kinds of file, so the test can see that the abort removes
    // both.
    ASSERT_EQ(filesIn(partInfosDir()), (std::vector<std::string>{uploadId}));
    // A fresh request with the same inputs finds the record by itself.
    auto again = resumableRequest(path, "abort");
    auto task = run(client->abortResumableMultipartUpload(again));
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_TRUE(filesIn(recordDir()).empty());
    EXPECT_TRUE(filesIn(partInfosDir()).empty());
    // The store no longer knows the upload, so listing its parts gives nothing.
    EXPECT_FALSE(storedParts(client, "abort", uploadId));
    // Nothing left to abort is a clear error.
    auto nothing = run(client->abortResumableMultipartUpload(resumableRequest(path, "abort")));
    ASSERT_TRUE(nothing->error());
    EXPECT_EQ(nothing->error()->code, CSClientErrorCodeInvalidArgument);
}

TEST_F(ResumableUploadTests, DeletingOnCancelAbortsAfterAFailure) {
    auto client = makeClient();
    const auto path = makeFile("delete.bin", 6 * kPart);
    store->failPart(3, -1, 500);
    auto r = resumableRequest(path, "delete");
    // The flag acts on a failure as well as on a cancel. It has to be set before the call, so
    // failedAttempt cannot be used here.
    r->deleteUploadIdOnCancelling = true;
    auto task = run(client->resumableUpload(r));
    ASSERT_TRUE(task->error());
    EXPECT_TRUE(filesIn(recordDir()).empty());
    // The id stays on the request after the cleanup, which lets the test ask the store about the
    // upload.
    ASSERT_TRUE(r->uploadId);
    EXPECT_FALSE(storedParts(client, "delete", *r->uploadId));
}

TEST_F(ResumableUploadTests, PartInfoDictionaryFormIsWhatTheLocalListKeeps) {
    qx::Dictionary local;
    // The last argument is the CRC, 2^64 - 59. Read as a signed 64-bit number it would be -59, and
    // a double would round it to 2^64.
    auto info = CSPartInfo::partInfoWithPartNum(7, "\"ETAG\"", 262144, 18446744073709551557ull);
    // Adds the part to the dictionary it is given, under its number as text, so part 7 is found at
    // "7".
    CSClient::processForLocalPartInfos(local, *info, "ignored");
    ASSERT_TRUE(local.get("7").dictionary());
    EXPECT_EQ(*local.get("7").dictionary(), info->entityToDictionary());
    // The property-list file keeps a CRC above 2^63 exactly.
    auto bytes = qx::PropertyList::dataWithValue(qx::Value(local), qx::PropertyList::XML, nullptr);
    ASSERT_TRUE(bytes);
    // The round trip through XML is the point: the number has to survive being written as text and
    // parsed again.
    auto back = qx::PropertyList::valueWithData(*bytes, nullptr, nullptr);
    ASSERT_TRUE(back && back->dictionary());
    const auto* crc = (*back)["7"].dictionary()->find("crc64");
    ASSERT_TRUE(crc && crc->number());
    EXPECT_EQ(crc->number()->uint64Value(), 18446744073709551557ull);
}

TEST_F(ResumableUploadTests, StoredPartsThatDoNotFitTheFileAreRefusedAndOneWholePartPasses) {
    auto client = makeClient();
    // An upload of a bigger file whose first three parts are stored (the fourth request fails).
    const auto big = makeFile("big.bin", 8 * kPart, 5);
    // Requests go out one at a time here, so failing the fourth leaves exactly parts 1 to 3, which
    // is 786432 bytes.
    store->failNthPartRequest(4);
    auto stored = resumableRequest(big, "fit");
    stored->partSize = kPart;
    auto first = run(client->sequentialMultipartUpload(stored));
    ASSERT_TRUE(first->error());
    store->clearRecordedRequests();

    struct Case {
        const char* name;
        std::uint64_t fileSize, partSize;
        std::string message; // empty: resumes and completes
    };
    // The smaller file has 524288 bytes, less than the 786432 stored. The other has 1572864, so
    // the stored parts would fit in it and the part size is what gets reported.
    const Case cases[] = {
        {"smaller file", 2 * kPart, kPart, "The uploading file is inconsistent with before"},
        {"other part size", 6 * kPart, 2 * kPart,
         "The part size setting is inconsistent with before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = makeFile(std::string(c.name) + ".bin", c.fileSize, 9);
        auto r = resumableRequest(path, "fit");
        r->partSize = c.partSize;
        // Set by hand before the call, because the record's name is worked out from the MD5 and
        // the checksum setting decides its suffix.
        r->md5String = CSUtil::fileMD5String(path);
        r->crcFlag = CSRequestCRCClosed;
        // The record of this request names the upload of the bigger file.
        const std::string name = CSUtil::dataMD5String(qx::dataFromString(
            *r->md5String + std::string(kBucket) + "fit" + std::to_string(c.partSize)));
        // The suffix belongs to the sequential mode used below; with checksums closed, no "-crc64"
        // follows it.
        ASSERT_TRUE(qx::Paths::writeFileAtomically(recordDir() + "/" + name + "-sequential",
                                                   *stored->uploadId));
        auto task = run(client->sequentialMultipartUpload(r));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code, CSClientErrorCodeCannotResumeUpload);
        EXPECT_EQ(errorMessageOf(task), c.message);
        EXPECT_TRUE(partNumbersSent().empty());
    }

    // A single stored part as long as the whole file (not the part size) passes the check: the
    // first attempt stores its one part and fails to complete.
    const auto single = makeFile("single.bin", 150000, 11);
    qx::server::StoreFault noCompletion;
    // A multipart upload sends two POST requests, one to start and one to complete, so skipping
    // the first makes the completion fail.
    noCompletion.method = "POST";
    noCompletion.skip = 1; // the start passes
    store->injectFault(noCompletion);
    ASSERT_TRUE(
        run(client->sequentialMultipartUpload(resumableRequest(single, "single")))->error());
    store->clearRecordedRequests();
    auto ok = run(client->sequentialMultipartUpload(resumableRequest(single, "single")));
    ASSERT_FALSE(ok->error()) << ok->error()->description();
    // The stored part is 150000 bytes, shorter than kPart but as long as the file. It is accepted,
    // and the second call has just the completion left to do.
    EXPECT_TRUE(partNumbersSent().empty());
    EXPECT_EQ(store->objectBody(kBucket, "single"), fileBytes(single));
}

// A record that exists but cannot be read (here a link to the process's memory file, whose
// first byte answers EIO) is the only note of its upload: it is set aside and kept, never
// removed by an abort or written over by the next upload.
TEST_F(ResumableUploadTests, AnUnreadableRecordIsSetAsideNotRemoved) {
    auto client = crcClient();
    const auto path = makeFile("unreadable.bin", 6 * kPart);
    failedAttempt(client, path, "unreadable", 4);
    ASSERT_EQ(filesIn(recordDir()).size(), 1u);
    // The path is kept so that the link can take the place of the record under the same name.
    const std::string record = recordDir() + "/" + filesIn(recordDir())[0];
    const auto replaceWithUnreadable = [&] {
        std::error_code ec;
        // The error_code form does not throw. On the second use the record may already have been
        // moved away.
        std::filesystem::remove(record, ec);
        std::filesystem::create_symlink("/proc/self/mem", record);
        std::error_code error;
        // Confirms the setup: the read has to fail, and with an I/O error, or the two calls below
        // would not be testing an unreadable record.
        ASSERT_FALSE(qx::Paths::readFile(record, 4096, error));
        ASSERT_EQ(error, std::errc::io_error);
    };
    const auto setAside = [&] {
        std::vector<std::string> names;
        for (const auto& name : filesIn(recordDir()))
            if (name.find(".set-aside-") != std::string::npos) names.push_back(name);
        return names;
    };

    replaceWithUnreadable();
    auto abort = run(client->abortResumableMultipartUpload(resumableRequest(path, "unreadable")));
    ASSERT_TRUE(abort->error());
    // With no readable id the abort has nothing to act on and gives the same code as when no
    // record exists.
    EXPECT_EQ(abort->error()->code, CSClientErrorCodeInvalidArgument);
    EXPECT_EQ(setAside().size(), 1u) << "the abort removed the record it could not read";

    replaceWithUnreadable();
    auto upload = run(client->resumableUpload(resumableRequest(path, "unreadable")));
    ASSERT_FALSE(upload->error()) << upload->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "unreadable"), fileBytes(path));
    // One file comes from the abort and one from the upload. They need different names, and the
    // completed upload must leave both in place.
    EXPECT_EQ(setAside().size(), 2u) << "the upload removed the record it could not read";
}

// The part-infos record of an upload that exists but cannot be used (a read error, or bytes
// that are no property list) is set aside as the upload-id record is: the next upload resends
// the parts it cannot vouch for, and the record's bytes stay beside it, never written over.
TEST_F(ResumableUploadTests, AnUnreadablePartInfosRecordIsSetAsideNotWrittenOver) {
    const std::string garbage = "not a property list \x01\x02\x03";
    // The two cases use different keys and files, so the records of one do not reach the other.
    for (const bool readError : {true, false}) {
        SCOPED_TRACE(readError ? "read error" : "no property list");
        auto client = crcClient();
        const std::string key = readError ? "infos-eio" : "infos-garbage";
        const auto path = makeFile(key + ".bin", 6 * kPart);
        failedAttempt(client, path, key, 4);
        const auto records = filesIn(recordDir());
        ASSERT_EQ(records.size(), 1u);
        const std::string uploadId = fileBytes(recordDir() + "/" + records[0]);
        const std::string partInfos = partInfosDir() + "/" + uploadId;
        ASSERT_TRUE(std::filesystem::exists(partInfos));
        // create_symlink fails if the name is taken, so the real file has to go first.
        std::filesystem::remove(partInfos);
        if (readError)
            std::filesystem::create_symlink("/proc/self/mem", partInfos);
        else
            std::ofstream(partInfos, std::ios::binary) << garbage;

        auto upload = run(client->resumableUpload(resumableRequest(path, key)));
        ASSERT_FALSE(upload->error()) << upload->error()->description();
        EXPECT_EQ(store->objectBody(kBucket, key), fileBytes(path));
        // The store still has some of these parts, but without their local entries the client
        // cannot use them, so the six are sent again.
        EXPECT_EQ(asSet(partNumbersSent()), allParts(6)) << "parts without a record were kept";
        std::vector<std::string> setAside;
        for (const auto& name : filesIn(partInfosDir()))
            if (name.rfind(uploadId + ".set-aside-", 0) == 0) setAside.push_back(name);
        // The name starts with the upload id, so this counts what was set aside for this upload
        // and not for the one of the other case.
        ASSERT_EQ(setAside.size(), 1u) << "the unreadable record was written over";
        const std::string kept = partInfosDir() + "/" + setAside[0];
        // is_symlink looks at the link itself. The link must have been moved as it is, not
        // replaced by a copy of what it points to.
        if (readError)
            EXPECT_TRUE(std::filesystem::is_symlink(kept));
        else
            EXPECT_EQ(fileBytes(kept), garbage);
        // The upload-id record goes as after any completed upload; the part-infos file set aside
        // stays.
        EXPECT_TRUE(filesIn(recordDir()).empty());
    }
}
