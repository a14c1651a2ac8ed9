#pragma once
#include "objectstore/task/CSTask.h"

// The producer side of a task. The set... operations raise an internal-inconsistency
// CSException when the task has already ended; the trySet... ones answer false instead.
class CSTaskCompletionSource {
public:
    static std::shared_ptr<CSTaskCompletionSource> taskCompletionSource();
    CSTaskCompletionSource() : task_(CSTask::create()) {}

    const CSTaskPtr& task() const { return task_; }

    void setResult(qx::Value result);
    void setError(qx::Error error);
    void setException(CSException exception);
    void cancel();
    bool trySetResult(qx::Value result) { return task_->trySetResult(std::move(result)); }
    bool trySetError(qx::Error error) { return task_->trySetError(std::move(error)); }
    bool trySetException(CSException e) { return task_->trySetException(std::move(e)); }
    bool trySetCancelled() { return task_->trySetCancelled(); }

private:
    CSTaskPtr task_;
};
