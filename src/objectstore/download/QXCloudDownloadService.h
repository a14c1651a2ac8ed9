#pragma once
// Downloads one URL into a local file and resumes it later: a checkpoint keeps the remote
// entity tag and the full length; on resumption a HEAD tells whether the object is still the
// same, and if so a Range request continues from the size of the partial file. A 206 counts
// only when its body fills its Content-Range exactly and ends the file at the range's total; a
// whole download over an existing file replaces it only once complete (QXDownloadFile).
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/download/QXDownloadFile.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/net/ContentRange.h"
#include "platform/net/URLSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QXCheckpoint : public qx::Object {
public:
    std::optional<std::string> etag;
    std::uint64_t totalExpectedLength = 0;
    std::shared_ptr<QXCheckpoint> copy() const { return std::make_shared<QXCheckpoint>(*this); }
    std::string className() const override { return "QXCheckpoint"; }
};

struct QXDownloadRequest {
    std::string sourceURLString;
    std::string headURLString;
    std::string downloadFilePath;
    // Bytes of this chunk, total written, total expected.
    std::function<void(std::int64_t, std::int64_t, std::int64_t)> downloadProgress;
    // The error carries the checkpoint under "checkpoint", to resume with later.
    std::function<void(const qx::Error&)> failure;
    std::function<void(const qx::Dictionary&)> success; // {"status": "success"}
    std::shared_ptr<QXCheckpoint> checkpoint;           // none for a new download
    // The bounds, those of the object-store client: maxMemoryBodyBytes is the largest file
    // the download may make; lowSpeedLimit/lowSpeedTime end a transfer that trickles,
    // timeoutIntervalForRequest one that stops, timeoutIntervalForResource one that drips on.
    CSClientConfiguration configuration;
};

class QXCloudDownloadService : public qx::URLSessionDelegate,
                               public std::enable_shared_from_this<QXCloudDownloadService> {
public:
    static std::shared_ptr<QXCloudDownloadService>
    downloadServiceWithRequest(const QXDownloadRequest& request);
    ~QXCloudDownloadService() override;

    // Starts or resumes; blocks while the HEAD request runs. While a transfer runs (or another
    // resume is deciding), a further call is refused: one data task per service. A pause or
    // cancel while the HEAD runs ends the resume with the cancellation error; no GET is sent.
    void resume();
    // Cancels the running GET (or the HEAD of a resume); the file and the checkpoint stay (a
    // whole GET's temporary beside an earlier file goes: the earlier file is what stays).
    void pause();
    // As pause, then removes the target file.
    void cancel();
    // The remote entity tag equals the checkpoint's (false after any failure).
    bool getFileInfo();
    static std::uint64_t fileSizeAtPath(const std::string& path);

    std::shared_ptr<QXCheckpoint> checkpoint() const;
    std::uint64_t totalReceivedContentLength() const;

    // Session events (on the service's own queue).
    bool respondsToResponse() const override { return true; }
    void didReceiveResponse(const std::shared_ptr<qx::URLSession>& session,
                            const std::shared_ptr<qx::URLSessionTask>& task,
                            const std::shared_ptr<qx::HTTPURLResponse>& response,
                            std::function<void(qx::ResponseDisposition)> completion) override;
    void didReceiveData(const std::shared_ptr<qx::URLSession>& session,
                        const std::shared_ptr<qx::URLSessionTask>& task,
                        const qx::Data& data) override;
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>& session,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const std::optional<qx::Error>& error) override;

private:
    QXCloudDownloadService() = default;
    void fail(const qx::Error& error);
    // Starts the GET (ranged from `offset`, or whole); under mutex_. False when no task could
    // be made of the URL.
    bool startTransfer(std::uint64_t offset, bool ranged);
    // A 206 whose range does not begin at the requested offset or does not run to the end.
    bool rangeStartsElsewhere(const std::optional<qx::ContentRange>& range) const;
    // Why an answer's announced object (a 206's by its range) cannot be written: past the
    // largest file, or more than the disk holds; under mutex_.
    std::optional<qx::Error> boundsError(const qx::HTTPURLResponse& response,
                                         const std::optional<qx::ContentRange>& range) const;
    // Why a finished 206 is not the object: its body did not fill its range, or the file does
    // not end at the range's total; under mutex_.
    std::optional<qx::Error> rangeNotFilledError() const;
    // Takes the target back to what it was before the running GET; under mutex_.
    void dropWrittenBytes();

    std::shared_ptr<qx::dispatch::OperationQueue> queue_;
    std::shared_ptr<qx::URLSession> session_;
    mutable std::mutex mutex_;
    std::shared_ptr<qx::URLSessionTask> dataTask_;
    std::function<void(const qx::Error&)> failure_;
    std::function<void(const qx::Dictionary&)> success_;
    std::function<void(std::int64_t, std::int64_t, std::int64_t)> progress_;
    std::shared_ptr<QXCheckpoint> checkpoint_ = std::make_shared<QXCheckpoint>();
    std::string requestURLString_, headURLString_, targetPath_;
    std::unique_ptr<QXDownloadFile> file_; // where the running GET writes
    std::uint64_t totalReceivedContentLength_ = 0;
    std::uint64_t startOffset_ = 0; // bytes on disk before the running GET
    CSClientConfiguration bounds_;
    bool ranged_ = false;    // the running GET asked for a range
    bool resuming_ = false;  // a resume is deciding (HEAD running)
    bool stopAsked_ = false; // pause or cancel came while the resume was deciding
    std::shared_ptr<qx::URLSessionTask> headTask_; // the deciding resume's HEAD
    std::optional<qx::ContentRange> range_;        // the running GET's 206 range
    bool restarted_ = false;             // the running GET starts over after a wrong range
    bool restartWhole_ = false;          // the answered range was wrong: start over when done
    std::optional<qx::Error> taskError_; // a status or write failure found on the way
};
