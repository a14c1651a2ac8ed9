#pragma once
// What the multipart procedure and its part loops share (not part of the public interface):
// the loop state, the local records of a resumable upload and the errors of the procedure.
#include "objectstore/CSClient.h"
#include "objectstore/CSPartInfo.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace csmultipart {
class PartInfosWriter;
}
namespace qx::dispatch {
class OperationQueue;
}

// The loops' inputs and effects, owned by the calling procedure.
struct CSClient::PartLoopState {
    std::set<std::int32_t> skip;                    // part numbers already on the server
    std::vector<std::shared_ptr<CSPartInfo>> parts; // the part list the loops extend
    std::uint64_t count = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t uploadedLength = 0;
    // With CRC-64 checking on: the local part-infos dictionary, written after every part.
    qx::Dictionary localParts;
    std::shared_ptr<csmultipart::PartInfosWriter> partInfosWriter;
    // Guards the part list, the part-infos dictionary and the uploaded length of this upload
    // (its parts complete on several threads). No caller code runs under it.
    std::mutex lock;
    // Delivers the progress calls one at a time, in the order the uploaded length grew, on an
    // operation-queue thread of this upload: a callback that blocks holds up only its own
    // upload's reports. None without a progress callback.
    std::shared_ptr<qx::dispatch::OperationQueue> progressQueue;
    // The Base64 Content-MD5 of every part when it was worked out beside the file's MD5
    // (resumable modes); empty: each part is digested when it is read. A part whose bytes
    // changed since is refused by the store (BadDigest), as a changed file should be.
    std::vector<std::string> partMd5s;
};

namespace csmultipart {

inline constexpr std::uint64_t kMinPartSize = 102400;
inline constexpr std::uint64_t kMaxPartCount = 5000;
inline constexpr std::size_t kPartsInFlight = 5;

// Part i (from 1) starts at partSize * (i - 1); the last one ends at the file's end.
std::uint64_t partOffset(std::uint64_t partSize, std::uint64_t number);
std::uint64_t partLength(std::uint64_t partSize, std::uint64_t number, std::uint64_t count,
                         std::uint64_t fileSize);

// Only letters, digits, "-" and "_": an upload id becomes a file name, so nothing that could
// climb out of its folder or name a hidden file is accepted.
bool isStorableUploadId(const std::string& uploadId);
qx::Error unstorableUploadIdError();

// The upload-id record's name for the request's fields and mode.
std::string recordFileName(const CSMultipartUploadRequest& request, bool sequential);
// The Documents "cs_partInfos_storage_name" file of an upload id.
std::string partInfosPath(const std::string& uploadId);
// Makes the folder (not its parents) and an empty file when missing; the file's dictionary, or
// none when it is empty or cannot be used. One that cannot be read or holds no dictionary is
// set aside (renamed beside itself and kept), so the writer never writes over it.
std::optional<qx::Dictionary> localPartInfosDictoryWithUploadId(const std::string& uploadId);
// Rewrites the whole file atomically; the code 2 error on failure.
std::optional<qx::Error> persistencePartInfos(const qx::Dictionary& parts,
                                              const std::string& uploadId);
// Removes the file when present; a failure changes nothing else.
void removeFileIfPresent(const std::string& path);
// The bytes of the record at `path`, read within `limit`; `exists` tells whether it was read.
// One that exists but cannot be read (a read error, past the bound) is set aside as `what`:
// renamed beside itself and kept, so no later step removes or writes over it.
std::optional<std::string> readRecordOrSetAside(const std::string& path, const std::string& what,
                                                std::size_t limit, bool& exists);
// The upload-id record at `path`: whether a readable one is there, and the id it holds (none
// when it is empty). One that exists but cannot be read (a read error, past the bound) is set
// aside, renamed beside itself and kept, and reads as absent: no later step removes or writes
// over the only note of the upload it names.
struct UploadIdRecord {
    bool exists = false;
    std::optional<std::string> uploadId;
};
UploadIdRecord readUploadIdRecord(const std::string& path);

// Keeps the part-infos file of one upload current without making the parts wait for it: the
// writer holds the dictionary, takes one entry per stored part, and rewrites the whole file on
// a background queue (part completions arrive on the networking layer's one delegate queue,
// which must not wait for the disk). A part stored a quarter of a second (by the replaceable
// clock) or more after the last write began starts the next write of everything waiting;
// parts stored sooner wait for it. The file thus always holds a whole snapshot, at most the
// parts of about a quarter second behind while the loop runs (those are sent again after a
// kill); waitUntilWritten writes the rest. Rewriting the growing file (synced, by rename) after
// every part cost more than sending the part on a two-core machine.
class PartInfosWriter : public std::enable_shared_from_this<PartInfosWriter> {
public:
    static constexpr auto kWriteInterval = std::chrono::milliseconds(250);
    PartInfosWriter(std::string uploadId, qx::Dictionary parts)
        : parts_(std::move(parts)), uploadId_(std::move(uploadId)) {}
    void submit(const std::string& key, qx::Value entry);
    void waitUntilWritten();

private:
    void writeWaiting();
    std::mutex mutex_;
    std::condition_variable idle_;
    bool writing_ = false;
    std::size_t unwritten_ = 0;
    std::optional<qx::dispatch::TimePoint> lastWrite_;
    qx::Dictionary parts_;
    std::string uploadId_;
};

// The file of an upload, open for reading for the life of a loop or a check.
class PartReader {
public:
    explicit PartReader(std::string path);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    std::optional<qx::Error> openError() const;
    // The part's bytes; a positioning or read failure (a file that shrank included) gives the
    // code 11 error carrying the file error's user information.
    std::optional<qx::Data> read(std::uint64_t offset, std::uint64_t length, qx::Error* error);

private:
    std::string path_;
    int fd_ = -1;
    int openErrno_ = 0;
};

// The Base64 MD5 of each of the file's `count` parts, read in blocks of 1 MiB; none when the
// file cannot be read whole.
std::optional<std::vector<std::string>> partContentMd5s(const std::string& path,
                                                        std::uint64_t partSize, std::uint64_t count,
                                                        std::uint64_t fileSize);

// The error of a file that cannot be opened or read, with the system's error number.
qx::Error posixFileError(int number, const std::string& path);
// Whether an error is the store's "this part is already there" (409 in either sign).
bool isPartAlreadyExist(const qx::Error& error);

} // namespace csmultipart
