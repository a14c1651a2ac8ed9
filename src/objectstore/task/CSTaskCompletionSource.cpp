/*
 * Ends a task from its producing side, turning a refused attempt into an exception. Each throwing
 * call passes its value to the matching try call on the shared task and raises
 * CSInternalInconsistencyException when that answers false, so a second outcome is reported rather
 * than silently dropped.
 */
#include "objectstore/task/CSTaskCompletionSource.h"

std::shared_ptr<CSTaskCompletionSource> CSTaskCompletionSource::taskCompletionSource() {
    return std::make_shared<CSTaskCompletionSource>();
}

void CSTaskCompletionSource::setResult(qx::Value result) {
    if (!task_->trySetResult(std::move(result)))
        throw CSException(CSInternalInconsistencyException,
                          "Cannot set the result on a completed task.");
}

void CSTaskCompletionSource::setError(qx::Error error) {
    if (!task_->trySetError(std::move(error)))
        throw CSException(CSInternalInconsistencyException,
                          "Cannot set the error on a completed task.");
}

void CSTaskCompletionSource::setException(CSException exception) {
    if (!task_->trySetException(std::move(exception)))
        throw CSException(CSInternalInconsistencyException,
                          "Cannot set the exception on a completed task.");
}

// Throws if, say, setResult ended the task first; a caller that may lose such a race uses
// trySetCancelled.
void CSTaskCompletionSource::cancel() {
    if (!task_->trySetCancelled())
        throw CSException(CSInternalInconsistencyException, "Cannot cancel a completed task.");
}
