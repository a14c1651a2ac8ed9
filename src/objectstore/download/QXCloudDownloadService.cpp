#include "objectstore/download/QXCloudDownloadService.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"
#include "platform/net/ContentRange.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers the HEAD of the entity-tag check and signals when it is over.
class HeadProbe : public qx::URLSessionDelegate {
public:
    qx::dispatch::Semaphore done{0};
    std::optional<std::string> etag;
    bool failed = false;
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const std::optional<qx::Error>& error) override {
        auto response = task->response();
        failed = error.has_value() || !response;
        if (!failed) etag = response->valueForHTTPHeaderField("Etag");
        done.signal();
    }
};

// The session under the object-store client's time bounds.
qx::URLSessionConfiguration serviceConfiguration(const CSClientConfiguration& bounds) {
    auto configuration = qx::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForRequest =
        bounds.timeoutIntervalForRequest > 0 ? bounds.timeoutIntervalForRequest : 15;
    if (bounds.timeoutIntervalForResource > 0)
        configuration.timeoutIntervalForResource = bounds.timeoutIntervalForResource;
    configuration.lowSpeedLimit = bounds.lowSpeedLimit;
    configuration.lowSpeedTime = bounds.lowSpeedTime;
    return configuration;
}

qx::Error tooLargeError(std::uint64_t bound) {
    return CSClientError(CSClientErrorCodeNetworkError, "the object is larger than the " +
                                                            std::to_string(bound) +
                                                            " bytes this download may write");
}

// The folder of a file path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// The answer's bytes do not make the object its Content-Range names.
qx::Error rangeMismatchError(const std::string& detail) {
    return CSClientError(CSClientErrorCodeNetworkError,
                         "The answer does not fill its Content-Range: " + detail);
}

qx::Error writeError(const std::string& path, int number) {
    return qx::Error(CSClientErrorDomain, CSClientErrorCodeFileCantWrite,
                     qx::Dictionary{{CSErrorMessageKey, qx::Value("Can't write file at " + path)},
                                    {"NSPOSIXErrorCode", qx::Value(number)}});
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::shared_ptr<QXCloudDownloadService>
QXCloudDownloadService::downloadServiceWithRequest(const QXDownloadRequest& request) {
    auto service = std::shared_ptr<QXCloudDownloadService>(new QXCloudDownloadService());
    service->failure_ = request.failure;
    service->success_ = request.success;
    service->requestURLString_ = request.sourceURLString;
    service->headURLString_ = request.headURLString;
    service->targetPath_ = request.downloadFilePath;
    service->file_ = std::make_unique<QXDownloadFile>(request.downloadFilePath);
    service->progress_ = request.downloadProgress;
    service->bounds_ = request.configuration;
    if (request.checkpoint) service->checkpoint_ = request.checkpoint->copy();
    service->queue_ = qx::dispatch::OperationQueue::create("qx.cloud.download");
    service->session_ =
        qx::URLSession::create(serviceConfiguration(service->bounds_), service, service->queue_);
    return service;
}

QXCloudDownloadService::~QXCloudDownloadService() {
    if (session_) session_->invalidateAndCancel();
}

std::uint64_t QXCloudDownloadService::fileSizeAtPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::shared_ptr<QXCheckpoint> QXCloudDownloadService::checkpoint() const {
    std::lock_guard lock(mutex_);
    return checkpoint_->copy();
}

std::uint64_t QXCloudDownloadService::totalReceivedContentLength() const {
    std::lock_guard lock(mutex_);
    return totalReceivedContentLength_;
}

bool QXCloudDownloadService::getFileInfo() {
    auto probe = std::make_shared<HeadProbe>();
    auto session = qx::URLSession::create(serviceConfiguration(bounds_), probe, nullptr);
    qx::URLRequest head(qx::URL::parse(headURLString_));
    head.httpMethod = "HEAD";
    auto task = session->dataTaskWithRequest(head);
    if (!task) return false;
    {
        // A pause or cancel asked before the HEAD went out: it is not sent at all.
        std::lock_guard lock(mutex_);
        if (resuming_ && stopAsked_) {
            session->invalidateAndCancel();
            return false;
        }
        headTask_ = task;
    }
    task->resume();
    probe->done.wait();
    session->finishTasksAndInvalidate();
    std::lock_guard lock(mutex_);
    headTask_.reset();
    return !probe->failed && probe->etag && checkpoint_->etag && *probe->etag == *checkpoint_->etag;
}

void QXCloudDownloadService::resume() {
    {
        std::lock_guard lock(mutex_);
        if (dataTask_ || resuming_) return; // one transfer per service
        resuming_ = true;
        stopAsked_ = false;
    }
    const bool same = getFileInfo();
    bool started = false, stopped = false;
    {
        std::lock_guard lock(mutex_);
        resuming_ = false;
        if (dataTask_) return;
        // A pause or cancel while deciding ends the resume as it ends a running GET.
        stopped = std::exchange(stopAsked_, false);
        if (!stopped) {
            // The partial file continues only when it is still there, not shorter than what
            // this service wrote before, and not already the whole object (a range from its
            // end would be refused).
            const std::uint64_t onDisk = fileSizeAtPath(targetPath_);
            const std::uint64_t expected = checkpoint_->totalExpectedLength;
            const bool usable = same && fileExists(targetPath_) &&
                                onDisk >= totalReceivedContentLength_ &&
                                (expected == 0 || onDisk < expected);
            restarted_ = false;
            started = startTransfer(usable ? onDisk : 0, usable);
        }
    }
    if (stopped)
        fail(qx::makeURLError(qx::URLErrorCancelled, std::nullopt, "cancelled"));
    else if (!started)
        fail(CSClientError(CSClientErrorCodeInvalidArgument, "the download URL is malformed"));
}

// Starts the GET. A whole transfer leaves the target as it is until the object answers
// (didReceiveResponse makes the file it writes then), so a refused download creates no file.
bool QXCloudDownloadService::startTransfer(std::uint64_t offset, bool ranged) {
    qx::URLRequest request(qx::URL::parse(requestURLString_));
    if (ranged) request.setValue("bytes=" + std::to_string(offset) + "-", "Range");
    totalReceivedContentLength_ = ranged ? offset : 0;
    startOffset_ = totalReceivedContentLength_;
    ranged_ = ranged;
    file_->continueAt(startOffset_);
    range_.reset();
    restartWhole_ = false;
    taskError_.reset();
    dataTask_ = session_->dataTaskWithRequest(request);
    if (!dataTask_) return false;
    dataTask_->resume();
    return true;
}

void QXCloudDownloadService::pause() {
    std::shared_ptr<qx::URLSessionTask> task, head;
    {
        std::lock_guard lock(mutex_);
        task = std::move(dataTask_);
        // No byte of the stopped GET is written after this; a temporary beside an earlier
        // file cannot be continued, so it goes now.
        if (task && file_->keepResumable()) totalReceivedContentLength_ = startOffset_;
        if (resuming_) {
            stopAsked_ = true;
            head = headTask_;
        }
    }
    if (task) task->cancel();
    if (head) head->cancel(); // the resume stops waiting for it
}

void QXCloudDownloadService::cancel() {
    pause();
    ::unlink(targetPath_.c_str());
}

bool QXCloudDownloadService::rangeStartsElsewhere(
    const std::optional<qx::ContentRange>& range) const {
    if (!range) return true;
    const std::uint64_t asked = ranged_ ? totalReceivedContentLength_ : 0;
    // The answer must continue the file exactly and run to the object's end.
    return range->first != asked || !range->runsToEnd();
}

void QXCloudDownloadService::didReceiveResponse(
    const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>& task,
    const std::shared_ptr<qx::HTTPURLResponse>& response,
    std::function<void(qx::ResponseDisposition)> completion) {
    std::unique_lock lock(mutex_);
    if (task != dataTask_) { // paused or replaced: nothing of it is written
        lock.unlock();
        completion(qx::ResponseDisposition::Allow);
        return;
    }
    const std::int64_t length = response->expectedContentLength();
    const int status = response->statusCode();
    std::optional<qx::ContentRange> range;
    if (status == 206) {
        const auto header = response->valueForHTTPHeaderField("Content-Range");
        range = header ? qx::parseContentRange(*header) : std::nullopt;
        if (rangeStartsElsewhere(range)) {
            // Appending it would leave a file of wrong bytes: the file starts over instead.
            restartWhole_ = true;
            lock.unlock();
            completion(qx::ResponseDisposition::Cancel);
            return;
        }
    }
    if (status == 200 || status == 206) {
        if (auto refused = boundsError(*response, range)) {
            // Refused before a byte is written: the target stays as it was.
            taskError_ = std::move(refused);
            lock.unlock();
            completion(qx::ResponseDisposition::Cancel);
            return;
        }
    }
    if (status == 200) {
        checkpoint_->totalExpectedLength =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, length));
    } else if (range) {
        // The object's length is the range's total (its end when the server does not know
        // it), whatever the body's own length says.
        checkpoint_->totalExpectedLength = range->total.value_or(range->end());
        const std::uint64_t rangeLength = range->length();
        if (length >= 0 && static_cast<std::uint64_t>(length) != rangeLength) {
            // Refused before a byte is written: the partial file stays as it was.
            taskError_ = rangeMismatchError("a body of " + std::to_string(length) +
                                            " bytes for a range of " + std::to_string(rangeLength));
            lock.unlock();
            completion(qx::ResponseDisposition::Cancel);
            return;
        }
    }
    range_ = range;
    if (status == 200 || (status == 206 && !ranged_)) {
        // The object answers a whole transfer: its file is made now, beside an earlier one
        // at the target. A whole body answered to a ranged request starts over too, rather
        // than following the partial bytes with the object from its start.
        totalReceivedContentLength_ = 0;
        if (const int number = file_->beginWhole()) {
            taskError_ = writeError(targetPath_, number);
            lock.unlock();
            completion(qx::ResponseDisposition::Cancel);
            return;
        }
    }
    if (status != 200 && status != 206) {
        // An error page is not the object: nothing of it is written.
        taskError_ = CSServerError(status);
    } else if (file_->path() == targetPath_) {
        // The tag is kept as soon as the object answers, so a pause or a cancel can resume
        // the bytes written at the target (a temporary is not continued: its tag waits for
        // the end).
        checkpoint_->etag = response->valueForHTTPHeaderField("Etag");
    }
    lock.unlock();
    completion(qx::ResponseDisposition::Allow);
}

std::optional<qx::Error>
QXCloudDownloadService::boundsError(const qx::HTTPURLResponse& response,
                                    const std::optional<qx::ContentRange>& range) const {
    // The object's whole length: a 206's Content-Range total (its end when the total is
    // unknown), else the length of the 200's body.
    const std::int64_t length = response.expectedContentLength();
    const std::uint64_t before = range ? range->first : 0;
    std::optional<std::uint64_t> total;
    if (range)
        total = range->total.value_or(range->end());
    else if (length >= 0)
        total = static_cast<std::uint64_t>(length);
    if (total && *total > bounds_.maxMemoryBodyBytes)
        return tooLargeError(bounds_.maxMemoryBodyBytes);
    // Room for what is still to come, and the disk's reserve beside it.
    const std::uint64_t coming = total && *total > before ? *total - before : 0;
    const std::string folder = folderOf(targetPath_);
    const auto available = CSUtil::freeSpaceAtPath(folder);
    if (available && (coming > *available || *available - coming < CSUtil::kMinimumFreeSpace))
        return qx::Error(CSClientErrorDomain, CSClientErrorCodeFileCantWrite,
                         qx::Dictionary{{CSErrorMessageKey,
                                         qx::Value("Not enough free space in " + folder + " for " +
                                                   std::to_string(coming) + " bytes")},
                                        {"NSPOSIXErrorCode", qx::Value(ENOSPC)}});
    return std::nullopt;
}

std::optional<qx::Error> QXCloudDownloadService::rangeNotFilledError() const {
    if (!range_) return std::nullopt;
    const std::uint64_t end = range_->end();
    if (totalReceivedContentLength_ != end)
        return rangeMismatchError(std::to_string(totalReceivedContentLength_ - startOffset_) +
                                  " bytes for a range of " +
                                  std::to_string(range_->length()));
    const std::uint64_t size = file_->size();
    if (size != end)
        return rangeMismatchError("the file holds " + std::to_string(size) +
                                  " bytes, not the range's " + std::to_string(end));
    return std::nullopt;
}

void QXCloudDownloadService::dropWrittenBytes() {
    file_->discard();
    totalReceivedContentLength_ = startOffset_;
}

void QXCloudDownloadService::didReceiveData(const std::shared_ptr<qx::URLSession>&,
                                            const std::shared_ptr<qx::URLSessionTask>& task,
                                            const qx::Data& data) {
    std::int64_t total = 0, expected = 0;
    {
        std::lock_guard lock(mutex_);
        if (task != dataTask_ || taskError_ || restartWhole_) return;
        const std::uint64_t after = totalReceivedContentLength_ + data.size();
        if (after > bounds_.maxMemoryBodyBytes || (range_ && after > range_->end())) {
            // More than any announced length (or than the range holds) let in: the transfer
            // ends, and what it wrote goes.
            taskError_ = after > bounds_.maxMemoryBodyBytes
                             ? tooLargeError(bounds_.maxMemoryBodyBytes)
                             : rangeMismatchError("more bytes than the range " +
                                                  std::to_string(range_->first) + "-" +
                                                  std::to_string(range_->last));
            dropWrittenBytes();
            task->cancel();
            return;
        }
        if (const int number = file_->append(data)) {
            taskError_ = writeError(targetPath_, number);
            task->cancel();
            return;
        }
        totalReceivedContentLength_ = after;
        total = static_cast<std::int64_t>(totalReceivedContentLength_);
        expected = static_cast<std::int64_t>(checkpoint_->totalExpectedLength);
    }
    if (progress_) progress_(static_cast<std::int64_t>(data.size()), total, expected);
}

void QXCloudDownloadService::didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                                                  const std::shared_ptr<qx::URLSessionTask>& task,
                                                  const std::optional<qx::Error>& error) {
    std::optional<qx::Error> failure;
    {
        std::lock_guard lock(mutex_);
        if (task != dataTask_) {
            // A paused transfer: whatever it did last, it did not finish the file.
            failure =
                error ? *error : qx::makeURLError(qx::URLErrorCancelled, std::nullopt, "cancelled");
        } else if (restartWhole_ && !restarted_) {
            restarted_ = true;
            if (startTransfer(0, false)) return;
            failure =
                CSClientError(CSClientErrorCodeInvalidArgument, "the download URL is malformed");
            dataTask_.reset();
        } else {
            if (restartWhole_)
                taskError_ = CSClientError(CSClientErrorCodeNetworkError,
                                           "The server answered a range that was not asked for");
            if (!taskError_ && !error) {
                // A transfer that ended as the server meant it must have made the object: a
                // 206 that did not fill its range takes its bytes back.
                taskError_ = rangeNotFilledError();
                if (taskError_)
                    dropWrittenBytes();
                else if (const int number = file_->commit())
                    taskError_ = writeError(targetPath_, number);
            }
            auto response = task->response();
            // The lengths were settled when the response arrived (for a 206, from its
            // range); the entity tag is taken now.
            if (response && !taskError_ && !error &&
                (response->statusCode() == 200 || response->statusCode() == 206))
                checkpoint_->etag = response->valueForHTTPHeaderField("Etag");
            failure = taskError_ ? taskError_ : error;
            // A cut transfer keeps the bytes a later Range can continue; a temporary, or a
            // file it made and wrote nothing to, is not left behind.
            if (failure && file_->keepResumable()) totalReceivedContentLength_ = startOffset_;
            dataTask_.reset();
        }
    }
    if (failure)
        fail(*failure);
    else if (success_)
        success_(qx::Dictionary{{"status", qx::Value("success")}});
}

void QXCloudDownloadService::fail(const qx::Error& error) {
    if (!failure_) return;
    qx::Error out(error.domain, error.code, error.userInfo);
    out.userInfo.set("checkpoint", qx::Value(checkpoint()));
    failure_(out);
}
