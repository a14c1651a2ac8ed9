#include "objectstore/download/QXCloudDownloadService.h"

#include "objectstore/CSClientError.h"
#include "platform/dispatch/Group.h"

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

qx::URLSessionConfiguration serviceConfiguration() {
    auto configuration = qx::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForRequest = 15;
    return configuration;
}

bool appendToFile(const std::string& path, const qx::Data& data, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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

// Creates the target anew and empty (an existing one is replaced).
void emptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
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
    if (request.checkpoint) service->checkpoint_ = request.checkpoint->copy();
    service->queue_ = qx::dispatch::OperationQueue::create("qx.cloud.download");
    service->session_ = qx::URLSession::create(serviceConfiguration(), service, service->queue_);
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
    auto session = qx::URLSession::create(serviceConfiguration(), probe, nullptr);
    qx::URLRequest head(qx::URL::parse(headURLString_));
    head.httpMethod = "HEAD";
    auto task = session->dataTaskWithRequest(head);
    if (!task) return false;
    task->resume();
    probe->done.wait();
    session->finishTasksAndInvalidate();
    std::lock_guard lock(mutex_);
    return !probe->failed && probe->etag && checkpoint_->etag && *probe->etag == *checkpoint_->etag;
}

void QXCloudDownloadService::resume() {
    qx::URLRequest request(qx::URL::parse(requestURLString_));
    const bool same = getFileInfo();
    std::lock_guard lock(mutex_);
    if (same) {
        totalReceivedContentLength_ = fileSizeAtPath(targetPath_);
        request.setValue("bytes=" + std::to_string(totalReceivedContentLength_) + "-", "Range");
    } else {
        totalReceivedContentLength_ = 0;
        emptyFile(targetPath_);
    }
    ranged_ = same;
    taskError_.reset();
    dataTask_ = session_->dataTaskWithRequest(request);
    if (dataTask_) dataTask_->resume();
}

void QXCloudDownloadService::pause() {
    std::shared_ptr<qx::URLSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(dataTask_);
    }
    if (task) task->cancel();
}

void QXCloudDownloadService::cancel() {
    pause();
    ::unlink(targetPath_.c_str());
}

void QXCloudDownloadService::didReceiveResponse(
    const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>&,
    const std::shared_ptr<qx::HTTPURLResponse>& response,
    std::function<void(qx::ResponseDisposition)> completion) {
    std::lock_guard lock(mutex_);
    const auto expected =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, response->expectedContentLength()));
    if (response->statusCode() == 200) {
        // A whole body answered to a ranged request: the partial bytes are dropped, not
        // followed by the object from its start.
        if (ranged_ && totalReceivedContentLength_ > 0) {
            totalReceivedContentLength_ = 0;
            emptyFile(targetPath_);
        }
        checkpoint_->totalExpectedLength = expected;
    } else if (response->statusCode() == 206) {
        checkpoint_->totalExpectedLength = totalReceivedContentLength_ + expected;
    } else {
        // An error page is not the object: nothing of it is written.
        taskError_ = CSServerError(response->statusCode());
    }
    completion(qx::ResponseDisposition::Allow);
}

void QXCloudDownloadService::didReceiveData(const std::shared_ptr<qx::URLSession>&,
                                            const std::shared_ptr<qx::URLSessionTask>& task,
                                            const qx::Data& data) {
    std::int64_t total = 0, expected = 0;
    {
        std::lock_guard lock(mutex_);
        if (taskError_) return;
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
        auto response = task->response();
        // The lengths were settled when the response arrived (for a 206, the bytes on disk
        // before it plus its own); the entity tag is taken now.
        if (response && !taskError_ &&
            (response->statusCode() == 200 || response->statusCode() == 206))
            checkpoint_->etag = response->valueForHTTPHeaderField("Etag");
        failure = taskError_ ? taskError_ : error;
        if (dataTask_ == task) dataTask_.reset();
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
