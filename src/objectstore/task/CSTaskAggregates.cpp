// The aggregate tasks: all of a list, all with their results, any of a list.
#include "objectstore/task/CSTask.h"
#include "objectstore/task/CSTaskCompletionSource.h"

#include "platform/foundation/ErrorObject.h"

namespace {

// What the finished tasks of an aggregate left behind. The last one to finish settles it.
struct Tally {
    explicit Tally(std::size_t count) : remaining(static_cast<std::int32_t>(count)) {}
    // Holds the full count before any continuation is attached: tasks that have already ended can
    // run theirs inline during the loop, and a count raised task by task could reach 0 early.
    std::atomic<std::int32_t> remaining;
    std::atomic<std::int32_t> cancelled{0};
    std::atomic<std::int32_t> settled{0};
    std::mutex lock;
    std::vector<qx::Error> errors;
    std::vector<CSException> exceptions;
    std::shared_ptr<CSTaskCompletionSource> source = CSTaskCompletionSource::taskCompletionSource();

    // Files the task's failure; answers true when it was a success.
    bool record(const CSTaskPtr& t) {
        if (auto e = t->exception()) {
            std::lock_guard guard(lock);
            // Failures are kept in the order they are recorded, which may differ from the order of
            // the list.
            exceptions.push_back(*e);
        } else if (auto err = t->error()) {
            std::lock_guard guard(lock);
            errors.push_back(*err);
        } else if (t->isCancelled()) {
            ++cancelled;
        } else {
            return true;
        }
        return false;
    }

    // Settles with the exceptions, else the errors; false when there were neither.
    bool settleFailures() {
        std::lock_guard guard(lock);
        // Errors are dropped as soon as there is an exception: two exceptions and one error give
        // an aggregate that lists the two exceptions.
        if (exceptions.size() == 1) return source->trySetException(exceptions.front()), true;
        if (exceptions.size() > 1) {
            qx::Array list;
            for (auto& e : exceptions)
                list.push_back(qx::Value(std::make_shared<CSExceptionObject>(e)));
            source->trySetException(CSException(CSMultipleExceptionsException,
                                                "There were multiple exceptions.",
                                                qx::Dictionary{{"exceptions", list}}));
            return true;
        }
        if (errors.size() == 1) return source->trySetError(errors.front()), true;
        if (errors.size() > 1) {
            qx::Array list;
            for (auto& e : errors)
                list.push_back(qx::errorValue(e));
            source->trySetError(qx::Error(CSTaskErrorDomain, CSTaskMultipleErrorsError,
                                          qx::Dictionary{{"errors", list}}));
            return true;
        }
        return false;
    }
};

} // namespace

CSTaskPtr CSTask::taskForCompletionOfAllTasks(const std::vector<CSTaskPtr>& tasks) {
    // With no tasks, no continuation would run and the source would stay unsettled.
    if (tasks.empty()) return taskWithResult({});
    auto tally = std::make_shared<Tally>(tasks.size());
    for (const auto& task : tasks) {
        task->continueWithBlock([tally](const CSTaskPtr& t) -> qx::Value {
            // Recording comes before the decrement, so the continuation that reaches 0 sees every
            // failure. Three tasks bring the count to 2, 1 and 0, and just one of them gets the 0.
            tally->record(t);
            if (--tally->remaining == 0) {
                if (tally->settleFailures()) return {};
                // Reached with no exception and no error; a single cancelled task is then enough
                // to cancel the aggregate.
                if (tally->cancelled > 0)
                    tally->source->trySetCancelled();
                else
                    tally->source->trySetResult({});
            }
            return {};
        });
    }
    return tally->source->task();
}

// The success chain turns an exception of the aggregate into a client error. An empty list ends
// with an empty array.
CSTaskPtr CSTask::taskForCompletionOfAllTasksWithResults(const std::vector<CSTaskPtr>& tasks) {
    return taskForCompletionOfAllTasks(tasks)->continueWithSuccessBlock(
        [tasks](const CSTaskPtr&) -> qx::Value {
            // Runs only when every task succeeded. Reading the captured list keeps the results in
            // its order, whichever task finished first.
            qx::Array results;
            for (const auto& t : tasks) {
                qx::Value r = t->result();
                // Null holds the place of an absent result, so 1, absent, 3 becomes [1, null, 3]
                // and indexes still match the tasks.
                results.push_back(r.isNil() ? qx::Value::null() : std::move(r));
            }
            return results;
        });
}

CSTaskPtr CSTask::taskForCompletionOfAnyTask(const std::vector<CSTaskPtr>& tasks) {
    if (tasks.empty()) return taskWithResult({});
    auto tally = std::make_shared<Tally>(tasks.size());
    for (const auto& task : tasks) {
        task->continueWithBlock([tally](const CSTaskPtr& t) -> qx::Value {
            if (tally->record(t)) {
                std::int32_t expected = 0;
                // Several tasks may succeed; only the one that moves settled from 0 to 1 passes on
                // its result. The remaining tasks are not cancelled.
                if (tally->settled.compare_exchange_strong(expected, 1))
                    tally->source->trySetResult(t->result());
            }
            if (--tally->remaining == 0) {
                std::int32_t expected = 0;
                // A success claims settled before its own decrement, so 0 here means that none
                // succeeded. Without a cancellation there is then at least one exception or error
                // for settleFailures.
                if (tally->settled.compare_exchange_strong(expected, 1)) {
                    if (tally->cancelled > 0)
                        tally->source->trySetCancelled();
                    else
                        tally->settleFailures();
                }
            }
            return {};
        });
    }
    return tally->source->task();
}
