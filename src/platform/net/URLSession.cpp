/*
 * Creates sessions and their tasks, and passes everything else to an engine that the session
 * shares with its tasks. Each task method shapes the request, then goes through makeTask, which
 * numbers the task and registers it with the engine. Once the engine is invalidated, makeTask
 * returns null and callers must check for it.
 */
#include "platform/net/URLSession.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionEngine.h"
#include "platform/net/URLSessionResumeData.h"

#include <filesystem>

namespace qx {

std::shared_ptr<URLSession>
URLSession::create(URLSessionConfiguration configuration,
                   std::weak_ptr<URLSessionDelegate> delegate,
                   std::shared_ptr<dispatch::OperationQueue> delegateQueue) {
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<URLSession> session(new URLSession());
    // Copied, not moved: the same configuration is moved into the engine below.
    session->configuration_ = configuration;
    session->queue_ = delegateQueue
                          ? std::move(delegateQueue)
                          : dispatch::OperationQueue::create("NSURLSession delegate queue", 1);
    session->engine_ = std::make_shared<URLSessionEngine>(std::move(configuration),
                                                          std::move(delegate), session->queue_);
    // Comes last, because the engine is handed the session itself, whose configuration, queue and
    // engine must be in place by then.
    session->engine_->startThread(session);
    return session;
}

// Same as finishTasksAndInvalidate: dropping the session does not ask for running tasks to be
// cancelled.
URLSession::~URLSession() {
    engine_->invalidate(false);
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTask::Kind kind,
                                                     URLRequest request) {
    if (engine_->isInvalidated()) return nullptr;
    auto task = std::make_shared<URLSessionTask>(kind, engine_->nextTaskIdentifier(),
                                                 std::move(request), engine_);
    engine_->registerTask(task);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(URLRequest request) {
    return makeTask(URLSessionTask::Kind::Data, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequest(URLRequest request,
                                                                  SharedBody body) {
    // A stream left on the request is dropped so that the given bytes are its only body.
    request.httpBodyStream.reset();
    request.httpBody = std::move(body);
    return makeTask(URLSessionTask::Kind::Upload, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromFile(URLRequest request,
                                                                          const URL& fileURL) {
    // Null here means a URL that is not a file, not only an invalidated session.
    if (!fileURL.isFileURL()) return nullptr;
    std::string path = fileURL.decodedPath();
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // For a streamed body the engine takes the length from this header: a 2048-byte file sends
    // "2048", and with no header the length is unknown (-1). A length the caller set wins. If the
    // size cannot be read, the task is still made, without the header.
    if (!ec && !request.valueForHTTPHeaderField("Content-Length"))
        request.setValue(std::to_string(size), "Content-Length");
    // Must be cleared: when a request has both, the engine's configureBody prefers the bytes and
    // would ignore the file stream.
    request.httpBody.reset();
    request.httpBodyStream = InputStream::withFile(path);
    return makeTask(URLSessionTask::Kind::Upload, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithStreamedRequest(URLRequest request) {
    return makeTask(URLSessionTask::Kind::Upload, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::downloadTaskWithRequest(URLRequest request) {
    return makeTask(URLSessionTask::Kind::Download, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::downloadTaskWithResumeData(const Data& resumeData) {
    Error error;
    auto resume = URLSessionResumeData::decode(resumeData, &error);
    // Unusable resume data still leads to a task, with an empty request that gets its URL from the
    // decoding error if that names one.
    URLRequest request = resume ? resume->resumeRequest() : URLRequest();
    if (!resume) {
        if (auto url = error.userInfo.get(kURLErrorFailingURLStringErrorKey).string())
            request.url = URL::parse(*url);
    }
    // The task has to exist first, since the engine files the resume state or the failure under
    // its identifier. It starts suspended, so either is in place before it is resumed.
    auto task = makeTask(URLSessionTask::Kind::Download, std::move(request));
    if (!task) return nullptr;
    if (resume)
        engine_->setResumeData(task->taskIdentifier(), std::move(*resume));
    else
        engine_->setStartFailure(task->taskIdentifier(), std::move(error));
    return task;
}

void URLSession::getTasksWithCompletionHandler(TasksHandler handler) {
    engine_->getTasks(std::move(handler));
}

URLSession::DeliveryStats URLSession::deliveryStats() const {
    return engine_->deliveryStats();
}

bool URLSession::isInvalidated() const {
    return engine_->isInvalidated();
}

void URLSession::finishTasksAndInvalidate() {
    engine_->invalidate(false);
}

void URLSession::invalidateAndCancel() {
    engine_->invalidate(true);
}

} // namespace qx
