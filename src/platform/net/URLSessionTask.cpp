/*
 * Keeps a task's state and counters and passes resume, suspend and cancel on to the engine that
 * does the transfer. State changes are made under mutex_, which the engine also takes when it
 * updates the same fields, and the engine and the hook are called only after it is released. The
 * engine is held weakly, so each call has to cope with its being gone. The resume and suspend hook
 * is shared by all tasks and has its own mutex.
 */
#include "platform/net/URLSessionTask.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionEngine.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

std::mutex hookMutex;
URLSessionTask::StateHook& hook() {
    // Allocated once and never freed, so a task that calls the hook during program exit still
    // finds it.
    static URLSessionTask::StateHook* h = new URLSessionTask::StateHook();
    return *h;
}

// Copies the hook under the lock and calls the copy outside it, so a hook may itself call
// setResumeSuspendHook without deadlocking. An empty hook is skipped.
void callHook(const std::shared_ptr<URLSessionTask>& task, bool resumed) {
    URLSessionTask::StateHook h;
    {
        std::lock_guard lock(hookMutex);
        h = hook();
    }
    if (h) h(task, resumed);
}

} // namespace

// Both requests start as one shared object; a redirect later replaces current_ alone. Since
// current_ is initialized from original_, the class must declare original_ first.
URLSessionTask::URLSessionTask(Kind kind, std::uint64_t identifier, URLRequest request,
                               std::weak_ptr<URLSessionEngine> engine)
    : kind_(kind), identifier_(identifier), engine_(std::move(engine)),
      original_(std::make_shared<const URLRequest>(std::move(request))), current_(original_) {}

void URLSessionTask::setResumeSuspendHook(StateHook h) {
    std::lock_guard lock(hookMutex);
    hook() = std::move(h);
}

std::string URLSessionTask::className() const {
    switch (kind_) {
    case Kind::Upload:
        return "NSURLSessionUploadTask";
    case Kind::Download:
        return "NSURLSessionDownloadTask";
    // Any kind but upload and download goes by the data task's name.
    default:
        return "NSURLSessionDataTask";
    }
}

URLRequest URLSessionTask::originalRequest() const {
    std::lock_guard lock(mutex_);
    return *original_;
}
URLRequest URLSessionTask::currentRequest() const {
    // The engine's restart swaps this pointer under the same mutex; the caller gets its own copy
    // of the request.
    std::lock_guard lock(mutex_);
    return *current_;
}
std::shared_ptr<HTTPURLResponse> URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}
URLSessionTaskState URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
std::optional<Error> URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
void URLSessionTask::setPriority(float priority) {
    // NaN is caught first because clamp's comparisons would let it through. Otherwise 1.7 becomes
    // 1 and -2 becomes 0.
    priority_ = std::isnan(priority) ? kPriorityDefault : std::clamp(priority, 0.0f, 1.0f);
}

std::string URLSessionTask::taskDescription() const {
    std::lock_guard lock(mutex_);
    return description_;
}
void URLSessionTask::setTaskDescription(std::string description) {
    std::lock_guard lock(mutex_);
    description_ = std::move(description);
}
std::int64_t URLSessionTask::countOfBytesReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::int64_t URLSessionTask::countOfBytesExpectedToReceive() const {
    std::lock_guard lock(mutex_);
    return expectedToReceive_;
}
std::int64_t URLSessionTask::countOfBytesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
std::int64_t URLSessionTask::countOfBytesExpectedToSend() const {
    std::lock_guard lock(mutex_);
    return expectedToSend_;
}

// The first resume starts the transfer and later ones unpause it. The hook is told whenever the
// task was not already Running, even if nothing is left to start.
void URLSessionTask::resume() {
    // Needs a task owned by a shared_ptr; self also keeps it alive through the hook and engine
    // calls.
    auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
    URLSessionTaskState previous;
    bool begin = false, unpause = false;
    {
        std::lock_guard lock(mutex_);
        previous = state_;
        if (state_ == URLSessionTaskState::Suspended) {
            state_ = URLSessionTaskState::Running;
            // started_ changes together with the state, so of two concurrent resumes only one
            // starts the task; the other finds it Running.
            begin = !started_;
            unpause = started_;
            started_ = true;
        }
    }
    // Announced before the engine has the task: a fast transfer could otherwise complete, and
    // its manager forget it, before the resume is announced.
    if (previous != URLSessionTaskState::Running) callHook(self, true);
    if (auto engine = engine_.lock()) {
        if (begin) engine->start(self);
        if (unpause) engine->pause(self, false);
    }
}

void URLSessionTask::suspend() {
    auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
    URLSessionTaskState previous;
    bool pause = false;
    {
        std::lock_guard lock(mutex_);
        previous = state_;
        if (state_ == URLSessionTaskState::Running) {
            state_ = URLSessionTaskState::Suspended;
            pause = true;
        }
    }
    // Here the engine is told before the hook, the reverse of resume. Only a Running task is
    // paused, so a suspend before the first resume does nothing.
    if (pause)
        if (auto engine = engine_.lock()) engine->pause(self, true);
    if (previous != URLSessionTaskState::Suspended) callHook(self, false);
}

// Marks the task Canceling at once and leaves completion to the engine. A second call, or one on a
// completed task, returns without effect.
void URLSessionTask::cancel() {
    auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling)
            return;
        state_ = URLSessionTaskState::Canceling;
        // A handshake waiting on a trust answer is released at once.
        if (challengeWait_) {
            // The wait's mutex is taken while mutex_ is held, here and in
            // cancelByProducingResumeData; code that took them in the opposite order could
            // deadlock.
            std::lock_guard waitLock(challengeWait_->mutex);
            challengeWait_->cancelled = true;
            challengeWait_->cv.notify_all();
        }
    }
    if (auto engine = engine_.lock()) {
        engine->cancel(self);
        return;
    }
    // With the engine gone nothing else would finish the task, so it is completed here with the
    // cancelled error.
    std::lock_guard lock(mutex_);
    state_ = URLSessionTaskState::Completed;
    error_ = makeURLError(URLErrorCancelled, current_->url);
}

// The handler is passed to the engine if the task is still live and the engine exists; otherwise
// it is called here, on the caller's thread, with nullopt.
void URLSessionTask::cancelByProducingResumeData(std::function<void(std::optional<Data>)> handler) {
    auto self = std::static_pointer_cast<URLSessionTask>(shared_from_this());
    auto engine = engine_.lock();
    {
        std::lock_guard lock(mutex_);
        bool over =
            state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling;
        if (!over && engine) {
            // Set before the engine is called, so a later cancel returns early and does not
            // compete with the making of resume data.
            state_ = URLSessionTaskState::Canceling;
            if (challengeWait_) {
                std::lock_guard waitLock(challengeWait_->mutex);
                challengeWait_->cancelled = true;
                challengeWait_->cv.notify_all();
            }
        } else {
            over = true;
        }
        // From here on a non-null engine means that this call made the transition to Canceling.
        if (over) engine.reset();
    }
    if (engine) {
        engine->cancelByProducingResumeData(self, std::move(handler));
        return;
    }
    // Returns at once if the task was already over; if only the engine was gone, it completes the
    // task before the handler runs.
    cancel();
    if (handler) handler(std::nullopt);
}

} // namespace qx
