/*
 * Takes a request from its delegate to a settled task. sendRequest attaches a completion handler,
 * an operation on the task queue runs the interceptors and builds the request, and startAttempt
 * creates the session task and resumes it. Failures on the way go through that same handler, which
 * settles the task source. Each started attempt is entered in a mutex-guarded map under its
 * session task's identifier, the key by which its delegate can be found again or taken out.
 */
#include "objectstore/CSNetworking.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSURLRequestRetryHandler.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"
#include "objectstore/task/CSTaskCompletionSource.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLSessionTask.h"

namespace {
qx::Error cancelledError() {
    return CSClientError(CSClientErrorCodeTaskCancelled, "This task is cancelled");
}
} // namespace

std::shared_ptr<CSNetworking>
CSNetworking::initWithConfiguration(CSNetworkingConfiguration config) {
    // The constructor is private, which rules out make_shared. The shared owner has to exist
    // before the session is created, because the session receives it as its delegate and
    // weak_from_this depends on it later.
    auto self = std::shared_ptr<CSNetworking>(new CSNetworking());
    self->configuration_ = std::move(config);
    qx::URLSessionConfiguration sessionConfig;
    // A timeout of zero or less leaves the session configuration's own default in place.
    if (self->configuration_.timeoutIntervalForRequest > 0)
        sessionConfig.timeoutIntervalForRequest = self->configuration_.timeoutIntervalForRequest;
    if (self->configuration_.timeoutIntervalForResource > 0)
        sessionConfig.timeoutIntervalForResource = self->configuration_.timeoutIntervalForResource;
    sessionConfig.lowSpeedLimit = self->configuration_.lowSpeedLimit;
    sessionConfig.lowSpeedTime = self->configuration_.lowSpeedTime;
    // Host and port must both be set; one without the other means no proxy.
    if (self->configuration_.proxyHost && self->configuration_.proxyPort)
        sessionConfig.proxy = "http://" + *self->configuration_.proxyHost + ":" +
                              std::to_string(*self->configuration_.proxyPort);
    self->session_ = qx::URLSession::create(sessionConfig, self, nullptr);
    // A configured count of 0 is passed on as -1, not as a width of zero.
    self->taskQueue_ = qx::dispatch::OperationQueue::create(
        "com.cloudstore.networking.tasks",
        self->configuration_.maxConcurrentRequestCount
            ? static_cast<int>(self->configuration_.maxConcurrentRequestCount)
            : -1);
    return self;
}

CSNetworking::~CSNetworking() {
    invalidate();
}

void CSNetworking::invalidate() {
    // The destructor comes here too, so the session is told a second time when the owner has
    // already called invalidate.
    if (session_) session_->invalidateAndCancel();
}

std::shared_ptr<CSNetworkingRequestDelegate>
CSNetworking::delegateForTask(std::uint64_t identifier) const {
    std::lock_guard lock(managerMutex_);
    auto it = sessionDelagateManager_.find(identifier);
    return it == sessionDelagateManager_.end() ? nullptr : it->second;
}

// Lookup and removal share one lock, so when two threads ask for the same identifier only one
// receives the delegate and the other gets null.
std::shared_ptr<CSNetworkingRequestDelegate>
CSNetworking::takeDelegateForTask(std::uint64_t identifier) {
    std::lock_guard lock(managerMutex_);
    auto it = sessionDelagateManager_.find(identifier);
    if (it == sessionDelagateManager_.end()) return nullptr;
    auto d = std::move(it->second);
    sessionDelagateManager_.erase(it);
    return d;
}

std::shared_ptr<CSTask>
CSNetworking::sendRequest(const std::shared_ptr<CSNetworkingRequestDelegate>& d) {
    if (CSLog::isLogEnable()) {
        // The network state and operator help read a log of failed requests; the reachability
        // probe may wait for a name lookup, so it runs off the caller's thread.
        qx::dispatch::Queue::global(qx::dispatch::Priority::Background)->async([] {
            CSLogDebug("NetWorkConnectedMsg : " + CSUtil::buildNetWorkConnectedMsg());
            const std::string operatorText = CSUtil::buildOperatorMsg();
            if (!operatorText.empty()) CSLogDebug("Operator : " + operatorText);
        });
    }
    CSLogVerbose("send request --------");
    if (configuration_.proxyHost && configuration_.proxyPort) d->isAccessViaProxy = true;
    d->retryHandler->maxRetryCount = configuration_.maxRetryCount;
    auto source = CSTaskCompletionSource::taskCompletionSource();
    // The delegate owns this handler, so a strong capture would form a cycle and neither would be
    // freed.
    std::weak_ptr<CSNetworkingRequestDelegate> weak = d;
    d->completionHandler = [weak, source](std::shared_ptr<CSResult> result,
                                          std::optional<qx::Error> error) {
        auto delegate = weak.lock();
        // The delegate may be gone by now, but the source must still be settled or anyone waiting
        // on the task would wait forever.
        if (!delegate) {
            source->trySetError(error ? *error : cancelledError());
            return;
        }
        if (error) {
            // The partial download is dropped and the delegate reset before the source is settled,
            // because whoever waits on the task may go on at once. On success the CRC-64 check
            // settles the source instead.
            if (delegate->responseParser) delegate->responseParser->discardDownloadedFile();
            delegate->reset();
            source->trySetError(*error);
            return;
        }
        checkForCrc64WithResult(result, *delegate, source);
    };
    dataTaskWithDelegate(d);
    return source->task();
}

void CSNetworking::dataTaskWithDelegate(const std::shared_ptr<CSNetworkingRequestDelegate>& d) {
    std::weak_ptr<CSNetworking> weakSelf = weak_from_this();
    // The operation keeps the delegate alive until it runs but holds this object only weakly, so
    // queued requests do not prolong its life. If it has gone by then, the request ends as
    // cancelled.
    taskQueue_->addOperation([weakSelf, d] {
        auto self = weakSelf.lock();
        if (!self) {
            d->completionHandler(nullptr, cancelledError());
            return;
        }
        try {
            CSLogVerbose("start to intercept request");
            for (const auto& interceptor : d->interceptors) {
                auto task = interceptor->interceptRequestMessage(d->allNeededMessage);
                // Interceptors run one after another on the same message, and each wait occupies a
                // thread of the task queue. The first error ends the request before anything is
                // built or sent.
                task->waitUntilFinished();
                if (auto error = task->error()) {
                    d->completionHandler(nullptr, *error);
                    return;
                }
            }
            auto built = d->buildInternalHttpRequest();
            if (auto error = built->error()) {
                d->completionHandler(nullptr, *error);
                return;
            }
            self->startAttempt(d);
        } catch (const std::exception& e) {
            d->completionHandler(nullptr,
                                 CSClientError(CSClientErrorCodeExcpetionCatched,
                                               std::string("Catch exception - ") + e.what()));
        } catch (...) {
            // Whatever was thrown, the request's task is settled.
            d->completionHandler(nullptr, CSClientError(CSClientErrorCodeExcpetionCatched,
                                                        "Catch exception - unknown"));
        }
    });
}

void CSNetworking::startAttempt(const std::shared_ptr<CSNetworkingRequestDelegate>& d) {
    // A copy, so the timeout and body set below do not change the request kept in the delegate.
    qx::URLRequest request = d->internalRequest;
    request.timeoutInterval = configuration_.timeoutIntervalForRequest > 0
                                  ? configuration_.timeoutIntervalForRequest
                                  : session_->configuration().timeoutIntervalForRequest;
    std::shared_ptr<qx::URLSessionTask> task;
    // In-memory data wins when a file URL is set as well. The bytes are copied, so the delegate
    // still has them afterwards.
    if (d->uploadingData) {
        request.httpBody = *d->uploadingData;
        task = session_->dataTaskWithRequest(std::move(request));
    } else if (d->uploadingFileURL) {
        task = session_->uploadTaskWithRequestFromFile(std::move(request), *d->uploadingFileURL);
        d->isBackgroundUploadFileTask = false;
    } else {
        // A PUT or POST without a body still says so ("Content-Length: 0"); without the length
        // the server cannot tell where the body ends and reads until the connection closes.
        if (request.httpMethod == "PUT" || request.httpMethod == "POST")
            request.httpBody = qx::Data();
        task = session_->dataTaskWithRequest(std::move(request));
    }
    // Without a session task no event would ever arrive to settle the request, so it is settled
    // here.
    if (!task) {
        d->completionHandler(nullptr, cancelledError());
        return;
    }
    d->setCurrentSessionTask(task);
    // Error text left from an earlier attempt must not be mixed with this reply.
    d->httpRequestNotSuccessResponseBody.clear();
    {
        // Registered before resume, since events may arrive on another thread as soon as the task
        // runs and are matched by this identifier.
        std::lock_guard lock(managerMutex_);
        sessionDelagateManager_[task->taskIdentifier()] = d;
    }
    // Read after the delegate has been given the task, so a cancel made while the request was
    // still queued is caught before resume.
    if (d->isRequestCancelled) {
        // Cancelled before it started: nothing goes out.
        takeDelegateForTask(task->taskIdentifier());
        // The map entry is already gone, so an event caused by this cancel finds no delegate under
        // the identifier; the handler is called directly below.
        task->cancel();
        d->completionHandler(nullptr,
                             qx::Error(CSClientErrorDomain, CSClientErrorCodeTaskCancelled));
        return;
    }
    task->resume();
}
