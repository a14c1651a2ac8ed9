// The local records of a resumable upload: the upload-id record's name and the part-infos file
// (a property list keyed by part number), both replaced whole by atomic renames so a killed
// process never leaves half a record.
#include "objectstore/CSClientError.h"
#include "objectstore/CSMultipartSupport.h"
#include "objectstore/CSUtil.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace csmultipart {

// Numbers start at 1: with parts of 262144 bytes, part 3 starts at 524288. The arithmetic is
// unsigned, so 0 would wrap round to a huge offset.
std::uint64_t partOffset(std::uint64_t partSize, std::uint64_t number) {
    return partSize * (number - 1);
}

// A file of 600000 bytes in parts of 262144 has 3 parts, the last of 600000 - 524288 = 75712
// bytes. The count must match the file size, since the unsigned subtraction wraps when the earlier
// parts already exceed the file.
std::uint64_t partLength(std::uint64_t partSize, std::uint64_t number, std::uint64_t count,
                         std::uint64_t fileSize) {
    return number < count ? partSize : fileSize - partSize * (count - 1);
}

bool isStorableUploadId(const std::string& uploadId) {
    // 255 bytes is the usual limit for one file name. Bytes above 127 fail every range below, so
    // non-ASCII text is refused too.
    if (uploadId.empty() || uploadId.size() > 255) return false;
    for (const unsigned char c : uploadId) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    }
    return true;
}

qx::Error unstorableUploadIdError() {
    return CSClientError(CSClientErrorCodeFileCantWrite,
                         "uploadId for this task can't be stored persistentially!");
}

std::string recordFileName(const CSMultipartUploadRequest& request, bool sequential) {
    // Absent fields count as empty text. The part size is part of the digest because an upload
    // begun with one size cannot be continued with parts cut at other offsets. With both modes on,
    // the name ends in "-sequential-crc64".
    const std::string source = request.md5String.value_or("") + request.bucketName.value_or("") +
                               request.objectKey.value_or("") + std::to_string(request.partSize);
    std::string name = CSUtil::dataMD5String(qx::dataFromString(source));
    if (sequential) name += "-sequential";
    if (request.crcFlag == CSRequestCRCOpen) name += "-crc64";
    return name;
}

namespace {
std::string partInfosDirectory() {
    return cs_documentDirectory() + "/cs_partInfos_storage_name";
}
} // namespace

std::string partInfosPath(const std::string& uploadId) {
    return partInfosDirectory() + "/" + uploadId;
}

std::optional<qx::Dictionary> localPartInfosDictoryWithUploadId(const std::string& uploadId) {
    if (!isStorableUploadId(uploadId)) return std::nullopt;
    const std::string folder = partInfosDirectory();
    struct stat st {};
    // Owner-only whatever the umask: the records name the user's uploads.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ::mkdir(folder.c_str(), 0700);
    const std::string path = partInfosPath(uploadId);
    // One entry of a few dozen bytes per part, at most 5000 parts.
    constexpr std::size_t kMaxPartInfosBytes = std::size_t(8) << 20;
    bool exists = false;
    const auto bytes =
        readRecordOrSetAside(path, "the part-infos record", kMaxPartInfosBytes, exists);
    // The flag is false for a missing file and also for one that could not be read and was set
    // aside; both cases put an empty file at the path.
    if (!exists) qx::Paths::createFileAtomically(path, "");
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto value =
        qx::PropertyList::valueWithData(qx::dataFromString(*bytes), nullptr, nullptr);
    if (!value || !value->dictionary()) {
        // Kept for a person to look at; the parts it would vouch for are sent again.
        qx::Paths::setAside(path, "the part-infos record", "is no property list of parts");
        return std::nullopt;
    }
    return *value->dictionary();
}

std::optional<qx::Error> persistencePartInfos(const qx::Dictionary& parts,
                                              const std::string& uploadId) {
    if (!isStorableUploadId(uploadId)) return unstorableUploadIdError();
    const auto bytes =
        qx::PropertyList::dataWithValue(qx::Value(parts), qx::PropertyList::Binary, nullptr);
    if (!bytes ||
        !qx::Paths::writeFileAtomically(partInfosPath(uploadId), qx::stringFromData(*bytes)))
        return unstorableUploadIdError();
    return std::nullopt;
}

// With a write begun at 0 ms and already finished, parts at 100 and 200 ms are only counted; one
// at 260 ms starts a write that carries all three.
void PartInfosWriter::submit(const std::string& key, qx::Value entry) {
    std::lock_guard lock(mutex_);
    parts_.set(key, std::move(entry));
    ++unwritten_;
    const auto now = qx::dispatch::Clock::current()->now();
    if (writing_ || (lastWrite_ && now - *lastWrite_ < kWriteInterval)) return;
    // Set under the lock before the block is queued, so at most one write is pending or running.
    // Two at once could finish out of order and leave the older snapshot in the file.
    writing_ = true;
    lastWrite_ = now;
    // The block shares ownership, so the writer outlives its last outside owner until the write is
    // done. This requires the object to be held by a shared_ptr.
    qx::dispatch::Queue::global(qx::dispatch::Priority::Low)->async([self = shared_from_this()] {
        self->writeWaiting();
    });
}

void PartInfosWriter::writeWaiting() {
    std::unique_lock lock(mutex_);
    if (unwritten_ > 0) {
        // The copy is made under the lock and written without it, so submit never waits for the
        // disk. The counter is cleared before unlocking, so parts that arrive during the write
        // count towards the next one. The dictionary keeps every entry, so a later write also
        // carries the parts of a failed one.
        qx::Dictionary snapshot = parts_;
        unwritten_ = 0;
        lock.unlock();
        persistencePartInfos(snapshot, uploadId_); // a failed write is not fatal
        lock.lock();
    }
    writing_ = false;
    idle_.notify_all();
}

void PartInfosWriter::waitUntilWritten() {
    {
        std::unique_lock lock(mutex_);
        // Waits out a background write, then claims the writing role before releasing the lock;
        // otherwise a submit in the gap before writeWaiting could queue a second write. Parts
        // submitted while this final write runs are not covered by it.
        idle_.wait(lock, [this] { return !writing_; });
        if (unwritten_ == 0) return;
        writing_ = true;
    }
    writeWaiting();
}

void removeFileIfPresent(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

std::optional<std::string> readRecordOrSetAside(const std::string& path, const std::string& what,
                                                std::size_t limit, bool& exists) {
    std::error_code error;
    auto bytes = qx::Paths::readFile(path, limit, error);
    exists = bytes.has_value();
    // A missing file is the ordinary first-run case and is not treated as damage; every other read
    // failure moves the record away.
    if (!bytes && error != std::errc::no_such_file_or_directory)
        qx::Paths::setAside(path, what, qx::Paths::readProblem(error, limit));
    return bytes;
}

UploadIdRecord readUploadIdRecord(const std::string& path) {
    // A record holds one upload id; anything longer is no record of ours.
    constexpr std::size_t kMaxRecordBytes = 4096;
    UploadIdRecord record;
    if (path.empty()) return record;
    auto text = readRecordOrSetAside(path, "the upload record", kMaxRecordBytes, record.exists);
    if (text && !text->empty()) record.uploadId = std::move(*text);
    return record;
}

// The number is an errno value the caller has kept, because later system calls may overwrite errno
// itself.
qx::Error posixFileError(int number, const std::string& path) {
    return qx::Error("NSPOSIXErrorDomain", number,
                     qx::Dictionary{{"NSFilePath", qx::Value(path)},
                                    {qx::kLocalizedDescriptionKey,
                                     qx::Value(std::string(std::strerror(number)))}});
}

bool isPartAlreadyExist(const qx::Error& error) {
    return error.code == 409 || error.code == -409;
}

} // namespace csmultipart
