/*
 * Makes the files and requests that multipart tests upload, and reads back what was sent and
 * stored so that both ends can be compared. Files and upload records live under the fixture's home
 * folder, which SetUp prepares after the base fixture. There are two views of an upload's parts:
 * the requests the store recorded, and the listing a client gets from it. ProgressLog stands apart
 * and collects progress calls under its own mutex.
 */
#include "MultipartFixture.h"

#include "objectstore/CSClientConfiguration.h"
#include "platform/foundation/NumberText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace cstest {

// The callback holds a plain pointer to this log, so the log must outlive the upload that reports
// to it. One lock covers the three appends, which keeps equal indexes belonging to the same call.
CSNetworkingProgressBlock ProgressLog::block() {
    return [this](std::int64_t bytes, std::int64_t totalBytes, std::int64_t expectedBytes) {
        std::lock_guard lock(mutex);
        sent.push_back(bytes);
        total.push_back(totalBytes);
        expected.push_back(expectedBytes);
    };
}

// Returns a copy made under the lock, so the caller can go through it while calls still arrive.
std::vector<std::int64_t> ProgressLog::totals() {
    std::lock_guard lock(mutex);
    return total;
}

std::size_t ProgressLog::calls() {
    std::lock_guard lock(mutex);
    return total.size();
}

void MultipartFixture::SetUp() {
    StoreFixture::SetUp();
    std::filesystem::create_directories(home.file("Documents"));
    std::filesystem::create_directories(recordDir());
}

// The standard fixes the output of mt19937, so the same seed and size give the same bytes on each
// run. Files with one seed but different sizes share their beginning; pass another seed where the
// contents must differ.
std::string MultipartFixture::makeFile(const std::string& name, std::uint64_t size, unsigned seed) {
    const std::string path = home.file(name);
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string MultipartFixture::fileBytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<CSMultipartUploadRequest> MultipartFixture::plainRequest(const std::string& path,
                                                                         const std::string& key) {
    auto r = std::make_shared<CSMultipartUploadRequest>();
    r->bucketName = kBucket;
    r->objectKey = key;
    r->uploadingFileURL = qx::URL::fileURL(path);
    return r;
}

std::shared_ptr<CSResumableUploadRequest>
MultipartFixture::resumableRequest(const std::string& path, const std::string& key) {
    auto r = std::make_shared<CSResumableUploadRequest>();
    r->bucketName = kBucket;
    r->objectKey = key;
    r->uploadingFileURL = qx::URL::fileURL(path);
    r->recordDirectoryPath = recordDir();
    r->deleteUploadIdOnCancelling = false;
    return r;
}

std::vector<std::string> MultipartFixture::filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    // With the error code a missing folder gives an empty list instead of an exception, so an
    // empty result does not prove that the folder exists.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The colon after the access key is part of the match, so "ab" does not also select requests
// signed by "abc". A request without an Authorization header matches no key.
std::vector<int> MultipartFixture::partNumbersSent(const std::string& signedBy) const {
    std::vector<int> numbers;
    for (const auto& request : store->recordedRequests()) {
        if (request.method != "PUT") continue;
        // "CS <access key>:<signature>"
        if (!signedBy.empty() &&
            request.header("Authorization").value_or("").rfind("CS " + signedBy + ":", 0) != 0)
            continue;
        // A PUT without this parameter is not a part upload and is left out.
        const auto at = request.query.find("partNumber=");
        if (at == std::string::npos) continue;
        // 11 is the length of "partNumber=". The rest may carry more parameters, as in
        // "3&uploadId=x", so the number is read from its front.
        numbers.push_back(static_cast<int>(
            qx::numtext::saturatedInt64(qx::numtext::scanInteger(request.query.substr(at + 11)))));
    }
    return numbers;
}

std::optional<std::vector<int>>
MultipartFixture::storedParts(const std::shared_ptr<CSClient>& client, const std::string& key,
                              const std::string& uploadId) {
    auto list = std::make_shared<CSListPartsRequest>();
    list->bucketName = kBucket;
    list->objectKey = key;
    list->uploadId = uploadId;
    auto task = run(client->listParts(list));
    // Any failure of the listing gives nullopt, which differs from an empty vector: that means the
    // listing succeeded but named no parts.
    if (task->error()) return std::nullopt;
    std::vector<int> numbers;
    auto result = resultOf<CSListPartsResult>(task);
    // A part number that does not parse becomes -1, so it shows up in a comparison instead of
    // vanishing.
    if (result && result->parts)
        for (const auto& part : *result->parts)
            numbers.push_back(static_cast<int>(
                qx::numtext::parseInt64(part["PartNumber"].stringOr()).value_or(-1)));
    return numbers;
}

std::shared_ptr<CSClient> MultipartFixture::crcClient() {
    auto configuration = std::make_shared<CSClientConfiguration>();
    // Without retries a failed check reaches the test as the task's error instead of being
    // repeated.
    configuration->maxRetryCount = 0;
    configuration->crc64Verifiable = true;
    return makeClient(configuration);
}

} // namespace cstest
