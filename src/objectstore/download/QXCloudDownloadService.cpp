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
#include <cstring>
#include <fcntl.h>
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

// Appends to the target, creating it (owner-only) when it is missing.
bool appendToFile(const std::string& path, const qx::Data& data, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 || (*error = errno, false);
}

// Creates the target anew and empty (an existing one is replaced), readable by its owner only
// whatever the umask.
void emptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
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
// (didReceiveResponse empties it then), so a refused download creates no file.
bool QXCloudDownloadService::startTransfer(std::uint64_t offset, bool ranged) {
    qx::URLRequest request(qx::URL::parse(requestURLString_));
    if (ranged) request.setValue("bytes=" + std::to_string(offset) + "-", "Range");
    totalReceivedContentLength_ = ranged ? offset : 0;
    startOffset_ = totalReceivedContentLength_;
    ranged_ = ranged;
    madeFile_ = false;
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

bool QXCloudDownloadService::rangeStartsElsewhere(const qx::HTTPURLResponse& response) const {
    const auto header = response.valueForHTTPHeaderField("Content-Range");
    const auto range = header ? qx::parseContentRange(*header) : std::nullopt;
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
    const auto expected =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, response->expectedContentLength()));
    const int status = response->statusCode();
    if (status == 206 && rangeStartsElsewhere(*response)) {
        // Appending it would leave a file of wrong bytes: the file starts over instead.
        restartWhole_ = true;
        lock.unlock();
        completion(qx::ResponseDisposition::Cancel);
        return;
    }
    if (status == 200 || status == 206) {
        if (auto refused = boundsError(*response)) {
            // Refused before a byte is written: the target stays as it was.
            taskError_ = std::move(refused);
            lock.unlock();
            completion(qx::ResponseDisposition::Cancel);
            return;
        }
    }
    if (status == 200 || (status == 206 && !ranged_)) {
        // The object answers a whole transfer: the target is made anew now. A whole body
        // answered to a ranged request drops the partial bytes too, rather than following
        // them with the object from its start.
        totalReceivedContentLength_ = 0;
        emptyFile(targetPath_);
        madeFile_ = true;
    }
    if (status == 200) {
        checkpoint_->totalExpectedLength = expected;
    } else if (status == 206) {
        checkpoint_->totalExpectedLength = totalReceivedContentLength_ + expected;
    } else {
        // An error page is not the object: nothing of it is written.
        taskError_ = CSServerError(status);
    }
    // The tag is kept as soon as the object answers, so a pause or a cancel can resume.
    if (status == 200 || status == 206)
        checkpoint_->etag = response->valueForHTTPHeaderField("Etag");
    lock.unlock();
    completion(qx::ResponseDisposition::Allow);
}

std::optional<qx::Error>
QXCloudDownloadService::boundsError(const qx::HTTPURLResponse& response) const {
    // The object's whole length: a 206's Content-Range total, else what is on disk before
    // this answer plus its body.
    const std::int64_t length = response.expectedContentLength();
    const std::uint64_t before = response.statusCode() == 206 ? totalReceivedContentLength_ : 0;
    std::optional<std::uint64_t> total;
    if (length >= 0) total = before + static_cast<std::uint64_t>(length);
    if (response.statusCode() == 206)
        if (const auto header = response.valueForHTTPHeaderField("Content-Range"))
            if (const auto range = qx::parseContentRange(*header); range && range->total)
                total = range->total;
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

void QXCloudDownloadService::dropWrittenBytes() {
    if (madeFile_)
        ::unlink(targetPath_.c_str());
    else if (::truncate(targetPath_.c_str(), static_cast<off_t>(startOffset_)) != 0 &&
             errno != ENOENT)
        return; // the bytes stay; the error ends the download all the same
    totalReceivedContentLength_ = startOffset_;
}

void QXCloudDownloadService::didReceiveData(const std::shared_ptr<qx::URLSession>&,
                                            const std::shared_ptr<qx::URLSessionTask>& task,
                                            const qx::Data& data) {
    std::int64_t total = 0, expected = 0;
    {
        std::lock_guard lock(mutex_);
        if (task != dataTask_ || taskError_ || restartWhole_) return;
        if (totalReceivedContentLength_ + data.size() > bounds_.maxMemoryBodyBytes) {
            // More than any announced length let in: the transfer ends, and what it wrote goes.
            taskError_ = tooLargeError(bounds_.maxMemoryBodyBytes);
            dropWrittenBytes();
            task->cancel();
            return;
        }
        int number = 0;
        if (!appendToFile(targetPath_, data, &number)) {
            taskError_ = qx::Error(
                CSClientErrorDomain, CSClientErrorCodeFileCantWrite,
                qx::Dictionary{{CSErrorMessageKey, qx::Value("Can't write file at " + targetPath_)},
                               {"NSPOSIXErrorCode", qx::Value(number)}});
            task->cancel();
            return;
        }
        totalReceivedContentLength_ += data.size();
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
            auto response = task->response();
            // The lengths were settled when the response arrived (for a 206, the bytes on disk
            // before it plus its own); the entity tag is taken now.
            if (response && !taskError_ &&
                (response->statusCode() == 200 || response->statusCode() == 206))
                checkpoint_->etag = response->valueForHTTPHeaderField("Etag");
            failure = taskError_ ? taskError_ : error;
            // A file this transfer made and wrote nothing to is not left behind.
            if (failure && madeFile_ && totalReceivedContentLength_ == 0)
                ::unlink(targetPath_.c_str());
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
