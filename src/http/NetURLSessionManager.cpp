/*
 * Runs network tasks on one URL session and passes the session's callbacks to a delegate object
 * for the task and to optional manager-wide hooks. The session makes a task, makeDelegate equips
 * it, and the delegate is registered under the task's identifier; callbacks find it there until
 * didCompleteWithError takes it out. lock_ guards that map and the attached errors,
 * propertiesMutex_ the serializer and the policy, and sessionMutex_ the creation and reset of the
 * session. Creation takes two steps, because setUp needs a shared pointer to the finished manager.
 */
#include "http/NetURLSessionManager.h"
#include "http/NetJSONResponseSerializer.h"

#include "platform/dispatch/Group.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/Log.h"
#include "platform/net/BodyGrowth.h"
#include "platform/net/URLError.h"

#include <cstdio>
#include <mutex>

using namespace qx;

namespace {

// Resumes and suspends of every task of the process are announced, as the managers rely on.
void installTaskStateNotifications() {
    // Each manager's constructor comes here, but the hook belongs to the process and is set once.
    // call_once also makes a second thread wait until the first has finished, so no constructor
    // goes on without the hook.
    static std::once_flag once;
    std::call_once(once, [] {
        URLSessionTask::setResumeSuspendHook([](const std::shared_ptr<URLSessionTask>& task,
                                                bool resumed) {
            // The task travels as the notification's object, from which observeTaskStates gets it
            // back to decide whether it belongs to its manager.
            NotificationCenter::defaultCenter().post(resumed
                                                         ? NetURLSessionTaskDidResumeNotification
                                                         : NetURLSessionTaskDidSuspendNotification,
                                                     task);
        });
    });
}

} // namespace

// Made at first use and then shared by the managers of the process. Initialization of a local
// static is thread-safe, so no lock is needed here.
dispatch::QueuePtr NetURLSessionManager::processingQueue() {
    static dispatch::QueuePtr queue =
        dispatch::Queue::concurrent("net.qx.networking.session.manager.processing");
    return queue;
}

// One group for the whole process, like the queue: waiting on it covers work entered on behalf of
// other managers as well.
std::shared_ptr<dispatch::Group> NetURLSessionManager::processingGroup() {
    static auto group = std::make_shared<dispatch::Group>();
    return group;
}

std::shared_ptr<NetURLSessionManager>
NetURLSessionManager::create(std::optional<URLSessionConfiguration> configuration) {
    std::shared_ptr<NetURLSessionManager> manager(
        new NetURLSessionManager(std::move(configuration)));
    // Cannot move into the constructor: setUp calls shared_from_this(), directly and through
    // session(), and that works only once a shared pointer owns the manager.
    manager->setUp();
    return manager;
}

NetURLSessionManager::NetURLSessionManager(std::optional<URLSessionConfiguration> configuration)
    : sessionConfiguration_(
          configuration.value_or(URLSessionConfiguration::defaultSessionConfiguration())),
      operationQueue_(
          dispatch::OperationQueue::create("net.qx.networking.session.manager.delegate", 1)) {
    // The object's address as text is the mark that makeDelegate puts on tasks, and it differs
    // between managers alive at the same time. 32 characters are enough for a 64-bit pointer in
    // its usual form: "0x", up to 16 digits and the closing zero make 19.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
    taskDescription_ = address;
    responseSerializer_ = NetJSONResponseSerializer::serializer();
    reachabilityManager = NetReachabilityManager::sharedManager();
    // Installed before this manager has made a task, so that the first resume of such a task is
    // already announced.
    installTaskStateNotifications();
}

void NetURLSessionManager::setUp() {
    // Set before the session is created, so a challenge finds a policy from the start;
    // taskDidReceiveChallenge refuses a server when it has to evaluate one without a policy.
    setSecurityPolicy(NetSecurityPolicy::defaultPolicy());
    observeTaskStates();
    std::weak_ptr<NetURLSessionManager> weak =
        std::static_pointer_cast<NetURLSessionManager>(shared_from_this());
    // The answer may arrive after the manager has gone, hence the weak pointer. Tasks found this
    // way get a delegate without a completion handler, since nobody passed one for them.
    session()->getTasksWithCompletionHandler([weak](auto data, auto upload, auto download) {
        auto self = weak.lock();
        if (!self) return;
        // Tasks the session had before this manager: a task made through the manager since
        // (it has its own delegate) or ended since (its delegate already left) is not touched.
        for (const auto* list : {&data, &upload, &download})
            for (const auto& task : *list)
                self->insertDelegate(self->makeDelegate(task, nullptr), task, false);
    });
}

NetURLSessionManager::~NetURLSessionManager() {
    // The observers hold weak pointers only. A notification under way during destruction therefore
    // gets nothing from lock() and returns without touching the manager.
    NotificationCenter::defaultCenter().removeObserver(resumeToken_);
    NotificationCenter::defaultCenter().removeObserver(suspendToken_);
    // The session goes with its manager: running tasks finish, then its thread ends.
    if (session_) session_->finishTasksAndInvalidate();
}

// Creates the session at first use, and again after invalidateSessionCancelingTasks has dropped
// it. The test and the creation share one lock, so two threads arriving together get the same
// session instead of one each.
std::shared_ptr<URLSession> NetURLSessionManager::session() {
    std::lock_guard lock(sessionMutex_);
    if (!session_) {
        // This shared_ptr constructor shares ownership with the manager while pointing at its
        // URLSessionDelegate base, which is the type the session expects.
        std::shared_ptr<URLSessionDelegate> self(shared_from_this(),
                                                 static_cast<URLSessionDelegate*>(this));
        session_ = URLSession::create(sessionConfiguration_, self, operationQueue_);
    }
    return session_;
}

// The pointer is copied under the lock, so a caller can finish with the serializer it got while
// another thread installs a new one. The lock covers the pointer, not the serializer's own state.
std::shared_ptr<NetURLResponseSerialization> NetURLSessionManager::responseSerializer() const {
    std::lock_guard lock(propertiesMutex_);
    return responseSerializer_;
}

void NetURLSessionManager::setResponseSerializer(
    std::shared_ptr<NetURLResponseSerialization> serializer) {
    std::lock_guard lock(propertiesMutex_);
    responseSerializer_ = std::move(serializer);
}

std::shared_ptr<NetSecurityPolicy> NetURLSessionManager::securityPolicy() const {
    std::lock_guard lock(propertiesMutex_);
    return securityPolicy_;
}

// Challenges fetch the policy when they are evaluated, so a new policy also applies to later
// challenges of tasks already running. Null is accepted, but makes each such evaluation end in a
// refusal.
void NetURLSessionManager::setSecurityPolicy(std::shared_ptr<NetSecurityPolicy> policy) {
    std::lock_guard lock(propertiesMutex_);
    securityPolicy_ = std::move(policy);
}

// Prepares a delegate without registering it, so that the caller can add progress blocks and a
// destination first. The description written on the task is what observeTaskStates compares to
// recognise it.
std::shared_ptr<NetURLSessionManagerTaskDelegate>
NetURLSessionManager::makeDelegate(const std::shared_ptr<URLSessionTask>& task,
                                   CompletionHandler completionHandler) {
    auto delegate = NetURLSessionManagerTaskDelegate::initWithTask(task);
    delegate->manager = std::static_pointer_cast<NetURLSessionManager>(shared_from_this());
    delegate->completionHandler = std::move(completionHandler);
    task->setTaskDescription(taskDescription_);
    return delegate;
}

// Takes the place of an existing entry, as is right for a task just made and for a transfer that
// goes on as a download.
void NetURLSessionManager::setDelegate(std::shared_ptr<NetURLSessionManagerTaskDelegate> delegate,
                                       const std::shared_ptr<URLSessionTask>& task) {
    insertDelegate(std::move(delegate), task, true);
}

// Tells whether the delegate was registered. Test and insertion happen under one hold of lock_, so
// neither another registration nor a removal can slip between them. For example, if task 7 is made
// through the manager while setUp waits for its list, the list may contain task 7 too; the entry
// is then found, false is returned and the caller's completion handler stays in place.
bool NetURLSessionManager::insertDelegate(
    std::shared_ptr<NetURLSessionManagerTaskDelegate> delegate,
    const std::shared_ptr<URLSessionTask>& task, bool replace) {
    std::lock_guard lock(lock_);
    auto old = mutableTaskDelegatesKeyedByTaskIdentifier_.find(task->taskIdentifier());
    // The session marks a task ended before it reports the end, and the report takes the
    // delegate out under this lock: an ended task seen here is never registered again.
    if (!replace && (old != mutableTaskDelegatesKeyedByTaskIdentifier_.end() ||
                     task->state() == URLSessionTaskState::Completed))
        return false;
    mutableTaskDelegatesKeyedByTaskIdentifier_[task->taskIdentifier()].delegate =
        std::move(delegate);
    return true;
}

// Compares the identifier alone, so it does not show by itself that the task came from this
// manager; observeTaskStates checks the description first.
bool NetURLSessionManager::ownsTask(const URLSessionTask& task) {
    std::lock_guard lock(lock_);
    return mutableTaskDelegatesKeyedByTaskIdentifier_.count(task.taskIdentifier()) != 0;
}

void NetURLSessionManager::observeTaskStates() {
    std::weak_ptr<NetURLSessionManager> weak =
        std::static_pointer_cast<NetURLSessionManager>(shared_from_this());
    // Builds the observer for one public name. The name is kept as a bare pointer and used later
    // on the main queue, so it must point to text that outlives both, such as a constant.
    auto repost = [weak](const char* name) {
        return [weak, name](const Notification& n) {
            // No trip to the main queue for a notification nobody observes.
            if (!NotificationCenter::defaultCenter().hasObservers(name)) return;
            auto self = weak.lock();
            auto task = std::dynamic_pointer_cast<URLSessionTask>(n.object);
            // The hook reports tasks of the whole process, so foreign ones arrive here too. A task
            // passes when it bears this manager's mark and still has a delegate; one whose end has
            // already been handled is dropped.
            if (!self || !task || task->taskDescription() != self->taskDescription_ ||
                !self->ownsTask(*task))
                return;
            // Observers of the public names are called on the main queue, after the resume or
            // suspend itself. The block holds the task but not the manager, so the announcement is
            // made even if the manager goes away meanwhile.
            dispatch::Queue::main()->async(
                [name, task] { NotificationCenter::defaultCenter().post(name, task); });
        };
    };
    resumeToken_ = NotificationCenter::defaultCenter().addObserver(
        NetURLSessionTaskDidResumeNotification, nullptr, nullptr,
        repost(NetNetworkingTaskDidResumeNotification));
    suspendToken_ = NotificationCenter::defaultCenter().addObserver(
        NetURLSessionTaskDidSuspendNotification, nullptr, nullptr,
        repost(NetNetworkingTaskDidSuspendNotification));
}

// Null for a null task, for one without an entry and for one whose end was handled, so callers
// test the result. The returned pointer keeps the delegate alive after the lock is released, even
// if another thread removes the entry.
std::shared_ptr<NetURLSessionManagerTaskDelegate>
NetURLSessionManager::delegateForTask(const std::shared_ptr<URLSessionTask>& task) {
    if (!task) return nullptr;
    std::lock_guard lock(lock_);
    auto it = mutableTaskDelegatesKeyedByTaskIdentifier_.find(task->taskIdentifier());
    return it == mutableTaskDelegatesKeyedByTaskIdentifier_.end() ? nullptr : it->second.delegate;
}

void NetURLSessionManager::removeDelegateForTask(const std::shared_ptr<URLSessionTask>& task) {
    std::lock_guard lock(lock_);
    auto it = mutableTaskDelegatesKeyedByTaskIdentifier_.find(task->taskIdentifier());
    // A missing entry is not an error: removing the same task twice has no further effect.
    if (it == mutableTaskDelegatesKeyedByTaskIdentifier_.end()) return;
    mutableTaskDelegatesKeyedByTaskIdentifier_.erase(it);
}

// Keeps the reason when the manager itself ends a task, which would otherwise show only as a
// cancellation. It must be stored before the task is cancelled, because the end may be handled on
// another thread at once. A later error for the same task replaces the earlier one.
void NetURLSessionManager::attachError(std::uint64_t taskIdentifier, Error error) {
    std::lock_guard lock(lock_);
    attachedErrors_[taskIdentifier] = std::move(error);
}

// Hands an error over once. It is moved out and its entry erased under the same lock, so a second
// call for that identifier gives none and errors already taken do not pile up.
std::optional<Error> NetURLSessionManager::takeAttachedError(std::uint64_t taskIdentifier) {
    std::lock_guard lock(lock_);
    auto it = attachedErrors_.find(taskIdentifier);
    if (it == attachedErrors_.end()) return std::nullopt;
    Error e = std::move(it->second);
    attachedErrors_.erase(it);
    return e;
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::dataTaskWithRequest(URLRequest request, ProgressBlock uploadProgress,
                                          ProgressBlock downloadProgress,
                                          CompletionHandler completionHandler) {
    // The task has to exist before its delegate, which is built from it and registered under its
    // identifier.
    return addDelegateForDataTask(session()->dataTaskWithRequest(std::move(request)),
                                  std::move(uploadProgress), std::move(downloadProgress),
                                  std::move(completionHandler));
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::uploadTaskWithRequestFromFile(const URLRequest& request, const URL& fileURL,
                                                    ProgressBlock progress,
                                                    CompletionHandler completionHandler) {
    return addDelegateForUploadTask(session()->uploadTaskWithRequestFromFile(request, fileURL),
                                    std::move(progress), std::move(completionHandler));
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::uploadTaskWithRequestFromData(const URLRequest& request, const Data& body,
                                                    ProgressBlock progress,
                                                    CompletionHandler completionHandler) {
    return addDelegateForUploadTask(session()->uploadTaskWithRequest(request, body),
                                    std::move(progress), std::move(completionHandler));
}

// The body comes from the request's httpBodyStream, as requestByFinalizingMultipartFormData leaves
// it. If the session asks for the body again, needNewBodyStream answers.
std::shared_ptr<URLSessionTask> NetURLSessionManager::uploadTaskWithStreamedRequest(
    const URLRequest& request, ProgressBlock progress, CompletionHandler completionHandler) {
    return addDelegateForUploadTask(session()->uploadTaskWithStreamedRequest(request),
                                    std::move(progress), std::move(completionHandler));
}

// Null in, null out: with no task nothing is registered and the completion handler is not called,
// so callers must check the result. The task is returned without being resumed here.
std::shared_ptr<URLSessionTask> NetURLSessionManager::addDelegateForDataTask(
    std::shared_ptr<URLSessionTask> task, ProgressBlock uploadProgress,
    ProgressBlock downloadProgress, CompletionHandler completionHandler) {
    if (!task) return nullptr;
    auto delegate = makeDelegate(task, std::move(completionHandler));
    // The blocks are set before setDelegate, because from then on a session callback on another
    // thread may find the delegate and use them.
    delegate->uploadProgressBlock = std::move(uploadProgress);
    delegate->downloadProgressBlock = std::move(downloadProgress);
    setDelegate(delegate, task);
    return task;
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::addDelegateForUploadTask(std::shared_ptr<URLSessionTask> task,
                                               ProgressBlock progress,
                                               CompletionHandler completionHandler) {
    // An upload is handled as a data task without a download progress block; its response body is
    // collected by the same callbacks.
    return addDelegateForDataTask(std::move(task), std::move(progress), nullptr,
                                  std::move(completionHandler));
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::downloadTaskWithRequest(const URLRequest& request, ProgressBlock progress,
                                              Destination destination,
                                              CompletionHandler completionHandler) {
    return addDelegateForDownloadTask(session()->downloadTaskWithRequest(request),
                                      std::move(progress), std::move(destination),
                                      std::move(completionHandler));
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::downloadTaskWithResumeData(const Data& resumeData, ProgressBlock progress,
                                                 Destination destination,
                                                 CompletionHandler completionHandler) {
    return addDelegateForDownloadTask(session()->downloadTaskWithResumeData(resumeData),
                                      std::move(progress), std::move(destination),
                                      std::move(completionHandler));
}

std::shared_ptr<URLSessionTask>
NetURLSessionManager::addDelegateForDownloadTask(std::shared_ptr<URLSessionTask> task,
                                                 ProgressBlock progress, Destination destination,
                                                 CompletionHandler completionHandler) {
    if (!task) return nullptr;
    // The limit is read once, when the task is made. Changing maximumDownloadLength later affects
    // new downloads, not this one.
    task->setMaximumDownloadLength(maximumDownloadLength.load());
    auto delegate = makeDelegate(task, std::move(completionHandler));
    delegate->downloadProgressBlock = std::move(progress);
    // Adapts the caller's two-argument function to the delegate's three-argument one. The response
    // is read when the download has finished, since there is none yet at this point. Without a
    // destination the delegate's function stays unset here.
    if (destination)
        delegate->downloadTaskDidFinishDownloading =
            [destination](const std::shared_ptr<URLSession>&,
                          const std::shared_ptr<URLSessionTask>& t,
                          const URL& location) { return destination(location, t->response()); };
    setDelegate(delegate, task);
    return task;
}

// Available while the task is registered; null before that and once didCompleteWithError has
// removed the delegate. A caller who needs the progress longer keeps the returned pointer.
std::shared_ptr<NetProgress>
NetURLSessionManager::uploadProgressForTask(const std::shared_ptr<URLSessionTask>& task) {
    auto d = delegateForTask(task);
    return d ? d->uploadProgress() : nullptr;
}

std::shared_ptr<NetProgress>
NetURLSessionManager::downloadProgressForTask(const std::shared_ptr<URLSessionTask>& task) {
    auto d = delegateForTask(task);
    return d ? d->downloadProgress() : nullptr;
}

// Turns the session's asynchronous answer into a blocking call. The calling thread sleeps until
// the handler has run, so it must not be the one the handler needs. A key path other than the four
// tested gives an empty list.
std::vector<std::shared_ptr<URLSessionTask>>
NetURLSessionManager::tasksForKeyPath(const std::string& keyPath) {
    std::vector<std::shared_ptr<URLSessionTask>> out;
    dispatch::Semaphore done(0);
    // Capturing by reference is sound only because done.wait() below keeps out, done and keyPath
    // alive until the handler has signalled.
    session()->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
        if (keyPath == "dataTasks")
            out = data;
        else if (keyPath == "uploadTasks")
            out = upload;
        else if (keyPath == "downloadTasks")
            out = download;
        else if (keyPath == "tasks")
            for (const auto* list : {&data, &upload, &download})
                out.insert(out.end(), list->begin(), list->end());
        // Signalled last, after out is filled, so the waiting thread never reads a half-built
        // list.
        done.signal();
    });
    done.wait();
    return out;
}

std::vector<std::shared_ptr<URLSessionTask>> NetURLSessionManager::tasks() {
    return tasksForKeyPath("tasks");
}
std::vector<std::shared_ptr<URLSessionTask>> NetURLSessionManager::dataTasks() {
    return tasksForKeyPath("dataTasks");
}
std::vector<std::shared_ptr<URLSessionTask>> NetURLSessionManager::uploadTasks() {
    return tasksForKeyPath("uploadTasks");
}
std::vector<std::shared_ptr<URLSessionTask>> NetURLSessionManager::downloadTasks() {
    return tasksForKeyPath("downloadTasks");
}

// With cancelPendingTasks the running tasks are stopped; otherwise they may finish, but the
// session takes no new ones. Without resetSession the manager keeps the invalidated session and
// session() goes on returning it.
void NetURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks,
                                                           bool resetSession) {
    // Fetched before the lock below, because session() takes sessionMutex_ itself. If there is no
    // session at this moment, one is created and then invalidated.
    auto s = session();
    if (cancelPendingTasks)
        s->invalidateAndCancel();
    else
        s->finishTasksAndInvalidate();
    if (resetSession) {
        std::lock_guard lock(sessionMutex_);
        // Drops the manager's reference, so the next call of session() builds a new one from the
        // same sessionConfiguration_.
        session_.reset();
    }
}

Error NetURLSessionManager::serverTrustErrorForServerTrust(
    const std::shared_ptr<ServerTrust>& trust, const std::optional<URL>& url) {
    std::string text =
        "The certificate for this server is invalid. You might be connecting to a server that "
        "is pretending to be \u201c%@\u201d which could put your confidential information at risk.";
    // The host is filled in only when the text holds exactly one placeholder; with none or several
    // the text is left as it is.
    auto at = text.find("%@");
    if (at != std::string::npos && text.find("%@", at + 2) == std::string::npos)
        text.replace(at, 2, url ? url->host() : "(null)");
    Dictionary info{{kLocalizedDescriptionKey, Value(text)}};
    // The trust and the URL are added only when they are known, so a reader of the error must not
    // count on these keys.
    if (trust) info.set(kURLErrorFailingURLPeerTrustErrorKey, Value(trust));
    if (url) {
        info.set(kURLErrorFailingURLErrorKey, Value(url->absoluteString()));
        info.set(kURLErrorFailingURLStringErrorKey, Value(url->absoluteString()));
    }
    return Error(kURLErrorDomain, URLErrorServerCertificateUntrusted, std::move(info));
}

// The notification is posted with or without a hook, and the hook runs first, so it has finished
// when observers hear of the end.
void NetURLSessionManager::didBecomeInvalid(const std::shared_ptr<URLSession>& session,
                                            const std::optional<Error>& error) {
    if (sessionDidBecomeInvalid) sessionDidBecomeInvalid(session, error);
    NotificationCenter::defaultCenter().post(NetURLSessionDidInvalidateNotification, session);
}

// Answers challenges that concern the session as a whole. The hook returns the disposition and can
// fill in credential, which it receives by reference; without a hook the default handling applies
// with no credential. The policy is not consulted on this path.
void NetURLSessionManager::didReceiveChallenge(
    const std::shared_ptr<URLSession>& session,
    const std::shared_ptr<URLAuthenticationChallenge>& challenge, ChallengeCompletion completion) {
    std::shared_ptr<URLCredential> credential;
    auto disposition = AuthChallengeDisposition::PerformDefaultHandling;
    if (sessionDidReceiveAuthenticationChallenge)
        disposition = sessionDidReceiveAuthenticationChallenge(session, challenge, credential);
    completion(disposition, credential);
}

// Decides in two stages: the handler, if set, may settle the challenge, and the security policy
// judges the server when the question is still open. Without a handler a server-trust challenge
// goes to the policy and other kinds get the default handling. completion must be called once,
// either here or by the handler.
void NetURLSessionManager::taskDidReceiveChallenge(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
    const std::shared_ptr<URLAuthenticationChallenge>& challenge, ChallengeCompletion completion) {
    auto disposition = AuthChallengeDisposition::PerformDefaultHandling;
    std::shared_ptr<URLCredential> credential;
    bool serverTrust =
        challenge->protectionSpace.authenticationMethod == kAuthenticationMethodServerTrust;
    bool evaluate = serverTrust;
    if (authenticationChallengeHandler) {
        Value result = authenticationChallengeHandler(session, task, challenge, completion);
        // Once a handler is set its answer stands, and the policy is skipped unless the answer
        // asks for default handling of a server-trust challenge.
        evaluate = false;
        if (result.isNil()) return; // the handler completes the challenge itself
        // The error is attached before the challenge is cancelled, so that the task ends with the
        // handler's own reason instead of a bare cancellation.
        if (const Error* e = errorFromValue(result)) {
            attachError(task->taskIdentifier(), *e);
            disposition = AuthChallengeDisposition::CancelAuthenticationChallenge;
        } else if (auto c = result.objectAs<URLCredential>()) {
            disposition = AuthChallengeDisposition::UseCredential;
            credential = c;
        } else if (const Number* n = result.number()) {
            // A number is taken as the disposition itself and brings no credential.
            // PerformDefaultHandling on a server-trust challenge therefore leads to the policy
            // below, while a cancelling value goes straight to completion.
            disposition = static_cast<AuthChallengeDisposition>(n->int64Value());
            evaluate =
                disposition == AuthChallengeDisposition::PerformDefaultHandling && serverTrust;
        } else {
            // Any other answer is a programming error; the task must still end, so the
            // challenge is cancelled and the task fails with this error.
            std::string reason =
                "The return value from the authentication challenge handler must be nil, "
                "an NSError, an NSURLCredential or an NSNumber.";
            Log::write("Invalid Return Value: " + reason);
            attachError(task->taskIdentifier(),
                        Error(kURLErrorDomain, URLErrorUserCancelledAuthentication,
                              Dictionary{{kLocalizedDescriptionKey, Value("Invalid Return Value")},
                                         {kLocalizedFailureReasonKey, Value(reason)}}));
            disposition = AuthChallengeDisposition::CancelAuthenticationChallenge;
        }
    }
    if (evaluate) {
        const auto& space = challenge->protectionSpace;
        auto policy = securityPolicy();
        // A missing policy counts as a refusal, not as consent. The host of the protection space
        // is passed as the domain, so a policy that validates names checks the certificate against
        // it.
        if (policy && policy->evaluateServerTrust(space.serverTrust, space.host)) {
            disposition = AuthChallengeDisposition::UseCredential;
            // Accepting takes both values: the disposition says that a credential is to be used,
            // and this one carries the trust just evaluated.
            credential = URLCredential::forTrust(space.serverTrust);
        } else {
            // The URL comes from the current request, so after a redirect the error names the
            // server actually reached, not the one first asked.
            attachError(task->taskIdentifier(), serverTrustErrorForServerTrust(
                                                    space.serverTrust, task->currentRequest().url));
            disposition = AuthChallengeDisposition::CancelAuthenticationChallenge;
            credential.reset();
        }
    }
    completion(disposition, credential);
}

void NetURLSessionManager::willPerformHTTPRedirection(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
    const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& newRequest,
    std::function<void(std::optional<URLRequest>)> completion) {
    // The hook's answer replaces the proposed request and is passed on as it is, even when it is
    // none. Without a hook the redirect is followed unchanged.
    if (taskWillPerformHTTPRedirection)
        completion(taskWillPerformHTTPRedirection(session, task, response, newRequest));
    else
        completion(newRequest);
}

// Called when the body has to be sent again, for example after a redirect or a challenge. A hook
// answers alone, and even its null result is final.
void NetURLSessionManager::needNewBodyStream(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
    std::function<void(std::shared_ptr<InputStream>)> completion) {
    if (taskNeedNewBodyStream) {
        completion(taskNeedNewBodyStream(session, task));
        return;
    }
    // A stream that was already read cannot supply the body a second time, so a copy is given. A
    // request without a stream yields null.
    auto stream = task->originalRequest().httpBodyStream;
    completion(stream ? stream->copy() : nullptr);
}

void NetURLSessionManager::didSendBodyData(const std::shared_ptr<URLSession>& session,
                                           const std::shared_ptr<URLSessionTask>& task,
                                           std::int64_t bytesSent, std::int64_t totalBytesSent,
                                           std::int64_t totalBytesExpectedToSend) {
    if (auto d = delegateForTask(task)) d->didSendBodyData(task);
    if (!taskDidSendBodyData) return;
    std::int64_t expected = totalBytesExpectedToSend;
    // -1 means that the session does not know the total, as with a streamed body. The request's
    // own "Content-Length" is used then: with a header of 5000 the hook gets 5000, and without the
    // header it still gets -1.
    if (expected == -1)
        expected = task->originalRequest().allHTTPHeaderFields.contentLength().value_or(expected);
    taskDidSendBodyData(session, task, bytesSent, totalBytesSent, expected);
}

void NetURLSessionManager::didFinishCollectingMetrics(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
    const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
    // The task delegate gets the metrics only while it is registered, so they have to come before
    // didCompleteWithError; the hook does not depend on that.
    if (auto d = delegateForTask(task)) d->didFinishCollectingMetrics(metrics);
    if (taskDidFinishCollectingMetrics) taskDidFinishCollectingMetrics(session, task, metrics);
}

void NetURLSessionManager::didCompleteWithError(const std::shared_ptr<URLSession>& session,
                                                const std::shared_ptr<URLSessionTask>& task,
                                                const std::optional<Error>& error) {
    // The local pointer d keeps the delegate alive after the map has let go of it, which makes the
    // call of didComplete below possible.
    if (auto d = delegateForTask(task)) {
        // Out of the map first: the completion handler, queued by didComplete, may otherwise
        // run on another thread before this one gets to the removal.
        removeDelegateForTask(task);
        d->didComplete(task, error);
    }
    // The hook gets the session's error unchanged; an error stored by attachError is not
    // substituted here.
    if (taskDidComplete) taskDidComplete(session, task, error);
}

void NetURLSessionManager::didReceiveResponse(const std::shared_ptr<URLSession>& session,
                                              const std::shared_ptr<URLSessionTask>& task,
                                              const std::shared_ptr<HTTPURLResponse>& response,
                                              std::function<void(ResponseDisposition)> completion) {
    // Without a hook the response is accepted and the transfer goes on.
    completion(dataTaskDidReceiveResponse ? dataTaskDidReceiveResponse(session, task, response)
                                          : ResponseDisposition::Allow);
}

void NetURLSessionManager::willCacheResponse(const std::shared_ptr<URLSession>& session,
                                             const std::shared_ptr<URLSessionTask>& task,
                                             const CachedURLResponsePtr& proposed,
                                             std::function<void(CachedURLResponsePtr)> completion) {
    // Without a hook the proposed entry is cached unchanged; a hook may return a different one in
    // its place.
    completion(dataTaskWillCacheResponse ? dataTaskWillCacheResponse(session, task, proposed)
                                         : proposed);
}

void NetURLSessionManager::didBecomeDownloadTask(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& dataTask,
    const std::shared_ptr<URLSessionTask>& downloadTask) {
    // The task delegate follows the transfer to its new task, unchanged.
    if (auto d = delegateForTask(dataTask)) {
        // The entry moves from the old identifier to the new one. Left under the old one, it would
        // stay behind, and the download's callbacks would find no delegate. The hook runs after
        // the move, so it can already ask for the new task's progress.
        removeDelegateForTask(dataTask);
        setDelegate(d, downloadTask);
    }
    if (dataTaskDidBecomeDownloadTask)
        dataTaskDidBecomeDownloadTask(session, dataTask, downloadTask);
}

void NetURLSessionManager::didReceiveData(const std::shared_ptr<URLSession>& session,
                                          const std::shared_ptr<URLSessionTask>& task,
                                          const Data& data) {
    // The bytes are only lent here, so they are copied into the by-value parameter; a caller that
    // owns its bytes can move them into didReceiveOwnedData and spare the copy.
    didReceiveOwnedData(session, task, data);
}

// A body that announces more than the manager collects is refused with its first bytes, not
// after filling memory up to the limit.
bool NetURLSessionManager::announcesTooMuch(const URLSessionTask& task) const {
    auto response = task.response();
    // -1 stands for an unknown length. The sign is tested before the cast, because -1 as an
    // unsigned 64-bit number is 18446744073709551615 and would exceed any smaller limit.
    const std::int64_t announced = response ? response->expectedContentLength() : -1;
    return announced > 0 && static_cast<std::uint64_t>(announced) > maximumResponseDataLength;
}

void NetURLSessionManager::didReceiveOwnedData(const std::shared_ptr<URLSession>& session,
                                               const std::shared_ptr<URLSessionTask>& task,
                                               Data data) {
    if (auto d = delegateForTask(task)) {
        // Tested before the bytes are added. With a limit of 100 and 90 bytes held, a chunk of 10
        // is kept and one of 20 is refused, as 110 is too much. The announced length matters for
        // the first chunk only: an announced 101 refuses it whatever its size.
        if (d->mutableData.size() + data.size() > maximumResponseDataLength ||
            (d->mutableData.empty() && announcesTooMuch(*task))) {
            // Reported as the task's error in place of the cancellation's.
            attachError(task->taskIdentifier(),
                        makeURLError(URLErrorDataLengthExceedsMaximum, task->currentRequest().url));
            // Cancelled after the error is attached, never before, so that the end of the task
            // finds it. The return keeps the refused chunk from both the delegate and the hook.
            task->cancel();
            return;
        }
        // Grown toward the bound, never past it (the first bytes are taken over as they are).
        if (!d->mutableData.empty())
            qx::reserveBodyWithinBound(d->mutableData, d->mutableData.size() + data.size(),
                                       maximumResponseDataLength);
        // The hook reads the bytes after the task delegate: they are handed over only when
        // nobody reads them afterwards.
        if (dataTaskDidReceiveData)
            d->didReceiveData(task, data);
        else
            d->didReceiveData(task, std::move(data));
    }
    // Runs for tasks without a delegate too; the limit is not applied to those, since nothing is
    // collected for them here.
    if (dataTaskDidReceiveData) dataTaskDidReceiveData(session, task, data);
}

// The manager-wide hook goes before the task's own destination. If it names a place, that one is
// used; if it returns none, the task delegate proceeds with whatever destination it was given when
// the task was made.
void NetURLSessionManager::didFinishDownloadingToURL(const std::shared_ptr<URLSession>& session,
                                                     const std::shared_ptr<URLSessionTask>& task,
                                                     const URL& location) {
    auto d = delegateForTask(task);
    if (downloadTaskDidFinishDownloading) {
        if (auto destination = downloadTaskDidFinishDownloading(session, task, location)) {
            if (d) {
                // The chosen place is wrapped as the delegate's destination function, so the file
                // takes the same route through didFinishDownloading as with a destination given
                // for the task. An earlier function is overwritten.
                d->downloadTaskDidFinishDownloading = [destination](auto&, auto&, auto&) {
                    return destination;
                };
                d->didFinishDownloading(session, task, location);
            }
            // Returns even without a delegate, since the hook has already decided; the call below
            // is for the case where it did not.
            return;
        }
    }
    if (d) d->didFinishDownloading(session, task, location);
}

void NetURLSessionManager::didWriteData(const std::shared_ptr<URLSession>& session,
                                        const std::shared_ptr<URLSessionTask>& task,
                                        std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                        std::int64_t totalBytesExpectedToWrite) {
    // The delegate gets the running totals, which are enough for progress; the size of the single
    // write goes to the hook alone.
    if (auto d = delegateForTask(task))
        d->didWriteData(totalBytesWritten, totalBytesExpectedToWrite);
    if (downloadTaskDidWriteData)
        downloadTaskDidWriteData(session, task, bytesWritten, totalBytesWritten,
                                 totalBytesExpectedToWrite);
}

void NetURLSessionManager::didResumeAtOffset(const std::shared_ptr<URLSession>& session,
                                             const std::shared_ptr<URLSessionTask>& task,
                                             std::int64_t fileOffset,
                                             std::int64_t expectedTotalBytes) {
    // Lets the progress start from the part already on disk: a download of 1000 bytes resumed at
    // 400 reports 400 of 1000 and not 0.
    if (auto d = delegateForTask(task)) d->didResumeAtOffset(fileOffset, expectedTotalBytes);
    if (downloadTaskDidResume) downloadTaskDidResume(session, task, fileOffset, expectedTotalBytes);
}

// Saves the session's configuration and nothing else. Hooks, policy, serializer and running tasks
// are not part of the archive, and session() creates a session if there is none.
Dictionary NetURLSessionManager::encodeWithCoder() {
    Dictionary archive;
    archive.set("sessionConfiguration", Value(session()->configuration().encodeWithCoder()));
    return archive;
}

std::shared_ptr<NetURLSessionManager>
NetURLSessionManager::initWithCoder(const Dictionary& archive) {
    // Goes through create, so the restored manager is fully set up, with the default policy and
    // the JSON serializer; settings made on the saved manager have to be made again.
    return create(URLSessionConfiguration::initWithCoder(archive.get("sessionConfiguration")));
}

std::string NetURLSessionManager::description() const {
    char text[160];
    // snprintf cuts the text at 159 characters and always ends it, so a long queue name shortens
    // the description instead of overrunning the buffer.
    std::snprintf(text, sizeof text, "<%s: %p, session: %p, operationQueue: %s>",
                  className().c_str(), static_cast<const void*>(this),
                  static_cast<const void*>(session_.get()), operationQueue_->name().c_str());
    return text;
}
