// Downloads that continue from resume data, and resume data for cancelled downloads.
#include "platform/net/ContentRange.h"
#include "platform/net/DownloadFiles.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

#include <fcntl.h>
#include <unistd.h>

namespace qx {

void URLSessionEngine::openResumedFile(Transfer& t, std::int64_t contentLength) {
    const URLSessionResumeData& resume = *t.resume;
    if (t.status != 206) {
        // The server sent the whole resource (no ranges, or it changed): start over.
        if (t.status == 200) t.stalePartial = resume.localPath;
        t.resume.reset();
        return;
    }
    // Only a range that starts where the partial file ends, runs to the resource's end and is
    // as long as the body announced continues it; anything else appended would make a file
    // of wrong bytes. Its body must then fill the range exactly (deliverData, finishTransfer).
    auto header = t.responseHeaders.value("Content-Range");
    auto range = header ? parseContentRange(*header) : std::nullopt;
    const auto offset = static_cast<std::uint64_t>(resume.bytesReceived);
    if (!range || !range->continues(offset, contentLength)) {
        if (range && range->coversWhole() && range->continues(0, contentLength)) {
            // The whole resource after all: start over, as for a 200.
            t.stalePartial = resume.localPath;
            t.rangeEnd = static_cast<std::int64_t>(range->end());
        } else {
            t.answerError = makeURLError(
                URLErrorBadServerResponse, t.request->url,
                "The server answered a range that does not continue the partial download");
        }
        t.resume.reset();
        return;
    }
    // Bytes beyond what was recorded were never reported; drop them before appending. A
    // partial file that cannot be opened fails the task: the range alone is not the file. Its
    // lock is taken as a new file's is, before anything is cut: another task continuing the
    // same file fails here.
    const int fd = ::open(resume.localPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || !DownloadFiles::lock(fd) || ftruncate(fd, resume.bytesReceived) != 0 ||
        !(t.downloadFile = fdopen(fd, "ab"))) {
        if (fd >= 0) ::close(fd);
        t.writeFailed = true;
        t.resume.reset();
        return;
    }
    t.downloadPath = resume.localPath;
    t.written = resume.bytesReceived;
    t.rangeEnd = static_cast<std::int64_t>(range->end());
    const std::int64_t expected = t.rangeEnd;
    const std::int64_t at = resume.bytesReceived;
    auto task = t.task;
    {
        std::lock_guard lock(task->mutex_);
        task->expectedToReceive_ = expected;
        task->received_ = at;
    }
    onDelegateQueue(
        [task, at, expected](const std::shared_ptr<URLSessionDelegate>& d,
                             const std::shared_ptr<URLSession>& s) {
            d->didResumeAtOffset(s, task, at, expected);
        },
        t.delegateInFlight);
}

bool URLSessionEngine::refusedPastDownloadBound(Transfer& t, std::int64_t bytes) {
    if (bytes <= 0 || static_cast<std::uint64_t>(bytes) <= t.task->maximumDownloadLength())
        return false;
    if (!t.answerError)
        t.answerError = makeURLError(URLErrorDataLengthExceedsMaximum, t.request->url);
    return true;
}

void URLSessionEngine::setResumeData(std::uint64_t taskIdentifier, URLSessionResumeData resume) {
    std::lock_guard lock(tasksMutex_);
    resumeData_[taskIdentifier] = std::move(resume);
}

void URLSessionEngine::setStartFailure(std::uint64_t taskIdentifier, Error error) {
    std::lock_guard lock(tasksMutex_);
    startFailures_[taskIdentifier] = std::move(error);
}

void URLSessionEngine::cancelByProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                                   ResumeDataHandler handler) {
    post([this, task, handler = std::move(handler)] {
        Transfer* t = findTransfer(task.get());
        bool resumable = t && task->kind() == URLSessionTask::Kind::Download && t->downloadFile &&
                         (t->status == 200 || t->status == 206) && !t->writeFailed;
        if (!resumable) {
            if (handler)
                batch_.push_back({[handler](const auto&, const auto&) { handler(std::nullopt); },
                                  nullptr, true});
            cancelNow(task);
            return;
        }
        std::fflush(t->downloadFile);
        URLSessionResumeData resume;
        resume.request = task->originalRequest();
        if (t->resume) resume.request = t->resume->request;
        resume.bytesReceived = t->written;
        resume.localPath = t->downloadPath;
        resume.entityTag = t->responseHeaders.value("ETag").value_or("");
        resume.lastModified = t->responseHeaders.value("Last-Modified").value_or("");
        if (t->resume && resume.entityTag.empty() && resume.lastModified.empty()) {
            resume.entityTag = t->resume->entityTag;
            resume.lastModified = t->resume->lastModified;
        }
        Data data = resume.encode();
        t->keepPartial = true;
        Error error = makeURLError(URLErrorCancelled, task->currentRequest().url);
        error.userInfo.set(kURLSessionDownloadTaskResumeData, Value(data));
        if (handler)
            batch_.push_back(
                {[handler, data](const auto&, const auto&) { handler(data); }, nullptr, true});
        complete(takeTransfer(t), std::move(error));
    });
}

} // namespace qx
