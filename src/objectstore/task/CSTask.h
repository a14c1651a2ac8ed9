#pragma once
#include "objectstore/task/CSCancellationToken.h"
#include "objectstore/task/CSException.h"
#include "objectstore/task/CSExecutor.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CSTask;
using CSTaskPtr = std::shared_ptr<CSTask>;

// Domain and code of the error that aggregates several failed tasks ("errors" holds them).
inline constexpr const char* CSTaskErrorDomain = "tasks";
inline constexpr std::int64_t CSTaskMultipleErrorsError = 80175001;

// A one-shot holder of an outcome: a result (an absent result is a success too), an error, an
// exception or cancellation. Continuations chained to it run once it has ended, in the order
// they were added; with the default executor they run inline on the thread that settles it.
// Every operation of the object-storage client answers one.
//
// A result is a qx::Value (records travel as objects inside it). A continuation answers a
// Value too; a Value holding a CSTask is adopted: the continuation's task ends as that one.
class CSTask : public qx::Object {
public:
    using ContinuationBlock = std::function<qx::Value(const CSTaskPtr& task)>;
    using CompletedBlock = std::function<void(bool success, const std::optional<qx::Error>& error,
                                              const qx::Value& result)>;
    using ExecutorPtr = std::shared_ptr<CSExecutor>;
    using TokenPtr = std::shared_ptr<CSCancellationToken>;

    // A pending task; settle it with the try... operations (or through a completion source).
    static CSTaskPtr create();

    static CSTaskPtr taskWithResult(qx::Value result = {});
    static CSTaskPtr taskWithError(qx::Error error);
    static CSTaskPtr taskWithException(CSException exception);
    static CSTaskPtr cancelledTask();
    // Ends when every task has ended: exceptions outrank errors, which outrank cancellation.
    static CSTaskPtr taskForCompletionOfAllTasks(const std::vector<CSTaskPtr>& tasks);
    // As above; the result is the list of the tasks' results (null for an absent one).
    static CSTaskPtr taskForCompletionOfAllTasksWithResults(const std::vector<CSTaskPtr>& tasks);
    // The first success wins; with none, cancellation outranks exceptions and errors.
    static CSTaskPtr taskForCompletionOfAnyTask(const std::vector<CSTaskPtr>& tasks);
    // An absent result after the delay on the replaceable clock.
    static CSTaskPtr taskWithDelay(std::int32_t millis);
    static CSTaskPtr taskWithDelay(std::int32_t millis, const TokenPtr& token);
    static CSTaskPtr taskFromExecutor(const ExecutorPtr& executor,
                                      std::function<qx::Value()> block);

    qx::Value result() const;
    std::optional<qx::Error> error() const;
    std::optional<CSException> exception() const;
    bool isCancelled() const;
    bool isFaulted() const;
    bool isCompleted() const;
    // Neither cancelled nor faulted (a pending task counts as successful).
    bool isSuccessful() const;
    // Cancelled: client error 5; an error: that error; an exception: client error 9; else none.
    std::optional<qx::Error> toError() const;

    CSTaskPtr continueWithBlock(ContinuationBlock block);
    CSTaskPtr continueWithBlock(ContinuationBlock block, const TokenPtr& token);
    CSTaskPtr continueWithExecutor(const ExecutorPtr& executor, ContinuationBlock block);
    CSTaskPtr continueWithExecutor(const ExecutorPtr& executor, ContinuationBlock block,
                                   const TokenPtr& token);
    // Success-only continuations: a failed or cancelled task passes through unchanged.
    CSTaskPtr continueWithSuccessBlock(ContinuationBlock block);
    CSTaskPtr continueWithSuccessBlock(ContinuationBlock block, const TokenPtr& token);
    CSTaskPtr continueWithExecutorWithSuccessBlock(const ExecutorPtr& executor,
                                                   ContinuationBlock block);
    CSTaskPtr continueWithExecutorSuccessBlock(const ExecutorPtr& executor, ContinuationBlock block,
                                               const TokenPtr& token);

    // Blocks the calling thread until the task has ended (warns when that is the main thread).
    void waitUntilFinished();
    // Calls block once, on the default executor, with (true, none, result) on success and
    // (false, toError(), nil) otherwise.
    void completed(CompletedBlock block);

    // Settle the task; false when it had already ended (it keeps its first outcome).
    bool trySetResult(qx::Value result);
    bool trySetError(qx::Error error);
    bool trySetException(CSException exception);
    bool trySetCancelled();

    std::string className() const override { return "CSTask"; }
    std::string description() const override;

    CSTask() = default; // use create(); tasks must be owned by a shared_ptr

private:
    using Callback = std::function<void(const CSTaskPtr& self)>;
    template <class Setter> bool settle(Setter&& setter);
    CSTaskPtr self();

    mutable std::recursive_mutex monitor_;
    std::mutex conditionMutex_;
    std::condition_variable condition_;
    std::atomic<bool> completed_{false};
    bool cancelled_ = false;
    bool faulted_ = false;
    qx::Value result_;
    std::optional<qx::Error> error_;
    std::optional<CSException> exception_;
    std::vector<Callback> callbacks_;
};

// The error of client code 9 for an exception: "Catch exception - <reason>".
qx::Error csExceptionError(const CSException& exception);
