// The two part loops of a multipart upload: up to five parts in flight at once, or one after
// another. Each reads its part from the file, sends it, enters it in the part list, keeps the
// part-infos file current while CRC-64 checking is on, and reports progress.
#include "objectstore/CSCRC64.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSMultipartSupport.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/NumberText.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace csmultipart;

namespace csmultipart {

PartReader::PartReader(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) openErrno_ = errno;
}

PartReader::~PartReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<qx::Error> PartReader::openError() const {
    if (fd_ >= 0) return std::nullopt;
    return posixFileError(openErrno_, path_);
}

std::optional<qx::Data> PartReader::read(std::uint64_t offset, std::uint64_t length,
                                         qx::Error* error) {
    qx::Data bytes(length);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int number = n < 0 ? errno : EIO;
            qx::setError(error, qx::Error(CSClientErrorDomain, CSClientErrorCodeFileCantRead,
                                          posixFileError(number, path_).userInfo));
            return std::nullopt;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return bytes;
}

} // namespace csmultipart

namespace {

std::shared_ptr<CSUploadPartRequest> partRequest(const CSMultipartUploadRequest& r,
                                                 const CSClient::PartLoopState& state,
                                                 std::int32_t number, qx::Data bytes) {
    auto part = std::make_shared<CSUploadPartRequest>();
    part->bucketName = r.bucketName;
    part->objectkey = r.objectKey;
    part->uploadId = r.uploadId;
    part->partNumber = number;
    const auto index = static_cast<std::size_t>(number - 1);
    part->contentMd5 =
        index < state.partMd5s.size() ? state.partMd5s[index] : CSUtil::base64Md5ForData(bytes);
    part->uploadPartData = std::move(bytes);
    part->crcFlag = r.crcFlag;
    return part;
}

// A part the store says it already holds, from the error's "PartEtag" and "PartNumber"; none
// when either is missing.
std::shared_ptr<CSPartInfo> partFromConflict(const qx::Error& error, const qx::Data& bytes) {
    const std::string eTag = error.userInfo.get("PartEtag").stringOr();
    const auto number = qx::numtext::parseInt64(error.userInfo.get("PartNumber").stringOr());
    if (eTag.empty() || !number || *number < 1 || *number > INT32_MAX) return nullptr;
    return CSPartInfo::partInfoWithPartNum(static_cast<std::int32_t>(*number), eTag,
                                           static_cast<std::int64_t>(bytes.size()),
                                           cs_crc64(bytes));
}

// Enters a stored part: list, part-infos file (CRC-64 on), uploaded length, and queues its
// progress report.
void recordStoredPart(const CSMultipartUploadRequest& r, CSClient::PartLoopState& state,
                      const std::shared_ptr<CSPartInfo>& info) {
    const bool keepsPartInfos = r.crcFlag == CSRequestCRCOpen && r.uploadId;
    {
        std::lock_guard lock(state.lock);
        state.parts.push_back(info);
        if (keepsPartInfos)
            CSClient::processForLocalPartInfos(state.localParts, *info, *r.uploadId);
        state.uploadedLength += static_cast<std::uint64_t>(info->size);
        // Queued under the lock so that reports keep the order of the lengths; called outside.
        if (r.uploadProgress && state.progressQueue)
            state.progressQueue->addOperation(
                [progress = r.uploadProgress, size = info->size,
                 total = static_cast<std::int64_t>(state.uploadedLength),
                 expected = static_cast<std::int64_t>(state.fileSize)] {
                    progress(size, total, expected);
                });
    }
    // Handed over outside the lock: the other parts' completions do not wait for the file.
    if (keepsPartInfos && state.partInfosWriter)
        state.partInfosWriter->submit(std::to_string(info->partNum),
                                      qx::Value(info->entityToDictionary()));
}

// A store that stored a part names it by its ETag, and with checking on by its CRC-64: an
// answer without them cannot be completed or checked, so it is a failure, not a stored part.
std::optional<qx::Error> unusablePartAnswer(const CSMultipartUploadRequest& r, std::int32_t number,
                                            const std::shared_ptr<CSUploadPartResult>& result) {
    if (!result || !cs_isNotEmpty(result->eTag))
        return CSClientError(CSClientErrorCodeNetworkError,
                             "The answer to part " + std::to_string(number) + " has no ETag");
    if (r.crcFlag == CSRequestCRCOpen &&
        !(result->remoteCRC64ecma && qx::numtext::parseUInt64(*result->remoteCRC64ecma)))
        return CSClientError(CSClientErrorCodeInvalidCRC, "The answer to part " +
                                                              std::to_string(number) +
                                                              " has no x-cs-hash-crc64ecma");
    return std::nullopt;
}

// The outcome of one part send: entered in the list, or the error to end the loop with.
std::optional<qx::Error> settlePart(const CSMultipartUploadRequest& r,
                                    CSClient::PartLoopState& state, std::int32_t number,
                                    const qx::Data& bytes, const CSTaskPtr& task) {
    if (auto error = task->toError()) {
        if (!isPartAlreadyExist(*error)) return error;
        auto info = partFromConflict(*error, bytes);
        if (!info) return error;
        std::lock_guard lock(state.lock);
        state.parts.push_back(info);
        return std::nullopt;
    }
    const auto result = task->result().objectAs<CSUploadPartResult>();
    if (auto unusable = unusablePartAnswer(r, number, result)) return unusable;
    const std::uint64_t crc =
        qx::numtext::parseUInt64(result->remoteCRC64ecma.value_or("")).value_or(0);
    recordStoredPart(r, state,
                     CSPartInfo::partInfoWithPartNum(number, result->eTag,
                                                     static_cast<std::int64_t>(bytes.size()), crc));
    return std::nullopt;
}

// Lets the queued progress reports run before the loop answers.
void waitForProgress(CSClient::PartLoopState& state) {
    if (state.progressQueue) state.progressQueue->waitUntilAllOperationsAreFinished();
}

} // namespace

void CSClient::processForLocalPartInfos(qx::Dictionary& localParts, const CSPartInfo& partInfo,
                                        const std::string&) {
    localParts.set(std::to_string(partInfo.partNum), qx::Value(partInfo.entityToDictionary()));
}

std::shared_ptr<CSTask> CSClient::upload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                                         PartLoopState& state) {
    PartReader reader(r->uploadingFileURL ? r->uploadingFileURL->decodedPath() : std::string());
    if (auto error = reader.openError()) return CSTask::taskWithError(*error);

    // Parts in flight and the first error; the loop waits on the condition for a free slot.
    struct Slots {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t inFlight = 0;
        std::optional<qx::Error> error;
    };
    auto slots = std::make_shared<Slots>();
    for (std::uint64_t n = 1; n <= state.count; ++n) {
        if (r->isCancelled()) break;
        const auto number = static_cast<std::int32_t>(n);
        if (state.skip.count(number)) continue;
        {
            std::unique_lock lock(slots->mutex);
            slots->changed.wait(lock, [&] { return slots->inFlight < kPartsInFlight; });
            if (slots->error) break; // a failed part ends the upload: no more parts are sent
        }
        qx::Error readError;
        auto bytes =
            reader.read(partOffset(r->partSize, n),
                        partLength(r->partSize, n, state.count, state.fileSize), &readError);
        if (!bytes) {
            std::lock_guard lock(slots->mutex);
            slots->error = readError; // replaces a part error recorded before
            break;
        }
        auto part = partRequest(*r, state, number, std::move(*bytes));
        {
            std::lock_guard lock(slots->mutex);
            ++slots->inFlight;
        }
        uploadPart(part)->continueWithBlock([r, part, slots, &state, number](const CSTaskPtr& t) {
            auto error = settlePart(*r, state, number, *part->uploadPartData, t);
            std::lock_guard lock(slots->mutex);
            if (error && !slots->error) slots->error = error;
            --slots->inFlight;
            slots->changed.notify_all();
            return qx::Value();
        });
    }
    std::unique_lock lock(slots->mutex);
    slots->changed.wait(lock, [&] { return slots->inFlight == 0; });
    if (state.partInfosWriter) state.partInfosWriter->waitUntilWritten();
    waitForProgress(state);
    if (slots->error) return CSTask::taskWithError(*slots->error);
    if (r->isCancelled()) return CSTask::taskWithError(cancelError());
    return CSTask::taskWithResult();
}

std::shared_ptr<CSTask>
CSClient::sequentialUpload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                           PartLoopState& state) {
    PartReader reader(r->uploadingFileURL ? r->uploadingFileURL->decodedPath() : std::string());
    if (auto error = reader.openError()) return CSTask::taskWithError(*error);
    // However the loop ends, the part-infos file holds the last part and every progress report
    // has been made before it returns.
    struct WaitForPartInfos {
        PartLoopState& state;
        ~WaitForPartInfos() {
            if (state.partInfosWriter) state.partInfosWriter->waitUntilWritten();
            waitForProgress(state);
        }
    } waitForPartInfos{state};
    for (std::uint64_t n = 1; n <= state.count; ++n) {
        if (r->isCancelled()) return CSTask::taskWithError(cancelError());
        const auto number = static_cast<std::int32_t>(n);
        if (state.skip.count(number)) continue;
        qx::Error readError;
        auto bytes =
            reader.read(partOffset(r->partSize, n),
                        partLength(r->partSize, n, state.count, state.fileSize), &readError);
        if (!bytes) return CSTask::taskWithError(readError);
        auto part = partRequest(*r, state, number, std::move(*bytes));
        auto task = uploadPart(part);
        task->waitUntilFinished();
        if (auto error = settlePart(*r, state, number, *part->uploadPartData, task))
            return CSTask::taskWithError(*error);
    }
    return CSTask::taskWithResult();
}
