// Downloads to memory, to files and streamed; CRC-64 checks of uploads and downloads.
#include "StoreFixture.h"

#include "objectstore/CSCRC64.h"
#include "objectstore/CSNetworkingRequestDelegate.h"

#include <filesystem>
#include <fstream>

using namespace cstest;
using qx::server::StoreFault;

namespace {
// Fields beyond these three keep their defaults, so a caller that needs more, such as `cutAfter`,
// sets it on the returned copy before injecting. The tests pass a count of -1 where the fault has
// to hit more than one request.
StoreFault storeFault(StoreFault::Kind kind, std::string method, int count) {
    StoreFault f;
    f.kind = kind;
    f.method = std::move(method);
    f.count = count;
    return f;
}

// Opened in binary so the bytes compare unchanged. A path that cannot be opened also gives an
// empty string, so a test expecting empty content must check separately that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held but makes no folders, so the parent must exist. The temporary stream
// closes at the end of the statement, so the content can be read back on the next line.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class DownloadTests : public StoreFixture {
protected:
    // CRC checking is switched on for the whole client. Retries default to zero; a test that wants
    // to show an error is not retried passes a higher number, so that a retry would be possible.
    std::shared_ptr<CSClient> crcClient(std::uint32_t retries = 0) {
        auto configuration = std::make_shared<CSClientConfiguration>();
        configuration->maxRetryCount = retries;
        configuration->crc64Verifiable = true;
        return makeClient(configuration);
    }
    // 300003 bytes. The tail differs from the filler, so a body that loses its end or is joined in
    // the wrong order does not compare equal.
    std::string body = std::string(300000, 'b') + "end";
};
} // namespace

// Sends one object through the three ways of receiving it: collected in the result, written to a
// file, and handed to a callback piece by piece. Each way must deliver the same bytes.
TEST_F(DownloadTests, ToMemoryToANewNestedFolderAndStreamed) {
    store->putObject(kBucket, "big.bin", body);
    auto client = crcClient();
    auto memory = run(client->getObject(getRequest("big.bin")));
    ASSERT_FALSE(memory->error()) << memory->error()->description();
    auto result = resultOf<CSGetObjectResult>(memory);
    EXPECT_EQ(qx::stringFromData(*result->downloadedData), body);
    EXPECT_EQ(result->localCRC64ecma, result->remoteCRC64ecma);
    EXPECT_EQ(result->objectMeta.get("Content-Length").stringOr(), std::to_string(body.size()));

    // None of the three folders exists yet, so the download itself has to make them.
    const std::string target = home.file("new/nested/folder/big.bin");
    auto toFile = getRequest("big.bin");
    toFile->downloadToFileURL = qx::URL::fileURL(target);
    std::int64_t progressed = 0;
    // The second argument is the running total. Each call overwrites `progressed`, which therefore
    // ends with the last total reported and must equal the full 300003 bytes.
    toFile->downloadProgress = [&](std::int64_t, std::int64_t total, std::int64_t) {
        progressed = total;
    };
    auto file = run(client->getObject(toFile));
    ASSERT_FALSE(file->error()) << file->error()->description();
    EXPECT_EQ(readFile(target), body);
    // With a file target the bytes go to disk, and the result carries no copy in memory.
    EXPECT_FALSE(resultOf<CSGetObjectResult>(file)->downloadedData);
    EXPECT_EQ(progressed, static_cast<std::int64_t>(body.size()));
    // Counts the folder's entries, whatever their names, so a leftover temporary file would make
    // this 2.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(home.file("new/nested/folder")), {}), 1)
        << "no partial file is left beside the target";

    std::string streamedBytes;
    auto streamed = getRequest("big.bin");
    // Pieces are appended in the order they arrive, so the comparison below also notices a piece
    // that is missing, repeated or out of order.
    streamed->onRecieveData = [&](const qx::Data& d) { streamedBytes.append(d.begin(), d.end()); };
    auto task = run(client->getObject(streamed));
    ASSERT_FALSE(task->error());
    EXPECT_EQ(streamedBytes, body);
}

TEST_F(DownloadTests, AnEmptyObjectDownloadsToAnEmptyFile) {
    store->putObject(kBucket, "empty", "");
    const std::string target = home.file("empty.bin");
    // The old content proves that the target is replaced. Without it, a download that never
    // touched the file could not be told from one that emptied it.
    writeFile(target, "old content");
    auto request = getRequest("empty");
    request->downloadToFileURL = qx::URL::fileURL(target);
    ASSERT_FALSE(run(makeClient()->getObject(request))->error());
    // Needed beside the next check, because `readFile` returns an empty string for a missing file
    // too.
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(readFile(target), "");
}

TEST_F(DownloadTests, ABodyCutOnEveryAttemptLeavesTheTargetAsItWas) {
    store->putObject(kBucket, "big.bin", body);
    StoreFault cut = storeFault(StoreFault::Kind::CutBody, "GET", -1);
    // The body stops after 1000 of its 300003 bytes. With the count of -1 the retry is cut as
    // well, so no attempt can complete.
    cut.cutAfter = 1000;
    store->injectFault(cut);
    const std::string target = home.file("keep/big.bin");
    // `writeFile` makes no folders, so this one has to exist before the target is filled.
    std::filesystem::create_directories(home.file("keep"));
    writeFile(target, "what it held before");
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 1;
    auto request = getRequest("big.bin");
    request->downloadToFileURL = qx::URL::fileURL(target);
    auto task = run(makeClient(configuration)->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 6);
    // One retry was allowed and used: two attempts leave the counter at 1.
    EXPECT_EQ(request->requestDelegate()->currentRetryCount, 1u);
    EXPECT_EQ(readFile(target), "what it held before");
    // The target is the one entry left, so neither failed attempt leaves partial data beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.file("keep")), {}), 1);
}

TEST_F(DownloadTests, AWrongCrcFailsTheDownloadAndKeepsTheTarget) {
    store->putObject(kBucket, "obj", body);
    store->injectFault(storeFault(StoreFault::Kind::WrongCrc, "GET", -1));
    // Three retries are allowed here so that the zero retry count checked below means the mismatch
    // ended the task, not that the allowance was used up.
    auto client = crcClient(3);
    auto memory = run(client->getObject(getRequest("obj")));
    ASSERT_TRUE(memory->error());
    EXPECT_EQ(memory->error()->code, 7);
    // Just the start of the message is matched, since the checksum values follow it.
    EXPECT_NE(errorMessageOf(memory).find("crc validation fails(local_crc64ecma: "),
              std::string::npos);

    const std::string target = home.file("crc.bin");
    writeFile(target, "before");
    auto toFile = getRequest("obj");
    toFile->downloadToFileURL = qx::URL::fileURL(target);
    auto file = run(client->getObject(toFile));
    ASSERT_TRUE(file->error());
    EXPECT_EQ(file->error()->code, 7);
    EXPECT_EQ(readFile(target), "before");
    EXPECT_EQ(toFile->requestDelegate()->currentRetryCount, 0u) << "a CRC mismatch is not retried";

    // Ranged and processed reads skip the comparison.
    auto ranged = getRequest("obj");
    // Both ends are included, so 0 to 99 is 100 bytes. The wrong CRC is still being injected; the
    // success below therefore depends on the comparison being skipped.
    ranged->range = CSRange(0, 99);
    auto rangedTask = run(client->getObject(ranged));
    ASSERT_FALSE(rangedTask->error()) << rangedTask->error()->description();
    EXPECT_EQ(resultOf<CSGetObjectResult>(rangedTask)->downloadedData->size(), 100u);
    auto processed = getRequest("obj");
    processed->xCsProcess = "image/resize,w_10";
    auto processedTask = run(client->getObject(processed));
    // The body is no image, so the processing request may fail for reasons of its own. The test
    // rules out just the CRC error, code 7.
    if (processedTask->error()) {
        EXPECT_NE(processedTask->error()->code, 7);
    }
}

TEST_F(DownloadTests, ABodyTheFileSinkCannotStoreEndsAtOnceWithItsOwnError) {
    store->putObject(kBucket, "obj", body);
    // The target's folder cannot be made: a file stands where it should be.
    writeFile(home.file("blocker"), "a file");
    auto request = getRequest("obj");
    // `blocker` is a plain file, so `blocker/sub` cannot be created and the sink has nowhere to
    // put the body.
    request->downloadToFileURL = qx::URL::fileURL(home.file("blocker/sub/obj.bin"));
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 3;
    auto task = run(makeClient(configuration)->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(task->error()->code, 2);
    // The message names the folder that could not be made, not the target file.
    EXPECT_EQ(errorMessageOf(task), "Can't create dir at " + home.file("blocker/sub"));
    EXPECT_EQ(request->requestDelegate()->currentRetryCount, 0u);
    // The request did reach the store once, and despite three allowed retries it was not sent
    // again: a local failure would only repeat itself.
    EXPECT_EQ(store->requestCount(), 1u);
    EXPECT_EQ(readFile(home.file("blocker")), "a file");
}

TEST_F(DownloadTests, UploadsCompareTheirCrcWithTheStores) {
    auto client = crcClient();
    auto put = putRequest("checked", body);
    auto good = run(client->putObject(put));
    ASSERT_FALSE(good->error()) << good->error()->description();
    // The checksum is held as decimal text, hence `std::to_string` around the locally computed
    // number.
    EXPECT_EQ(resultOf<CSPutObjectResult>(good)->localCRC64ecma,
              std::to_string(cs_crc64(qx::dataFromString(body))));

    // Injected after the good upload and left in force for the rest of the test, so the order
    // matters: every PUT from here on gets a wrong CRC back.
    store->injectFault(storeFault(StoreFault::Kind::WrongCrc, "PUT", -1));
    auto fromData = putRequest("data", body);
    auto dataTask = run(client->putObject(fromData));
    ASSERT_TRUE(dataTask->error());
    EXPECT_EQ(dataTask->error()->code, 7);

    writeFile(home.file("upload.bin"), body);
    // The same bytes again, this time read from a file, so that both upload sources are shown to
    // compare checksums.
    auto fromFile = std::make_shared<CSPutObjectRequest>();
    fromFile->bucketName = kBucket;
    fromFile->objectKey = "file";
    fromFile->uploadingFileURL = qx::URL::fileURL(home.file("upload.bin"));
    auto fileTask = run(client->putObject(fromFile));
    ASSERT_TRUE(fileTask->error());
    EXPECT_EQ(fileTask->error()->code, 7);

    auto unchecked = putRequest("unchecked", body);
    // The request's own flag overrides the client's setting. The store still answers with a wrong
    // CRC, yet this upload must succeed.
    unchecked->crcFlag = 2;
    EXPECT_FALSE(run(client->putObject(unchecked))->error());
}

TEST_F(DownloadTests, AppendsCombineTheirCrcWithTheLastOne) {
    auto client = crcClient();
    const std::string first = "first part|", second = "second part";
    // `last` is the store's CRC after the previous append. The client combines it with the CRC of
    // the new piece, so its result can be compared with one covering the whole object. The first
    // append has no predecessor and passes `nullopt`.
    auto append = [&](const std::string& data, std::int64_t position,
                      std::optional<std::string> last) {
        auto request = std::make_shared<CSAppendObjectRequest>();
        request->bucketName = kBucket;
        request->objectKey = "log";
        request->appendPosition = position;
        request->uploadingData = qx::dataFromString(data);
        return run(client->appendObject(request, last));
    };
    auto one = append(first, 0, std::nullopt);
    ASSERT_FALSE(one->error()) << one->error()->description();
    auto oneResult = resultOf<CSAppendObjectResult>(one);
    EXPECT_EQ(oneResult->xCsNextAppendPosition, static_cast<std::int64_t>(first.size()));
    // Position and checksum both come from the first result: the 11 bytes of the first part put
    // the next append at 11.
    auto two = append(second, oneResult->xCsNextAppendPosition, oneResult->remoteCRC64ecma);
    ASSERT_FALSE(two->error()) << two->error()->description();
    // Only the second part was sent, but the local CRC must equal that of both parts joined.
    EXPECT_EQ(resultOf<CSAppendObjectResult>(two)->localCRC64ecma,
              std::to_string(cs_crc64(qx::dataFromString(first + second))));

    store->injectFault(storeFault(StoreFault::Kind::WrongCrc, "POST", -1));
    // Two parts of 11 bytes each make this position 22. It has to be right, or the append could
    // fail for its position and not for its CRC.
    auto three = append("third", static_cast<std::int64_t>((first + second).size()),
                        resultOf<CSAppendObjectResult>(two)->remoteCRC64ecma);
    ASSERT_TRUE(three->error());
    EXPECT_EQ(three->error()->code, 7);
}
