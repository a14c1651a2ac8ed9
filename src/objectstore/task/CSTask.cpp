/*
 * Settles one-shot tasks and chains continuations to them. The trySet operations go through
 * settle, which stores the first outcome, marks the task completed, wakes waiters and then hands
 * over the callbacks that continueWithExecutor saved. The other continuation methods funnel into
 * continueWithExecutor, whose new task is settled from the block's value, from what it threw, or
 * from a task it returned. monitor_ guards the outcome and the callback list, while
 * conditionMutex_ serves only the wait in waitUntilFinished.
 */
#include "objectstore/task/CSTask.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSLog.h"
#include "objectstore/task/CSTaskCompletionSource.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/Log.h"

#include <chrono>

qx::Error csExceptionError(const CSException& exception) {
    return CSClientError(CSClientErrorCodeExcpetionCatched,
                         "Catch exception - " + exception.description());
}

CSTaskPtr CSTask::create() {
    return std::make_shared<CSTask>();
}

CSTaskPtr CSTask::self() {
    return std::static_pointer_cast<CSTask>(shared_from_this());
}

// --- settling ---------------------------------------------------------------------------

template <class Setter> bool CSTask::settle(Setter&& setter) {
    std::vector<Callback> callbacks;
    {
        std::lock_guard monitor(monitor_);
        // A late settle leaves the first outcome alone: setter runs only past this test, so the
        // outcome fields are written once.
        if (completed_) return false;
        setter();
        {
            // waitUntilFinished tests completed_ under this mutex. Without it, the change and
            // notify_all could fall between that test and the sleep, and the waiter would not
            // wake. The flag is set after setter so that isCompleted, which takes no lock, answers
            // true only once the outcome is stored.
            std::lock_guard lock(conditionMutex_);
            completed_ = true;
        }
        // Taking the list under the monitor pairs with the check in continueWithExecutor: a
        // continuation is either in this list or finds completed_ true and is handed over there.
        callbacks = std::move(callbacks_);
        callbacks_.clear();
    }
    // Waiters wake before any continuation runs. The continuations run outside the monitor:
    // the outcome no longer changes, and a continuation that settles another task while a
    // second thread settles that one and queries this one cannot deadlock the two. Each
    // callback only hands its continuation to its executor; the default one runs it here.
    condition_.notify_all();
    // Keeps the task alive through the loop, as a callback may drop the last outside reference.
    CSTaskPtr me = self();
    for (auto& callback : callbacks)
        callback(me);
    return true;
}

bool CSTask::trySetResult(qx::Value result) {
    return settle([&] { result_ = std::move(result); });
}

bool CSTask::trySetError(qx::Error error) {
    return settle([&] {
        faulted_ = true;
        error_ = std::move(error);
    });
}

bool CSTask::trySetException(CSException exception) {
    return settle([&] {
        faulted_ = true;
        exception_ = std::move(exception);
    });
}

bool CSTask::trySetCancelled() {
    return settle([&] { cancelled_ = true; });
}

// --- queries -----------------------------------------------------------------------------

qx::Value CSTask::result() const {
    std::lock_guard monitor(monitor_);
    return result_;
}

std::optional<qx::Error> CSTask::error() const {
    std::lock_guard monitor(monitor_);
    return error_;
}

std::optional<CSException> CSTask::exception() const {
    std::lock_guard monitor(monitor_);
    return exception_;
}

bool CSTask::isCancelled() const {
    std::lock_guard monitor(monitor_);
    return cancelled_;
}

bool CSTask::isFaulted() const {
    std::lock_guard monitor(monitor_);
    return faulted_;
}

bool CSTask::isCompleted() const {
    return completed_.load();
}

bool CSTask::isSuccessful() const {
    std::lock_guard monitor(monitor_);
    return !cancelled_ && !faulted_;
}

// settle lets only one kind of outcome in, so at most one test matches. A pending task gives no
// error, like a successful one.
std::optional<qx::Error> CSTask::toError() const {
    std::lock_guard monitor(monitor_);
    if (cancelled_) return CSClientError(CSClientErrorCodeTaskCancelled, "This task is cancelled");
    if (error_) return error_;
    if (exception_) return csExceptionError(*exception_);
    return std::nullopt;
}

std::string CSTask::description() const {
    std::lock_guard monitor(monitor_);
    auto yesNo = [](bool b) { return b ? "YES" : "NO"; };
    std::string text = "<CSTask: " + cs_addressText(this) + "; completed = " + yesNo(completed_) +
                       "; cancelled = " + yesNo(cancelled_) + "; faulted = " + yesNo(faulted_) +
                       ";";
    if (completed_) text += " result = " + result_.description();
    return text + ">";
}

// --- continuations -----------------------------------------------------------------------

namespace {

// Ends `source`'s task as `inner` ended (cancellation also when the token asks for it).
void mirror(const CSTaskPtr& inner, const std::shared_ptr<CSTaskCompletionSource>& source,
            const CSTask::TokenPtr& token) {
    // The token is asked first, so a cancel requested while inner was running wins even if inner
    // ended with a result or a failure. An exception is passed on as the error csExceptionError
    // builds, so the adopting task has an error() and no exception().
    if (csIsCancellationRequested(token) || inner->isCancelled())
        source->trySetCancelled();
    else if (auto e = inner->exception())
        source->trySetError(csExceptionError(*e));
    else if (auto err = inner->error())
        source->trySetError(*err);
    else
        source->trySetResult(inner->result());
}

void logCaughtException(const CSException& e) {
    CSLogError("exception name: " + e.name);
    CSLogError("exception reason: " + e.reason);
}

} // namespace

// Returns the task of source; wrapped settles it, possibly before this method returns when the
// antecedent has ended and the executor runs inline.
CSTaskPtr CSTask::continueWithExecutor(const ExecutorPtr& executor, ContinuationBlock block,
                                       const TokenPtr& token) {
    auto source = CSTaskCompletionSource::taskCompletionSource();
    auto wrapped = [source, block = std::move(block), token](const CSTaskPtr& antecedent) {
        // Asked when the executor reaches the item, not when it was chained, so a cancel in
        // between still keeps block from running.
        if (csIsCancellationRequested(token)) {
            source->trySetCancelled();
            return;
        }
        qx::Value value;
        // Without this catch a throw from block would leave source unsettled and, with an inline
        // executor, escape into the code that settled the antecedent.
        try {
            value = block(antecedent);
        } catch (...) {
            CSException e = CSException::fromCurrentException();
            logCaughtException(e);
            source->trySetError(csExceptionError(e));
            return;
        }
        // Adoption: if block returns a task that later ends with the result 7, the continuation's
        // task ends with 7, not with a task object as its result.
        auto inner = value.objectAs<CSTask>();
        if (!inner) {
            source->trySetResult(std::move(value));
            return;
        }
        if (inner->isCompleted()) {
            mirror(inner, source, token);
            return;
        }
        // The token goes to mirror and not to continueWithBlock: there, a cancel would skip this
        // lambda and source would stay unsettled.
        inner->continueWithBlock([source, token](const CSTaskPtr& t) -> qx::Value {
            mirror(t, source, token);
            return {};
        });
    };
    ExecutorPtr exec = executor ? executor : CSExecutor::defaultExecutor();
    {
        // Test and push share one hold of the monitor, so settle cannot slip in between and leave
        // the callback in a list that is no longer drained.
        std::unique_lock monitor(monitor_);
        if (!completed_) {
            callbacks_.push_back([exec, wrapped](const CSTaskPtr& me) {
                exec->execute([me, wrapped] { wrapped(me); });
            });
            return source->task();
        }
    }
    CSTaskPtr me = self();
    // Runs after the monitor is released, because an inline executor calls block right here and
    // block may settle or query other tasks.
    exec->execute([me, wrapped = std::move(wrapped)] { wrapped(me); });
    return source->task();
}

CSTaskPtr CSTask::continueWithExecutor(const ExecutorPtr& executor, ContinuationBlock block) {
    return continueWithExecutor(executor, std::move(block), nullptr);
}

CSTaskPtr CSTask::continueWithBlock(ContinuationBlock block) {
    return continueWithExecutor(CSExecutor::defaultExecutor(), std::move(block), nullptr);
}

CSTaskPtr CSTask::continueWithBlock(ContinuationBlock block, const TokenPtr& token) {
    return continueWithExecutor(CSExecutor::defaultExecutor(), std::move(block), token);
}

CSTaskPtr CSTask::continueWithExecutorSuccessBlock(const ExecutorPtr& executor,
                                                   ContinuationBlock block, const TokenPtr& token) {
    // A token that is already cancelled ends the returned task at once, even while this task is
    // still pending.
    if (csIsCancellationRequested(token)) return cancelledTask();
    return continueWithExecutor(
        executor,
        [block = std::move(block)](const CSTaskPtr& t) -> qx::Value {
            // Returning t makes continueWithExecutor adopt it: an error or a cancellation is kept,
            // an exception arrives as the error from csExceptionError.
            if (t->isFaulted() || t->isCancelled()) return t;
            return block(t);
        },
        token);
}

CSTaskPtr CSTask::continueWithExecutorWithSuccessBlock(const ExecutorPtr& executor,
                                                       ContinuationBlock block) {
    return continueWithExecutorSuccessBlock(executor, std::move(block), nullptr);
}

CSTaskPtr CSTask::continueWithSuccessBlock(ContinuationBlock block) {
    return continueWithExecutorSuccessBlock(CSExecutor::defaultExecutor(), std::move(block),
                                            nullptr);
}

CSTaskPtr CSTask::continueWithSuccessBlock(ContinuationBlock block, const TokenPtr& token) {
    return continueWithExecutorSuccessBlock(CSExecutor::defaultExecutor(), std::move(block), token);
}

void CSTask::completed(CompletedBlock block) {
    // What block throws is caught and logged by the continuation and does not reach the caller.
    continueWithBlock([block = std::move(block)](const CSTaskPtr& t) -> qx::Value {
        if (t->isSuccessful())
            block(true, std::nullopt, t->result());
        else
            block(false, t->toError(), qx::Value());
        return {};
    });
}

void CSTask::waitUntilFinished() {
    if (qx::dispatch::Queue::isMainThread())
        qx::Log::write("Warning: A long-running operation is being executed on the main thread. "
                       "\n Break on warnBlockingOperationOnMainThread() to debug.");
    // Returns once the outcome is stored, possibly before the continuations have run. A thread
    // that must itself settle this task would block here forever.
    std::unique_lock lock(conditionMutex_);
    condition_.wait(lock, [this] { return completed_.load(); });
}

// --- constructors ------------------------------------------------------------------------

CSTaskPtr CSTask::taskWithResult(qx::Value result) {
    auto t = create();
    t->trySetResult(std::move(result));
    return t;
}

CSTaskPtr CSTask::taskWithError(qx::Error error) {
    auto t = create();
    t->trySetError(std::move(error));
    return t;
}

CSTaskPtr CSTask::taskWithException(CSException exception) {
    auto t = create();
    t->trySetException(std::move(exception));
    return t;
}

CSTaskPtr CSTask::cancelledTask() {
    auto t = create();
    t->trySetCancelled();
    return t;
}

CSTaskPtr CSTask::taskWithDelay(std::int32_t millis) {
    return taskWithDelay(millis, nullptr);
}

CSTaskPtr CSTask::taskWithDelay(std::int32_t millis, const TokenPtr& token) {
    if (csIsCancellationRequested(token)) return cancelledTask();
    auto source = CSTaskCompletionSource::taskCompletionSource();
    // A negative delay counts as 0. The token is looked at before the timer starts and when it
    // fires, not in between: a 5000 ms delay cancelled after 1000 ms still ends at 5000 ms, as
    // cancelled.
    qx::dispatch::after(std::chrono::milliseconds(millis < 0 ? 0 : millis),
                        qx::dispatch::Queue::global(), [source, token] {
                            if (csIsCancellationRequested(token))
                                source->trySetCancelled();
                            else
                                source->trySetResult({});
                        });
    return source->task();
}

CSTaskPtr CSTask::taskFromExecutor(const ExecutorPtr& executor, std::function<qx::Value()> block) {
    // Chaining to a finished task hands block to the executor at once and brings the continuation
    // rules along: a throw becomes an error, and a returned task is adopted.
    return taskWithResult({})->continueWithExecutor(
        executor, [block = std::move(block)](const CSTaskPtr&) { return block(); });
}
