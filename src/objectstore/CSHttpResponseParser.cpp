/*
 * Takes a reply's head and body chunks and routes each chunk to one sink: the caller's block if
 * set, else a partial file, else a bounded memory buffer. The head should arrive first, because
 * the announced length read from it can refuse a get early and sizes the buffer. A file is opened
 * by its first chunk, pushed towards the disk as it grows, and synced, closed and renamed over the
 * target by commitDownloadedFile(). The failure paths there, reset() and the destructor remove the
 * partial file instead.
 */
#include "objectstore/CSHttpResponseParser.h"

#include "objectstore/CSCRC64.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"
#include "platform/net/BodyGrowth.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
qx::Error fileError(std::string message) {
    return CSClientError(CSClientErrorCodeFileCantWrite, std::move(message));
}
} // namespace

CSHttpResponseParser::CSHttpResponseParser(std::int64_t operationType)
    : operationType_(operationType) {}

CSHttpResponseParser::~CSHttpResponseParser() {
    // An open handle here means the transfer was never committed, so the partial file goes too.
    if (fileHandle_) discardDownloadedFile();
}

void CSHttpResponseParser::consumeHttpResponse(std::shared_ptr<qx::HTTPURLResponse> response) {
    response_ = std::move(response);
}

std::string CSHttpResponseParser::temporaryDownloadPath() const {
    return CSUtil::downloadTemporaryPath(downloadingFileURL->decodedPath());
}

std::optional<qx::Error> CSHttpResponseParser::openDownloadFile() {
    const fs::path target(downloadingFileURL->decodedPath());
    const fs::path folder = target.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent path and needs no folder.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder))
            return fileError("Can't create dir at " + folder.string());
    }
    const std::string partial = temporaryDownloadPath();
    // "wb" truncates, so leftovers of an earlier attempt at the same path never mix with the new
    // bytes.
    fileHandle_ = std::fopen(partial.c_str(), "wb");
    if (!fileHandle_) {
        // errno is copied first because building the message may change it.
        const int code = errno;
        return fileError("Can't create file at " + target.string() + ": " + std::strerror(code));
    }
    return std::nullopt;
}

std::uint64_t CSHttpResponseParser::memoryBound() const {
    return operationType_ == 7 ? maxMemoryBodyBytes : kMaxXMLBodyBytes;
}

qx::Error CSHttpResponseParser::tooLargeError() const {
    if (operationType_ != 7)
        return CSClientError(CSClientErrorCodeNetworkError, "the reply body is too large");
    return CSClientError(CSClientErrorCodeNetworkError,
                         "the object is larger than the " + std::to_string(maxMemoryBodyBytes) +
                             " bytes a download to memory may hold; download it to a file");
}

std::optional<qx::Error> CSHttpResponseParser::announcedLengthError() const {
    // Only a get keeps an object body; other replies (a head's length is the object's, with no
    // body) are bounded as their bytes come.
    if (!response_ || onRecieveBlock || downloadingFileURL || operationType_ != 7)
        return std::nullopt;
    const std::int64_t announced = response_->expectedContentLength();
    // A missing or zero length passes here; consumeBody() still applies the bound to the bytes
    // that really come.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > memoryBound())
        return tooLargeError();
    return std::nullopt;
}

std::optional<qx::Error> CSHttpResponseParser::consumeBody(const qx::Data& chunk) {
    // The CRC is taken before a sink is chosen, so it covers block, file and memory alike.
    if (crc64Verifiable && operationType_ == 7)
        crc64ecma_ = crc64Update(crc64ecma_, chunk.data(), chunk.size());
    if (onRecieveBlock) {
        onRecieveBlock(chunk);
        return std::nullopt;
    }
    if (downloadingFileURL) {
        if (!fileHandle_) {
            if (auto error = openDownloadFile()) return error;
        }
        if (!chunk.empty() &&
            std::fwrite(chunk.data(), 1, chunk.size(), fileHandle_) != chunk.size())
            return fileError("Can't write file at " + temporaryDownloadPath() + ": " +
                             std::strerror(errno));
        startWriteBack(chunk.size());
        return std::nullopt;
    }
    if (!collectingData_) {
        collectingData_.emplace();
        // Room for the announced body at once (it is within the bound, or the reply was
        // refused on its head), instead of growing and copying it chunk by chunk.
        const std::int64_t announced = response_ ? response_->expectedContentLength() : -1;
        if (announced > 0 && static_cast<std::uint64_t>(announced) <= memoryBound())
            collectingData_->reserve(static_cast<std::size_t>(announced));
    }
    // Checked before the insert, so the buffer never exceeds the bound: with 16,777,000 bytes held
    // of 16,777,216 allowed, a 300-byte chunk is refused whole.
    if (collectingData_->size() + chunk.size() > memoryBound()) return tooLargeError();
    qx::reserveBodyWithinBound(*collectingData_, collectingData_->size() + chunk.size(),
                               static_cast<std::size_t>(memoryBound()));
    collectingData_->insert(collectingData_->end(), chunk.begin(), chunk.end());
    return std::nullopt;
}

std::shared_ptr<CSTask> CSHttpResponseParser::consumeHttpResponseBody(const qx::Data& chunk) {
    if (auto error = consumeBody(chunk)) return CSTask::taskWithError(*error);
    return CSTask::taskWithResult(qx::Value());
}

void CSHttpResponseParser::startWriteBack(std::size_t written) {
    // The download is synced before it takes the target's place; starting the disk writes as
    // the bytes come leaves that last sync little to wait for.
    unsyncedBytes_ += written;
    // sync_file_range sees only what stdio has handed to the kernel, hence the fflush first. With
    // 64 KiB chunks the 64th reaches 4 MiB and starts a write; if the flush fails the count stays,
    // and the next chunk tries again.
    if (unsyncedBytes_ < kWriteBackBytes || std::fflush(fileHandle_) != 0) return;
    ::sync_file_range(fileno(fileHandle_), static_cast<off64_t>(syncedUpTo_),
                      static_cast<off64_t>(unsyncedBytes_), SYNC_FILE_RANGE_WRITE);
    syncedUpTo_ += unsyncedBytes_;
    unsyncedBytes_ = 0;
}

void CSHttpResponseParser::closeFile() {
    if (fileHandle_) std::fclose(fileHandle_);
    fileHandle_ = nullptr;
    // The next file starts at offset 0, so the write-back window must as well.
    syncedUpTo_ = unsyncedBytes_ = 0;
}

std::optional<qx::Error> CSHttpResponseParser::commitDownloadedFile() {
    if (!downloadingFileURL || onRecieveBlock) return std::nullopt;
    if (auto error = finishDownloadFile()) return error;
    // Still false only when finishDownloadFile() found no open handle.
    if (!downloadFinished_) {
        // An empty object: no chunk came, so the file was never opened.
        if (auto error = openDownloadFile()) return error;
        closeFile();
    }
    std::error_code ec;
    // The partial file lies beside the target, so the rename replaces the old content in one step
    // without copying.
    fs::rename(temporaryDownloadPath(), downloadingFileURL->decodedPath(), ec);
    downloadFinished_ = false;
    if (ec) {
        discardDownloadedFile();
        return fileError("Can't create file at " + downloadingFileURL->decodedPath());
    }
    return std::nullopt;
}

std::optional<qx::Error> CSHttpResponseParser::finishDownloadFile() {
    if (!fileHandle_) return std::nullopt;
    // Order matters: fflush moves stdio's buffer to the kernel, and fsync then waits for the disk.
    // The rename must not happen before both succeed.
    const bool flushed = std::fflush(fileHandle_) == 0 && ::fsync(fileno(fileHandle_)) == 0;
    closeFile();
    if (!flushed) {
        discardDownloadedFile();
        return fileError("Can't write file at " + downloadingFileURL->decodedPath());
    }
    downloadFinished_ = true;
    return std::nullopt;
}

void CSHttpResponseParser::discardDownloadedFile() {
    closeFile();
    downloadFinished_ = false;
    if (!downloadingFileURL) return;
    std::error_code ec;
    fs::remove(temporaryDownloadPath(), ec);
}

// The sinks, crc64Verifiable and the memory bound keep their settings, so only the state of the
// last reply is dropped.
void CSHttpResponseParser::reset() {
    discardDownloadedFile();
    collectingData_.reset();
    response_.reset();
    crc64ecma_ = 0;
}
