// The URL session's thread: its command queue and curl multi loop, timeouts, and the start,
// pause, cancel and completion of tasks.
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/Log.h"
#include "platform/net/CurlErrors.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace qx {

URLSessionEngine::URLSessionEngine(URLSessionConfiguration configuration,
                                   std::weak_ptr<URLSessionDelegate> delegate,
                                   std::shared_ptr<dispatch::OperationQueue> queue)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)),
      queue_(std::move(queue)) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    multi_ = curl_multi_init();
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      configuration_.HTTPMaximumConnectionsPerHost);
}

URLSessionEngine::~URLSessionEngine() {
    for (const SpareHandle& spare : spareHandles_)
        curl_easy_cleanup(spare.easy);
    curl_multi_cleanup(multi_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void URLSessionEngine::startThread(std::weak_ptr<URLSession> session) {
    session_ = std::move(session);
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void URLSessionEngine::registerTask(const std::shared_ptr<URLSessionTask>& task) {
    std::lock_guard lock(tasksMutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second.expired())
            it = tasks_.erase(it);
        else
            ++it;
    }
    tasks_[task->taskIdentifier()] = task;
}

void URLSessionEngine::post(std::function<void()> command) {
    bool first;
    {
        std::lock_guard lock(commandsMutex_);
        first = commands_.empty();
        commands_.push_back(std::move(command));
    }
    // The engine thread takes all waiting commands at once: only the first of a run of posts
    // needs to wake it, and only when it polls. An engine thread that is awake looks at its
    // commands after announcing its poll (waitForWork), so it either sees this command or
    // this post sees the announcement; the mutex orders the two.
    if (first && polling_.load()) wake();
}

void URLSessionEngine::wake() {
    if (wakeFd_ < 0) {
        curl_multi_wakeup(multi_);
        return;
    }
    std::uint64_t one = 1;
    // A full counter (never reached) still leaves the descriptor readable.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void URLSessionEngine::waitForWork() {
    polling_.store(true);
    bool idle;
    {
        std::lock_guard lock(commandsMutex_);
        idle = commands_.empty();
    }
    if (idle) {
        curl_waitfd extra{wakeFd_, CURL_WAIT_POLLIN, 0};
        bool watch = wakeFd_ >= 0;
        curl_multi_poll(multi_, watch ? &extra : nullptr, watch ? 1 : 0, pollTimeoutMs(), nullptr);
        if (watch && (extra.revents & CURL_WAIT_POLLIN)) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] ssize_t taken = read(wakeFd_, &wakes, sizeof wakes);
        }
    }
    polling_.store(false);
}

void URLSessionEngine::runCommands() {
    for (;;) {
        {
            std::lock_guard lock(commandsMutex_);
            if (commands_.empty()) return;
            runningCommands_.swap(commands_);
        }
        for (auto& c : runningCommands_)
            c();
        runningCommands_.clear();
    }
}

void URLSessionEngine::run() {
    for (;;) {
        runCommands();
        if (stopping_ && active_.empty() && parked_.empty()) break;
        int running = 0;
        curl_multi_perform(multi_, &running);
        harvest();
        checkTimeouts();
        flushDelegateBatch();
        if (stopping_ && active_.empty() && parked_.empty()) continue;
        waitForWork();
    }
    onDelegateQueue(
        [](const std::shared_ptr<URLSessionDelegate>& d, const std::shared_ptr<URLSession>& s) {
            d->didBecomeInvalid(s, std::nullopt);
        });
    flushDelegateBatch();
}

int URLSessionEngine::pollTimeoutMs() {
    long curlMs = -1;
    curl_multi_timeout(multi_, &curlMs);
    long wait = (curlMs < 0 || curlMs > 1000) ? 1000 : curlMs;
    auto now = transfer::now();
    for (auto& [easy, t] : active_) {
        auto deadline = t->deadline();
        if (deadline - now >= std::chrono::milliseconds(wait)) continue;
        long ms =
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
            1;
        wait = std::max(0L, std::min(wait, ms));
    }
    return static_cast<int>(wait);
}

void URLSessionEngine::harvest() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it != active_.end()) finishTransfer(*it->second, msg->data.result);
    }
}

namespace {
// Ends a low-speed window: false when too few bytes moved in it. A transfer held back (paused,
// or waiting for its body stream) starts a fresh window instead of being judged.
bool fastEnough(Transfer& t, dispatch::TimePoint now, double limit) {
    if (t.speedWindow.count() <= 0 || now < t.speedWindowStart + t.speedWindow) return true;
    const double seconds = std::chrono::duration<double>(t.speedWindow).count();
    const bool fast = t.isHeld() || static_cast<double>(t.speedWindowBytes) >= limit * seconds;
    t.speedWindowStart = now;
    t.speedWindowBytes = 0;
    return fast;
}
} // namespace

void URLSessionEngine::checkTimeouts() {
    auto now = transfer::now();
    std::vector<Transfer*> expired;
    for (auto& [easy, t] : active_)
        // The speed window first: one that ended is judged and begins again, so the deadline
        // that follows is that of the idle and resource times or the next window.
        if (!fastEnough(*t, now, configuration_.lowSpeedLimit) || now >= t->deadline())
            expired.push_back(t.get());
    for (Transfer* t : expired) {
        auto owned = takeTransfer(t);
        auto url = owned->request->url;
        complete(std::move(owned), makeURLError(URLErrorTimedOut, url));
    }
}

Transfer* URLSessionEngine::findTransfer(const URLSessionTask* task) {
    for (auto& [easy, t] : active_)
        if (t->task.get() == task) return t.get();
    return nullptr;
}

std::unique_ptr<Transfer> URLSessionEngine::takeTransfer(Transfer* t) {
    auto it = active_.find(t->easy);
    if (it == active_.end()) return nullptr;
    std::unique_ptr<Transfer> owned = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, owned->easy);
    return owned;
}

void URLSessionEngine::start(std::shared_ptr<URLSessionTask> task) {
    // The delegate is held from resume() on, so a caller may let go of it at once.
    post([this, task, delegate = delegate_.lock()] {
        if (task->state() != URLSessionTaskState::Running &&
            task->state() != URLSessionTaskState::Suspended)
            return; // cancelled before it began
        std::optional<Error> failure;
        auto t = std::make_unique<Transfer>();
        {
            std::lock_guard lock(tasksMutex_);
            if (auto it = startFailures_.find(task->taskIdentifier()); it != startFailures_.end()) {
                failure = std::move(it->second);
                startFailures_.erase(it);
            }
            if (auto it = resumeData_.find(task->taskIdentifier()); it != resumeData_.end()) {
                t->resume = std::move(it->second);
                resumeData_.erase(it);
            }
        }
        if (failure) {
            completeUnstarted(task, std::move(*failure));
            return;
        }
        t->engine = this;
        t->task = task;
        t->delegateInFlight = delegate;
        {
            std::lock_guard lock(task->mutex_);
            t->request = task->current_;
        }
        if (configuration_.timeoutIntervalForResource > 0)
            t->resourceDeadline =
                transfer::now() + transfer::seconds(configuration_.timeoutIntervalForResource);
        if (configuration_.lowSpeedLimit > 0 && configuration_.lowSpeedTime > 0) {
            t->speedWindow = transfer::seconds(configuration_.lowSpeedTime);
            t->speedWindowStart = transfer::now();
        }
        launch(std::move(t));
        if (task->state() == URLSessionTaskState::Suspended)
            if (Transfer* started = findTransfer(task.get())) {
                started->paused = true;
                applyPause(*started);
            }
    });
}

void URLSessionEngine::finishTransfer(Transfer& transfer, int curlCode) {
    auto t = takeTransfer(&transfer);
    if (!t) return;
    auto code = static_cast<CURLcode>(curlCode);
    if (t->redirecting && (code == CURLE_OK || t->redirectBodyCut)) {
        handleRedirect(std::move(t));
        return;
    }
    if (t->authenticating && (code == CURLE_OK || t->redirectBodyCut)) {
        retryWithCredential(std::move(t));
        return;
    }
    std::optional<Error> error;
    if (t->trustError) {
        error = t->trustError;
    } else if (t->answerError) {
        error = t->answerError;
    } else if (t->streamFailed) {
        error = makeURLError(URLErrorRequestBodyStreamExhausted, t->request->url);
        if (t->bodyStream && t->bodyStream->streamError())
            error->userInfo.set(kUnderlyingErrorKey, errorValue(*t->bodyStream->streamError()));
    } else if (t->writeFailed) {
        error = makeURLError(URLErrorCannotWriteToFile, t->request->url);
    } else if (t->budgetExceeded) {
        error = makeURLError(URLErrorDataLengthExceedsMaximum, t->request->url);
    } else if (code != CURLE_OK) {
        error = errorForCurlCode(code, t->request->url);
    } else if (!t->responseDelivered) {
        deliverResponse(*t);
        error = t->answerError;
    }
    if (!error && t->rangeEnd >= 0 && t->written != t->rangeEnd)
        error = makeURLError(URLErrorBadServerResponse, t->request->url,
                             "The server's answer ended before the end of its Content-Range");
    if (!error) finishCaching(*t);
    complete(std::move(t), std::move(error));
}

void URLSessionEngine::detach(Transfer& t) {
    if (t.headerList) curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
    if (t.easy) {
        if (spareHandles_.size() < transfer::kMaxSpareHandles)
            spareHandles_.push_back({t.easy, t.setUpForPlainGet});
        else
            curl_easy_cleanup(t.easy);
        t.easy = nullptr;
    }
    if (t.bodyStream) {
        t.bodyStream->setBytesAvailableHandler(nullptr);
        if (t.bodyStream->streamStatus() != StreamStatus::Closed) t.bodyStream->close();
    }
    if (t.downloadFile) {
        std::fclose(t.downloadFile);
        t.downloadFile = nullptr;
    }
}

void URLSessionEngine::complete(std::unique_ptr<Transfer> t, std::optional<Error> error) {
    // A handle whose transfer failed or was cut short is reset before its next use.
    if (error) t->setUpForPlainGet = false;
    // The timings live on the easy handle, which detach() hands back to the spare pool.
    std::shared_ptr<URLSessionTaskMetrics> timed;
    if (t->easy) timed = collectMetrics(*t);
    std::string download = error ? std::string() : t->downloadPath;
    // The file's lock stays held (on a descriptor of its own) until the delegate has taken the
    // file and its name is gone: another process's start never removes a file being handed over.
    std::shared_ptr<void> fileLock;
    if (!download.empty() && t->downloadFile) {
        const int held = ::dup(fileno(t->downloadFile));
        if (held >= 0) fileLock = std::shared_ptr<void>(nullptr, [held](void*) { ::close(held); });
    }
    detach(*t);
    auto task = t->task;
    {
        std::lock_guard lock(task->mutex_);
        task->state_ = URLSessionTaskState::Completed;
        task->error_ = error;
    }
    // A partial file the answer replaced goes once the new file is complete, or once resume
    // data for the new file supersedes it.
    if (!t->stalePartial.empty() && (!error || t->keepPartial)) unlink(t->stalePartial.c_str());
    if (!t->downloadPath.empty() && error && !t->keepPartial) {
        // A partial file being continued is given back as its resume data describes it, so
        // that resume data can continue it again; a file of this task alone goes.
        if (!t->resume)
            unlink(t->downloadPath.c_str());
        else if (truncate(t->downloadPath.c_str(), t->resume->bytesReceived) != 0)
            Log::format("URL session: the partial file %s could not be cut back to %lld bytes",
                        t->downloadPath.c_str(), static_cast<long long>(t->resume->bytesReceived));
    }
    auto metrics = std::move(timed);
    // The body's share of the budget is given back once the completion has been delivered
    // (or dropped): the delegate holds the bytes until then.
    std::shared_ptr<void> budgetShare;
    if (t->budgetCharged && configuration_.responseBodyBudget)
        budgetShare =
            std::shared_ptr<void>(nullptr, [budget = configuration_.responseBodyBudget,
                                            n = t->budgetCharged](void*) { budget->give(n); });
    onDelegateQueue(
        [task, error, download, metrics, budgetShare,
         fileLock](const std::shared_ptr<URLSessionDelegate>& d,
                   const std::shared_ptr<URLSession>& s) mutable {
            if (!download.empty()) {
                d->didFinishDownloadingToURL(s, task, URL::fileURL(download));
                unlink(download.c_str());
                fileLock.reset();
            }
            if (metrics) d->didFinishCollectingMetrics(s, task, metrics);
            d->didCompleteWithError(s, task, error);
        },
        std::move(t->delegateInFlight));
}

void URLSessionEngine::completeUnstarted(const std::shared_ptr<URLSessionTask>& task, Error error) {
    auto t = std::make_unique<Transfer>();
    t->engine = this;
    t->task = task;
    t->delegateInFlight = delegate_.lock();
    complete(std::move(t), std::move(error));
}

void URLSessionEngine::pause(std::shared_ptr<URLSessionTask> task, bool paused) {
    post([this, task, paused] {
        Transfer* t = findTransfer(task.get());
        if (!t || t->paused == paused) return;
        t->paused = paused;
        applyPause(*t);
        t->touch();
    });
}

void URLSessionEngine::cancel(std::shared_ptr<URLSessionTask> task) {
    post([this, task] { cancelNow(task); });
}

void URLSessionEngine::cancelNow(const std::shared_ptr<URLSessionTask>& task) {
    {
        auto url = task->currentRequest().url;
        if (Transfer* t = findTransfer(task.get())) {
            // What the delegate has not yet been given is dropped: the cancel ends the task
            // at once, not after a backlog of deliveries.
            t->flow->dropped = true;
            complete(takeTransfer(t), makeURLError(URLErrorCancelled, url));
            return;
        }
        auto it = parked_.find(task->taskIdentifier());
        if (it != parked_.end()) {
            auto owned = std::move(it->second);
            parked_.erase(it);
            complete(std::move(owned), makeURLError(URLErrorCancelled, url));
            return;
        }
        if (task->state() == URLSessionTaskState::Canceling)
            completeUnstarted(task, makeURLError(URLErrorCancelled, url));
    }
}

void URLSessionEngine::invalidate(bool cancelRunning) {
    if (invalidated_.exchange(true)) return;
    post([this, cancelRunning] {
        stopping_ = true;
        if (!cancelRunning) return;
        std::vector<std::shared_ptr<URLSessionTask>> running;
        for (auto& [easy, t] : active_)
            running.push_back(t->task);
        for (auto& [id, t] : parked_)
            running.push_back(t->task);
        for (auto& task : running)
            task->cancel();
    });
}

void URLSessionEngine::getTasks(URLSession::TasksHandler handler) {
    std::vector<std::shared_ptr<URLSessionTask>> data, upload, download;
    {
        std::lock_guard lock(tasksMutex_);
        for (auto& [id, weak] : tasks_) {
            auto task = weak.lock();
            if (!task || task->state() == URLSessionTaskState::Completed) continue;
            switch (task->kind()) {
            case URLSessionTask::Kind::Data:
                data.push_back(task);
                break;
            case URLSessionTask::Kind::Upload:
                upload.push_back(task);
                break;
            case URLSessionTask::Kind::Download:
                download.push_back(task);
                break;
            }
        }
    }
    queue_->addOperation([handler = std::move(handler), data, upload, download] {
        handler(data, upload, download);
    });
}

} // namespace qx
