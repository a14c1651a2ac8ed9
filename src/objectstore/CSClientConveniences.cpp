// The callback-style interface of the client: transfers that report a progress fraction and
// end in one completion callback, cancelled through the source they answer.
#include "objectstore/CSClient.h"
#include "objectstore/CSClientError.h"
#include "objectstore/task/CSCancellationToken.h"
#include "objectstore/task/CSTask.h"

#include "platform/foundation/Paths.h"

#include <sys/stat.h>

namespace {

// Turns the byte counts of the networking layer into a fraction. Without a callback it returns an
// empty block, so the request has no progress handler to call.
CSNetworkingProgressBlock fractionOf(const CSClient::CSFractionBlock& onProgress) {
    if (!onProgress) return {};
    return [onProgress](std::int64_t, std::int64_t total, std::int64_t expected) {
        // The first count is ignored, as the running total is enough: 512 of 2048 bytes gives
        // 0.25. An expected size of 0, as with an empty body, is skipped because there is nothing
        // to divide by.
        if (expected != 0) onProgress(static_cast<float>(total) / static_cast<float>(expected));
    };
}

// Runs `send` on the client's executor with the request tied to the source's cancellation, ends
// the progress with 1.0 and hands the task's outcome to `finish`.
template <class Request>
void runTransfer(const std::shared_ptr<CSClient>& client,
                 const std::shared_ptr<CSCancellationTokenSource>& source,
                 std::shared_ptr<Request> request,
                 std::function<CSTaskPtr(const std::shared_ptr<Request>&)> send,
                 CSClient::CSFractionBlock onProgress,
                 std::function<void(const CSTaskPtr&)> finish) {
    // The chain starts from a task that is already complete, so the work is handed straight to the
    // client's executor. The second continuation then sees how the transfer ended, whether well or
    // badly, and passes that to `finish`.
    CSTask::taskWithResult()
        ->continueWithExecutor(client->csOperationExecutor(),
                               [source, request, send, onProgress](const CSTaskPtr&) {
                                   // Declared outside the branch because it has to last through
                                   // the wait below and be disposed of after it. It stays null for
                                   // a transfer without a source, such as a delete.
                                   std::shared_ptr<CSCancellationTokenRegistration> registration;
                                   if (source) {
                                       // The observer is registered before the flag is read. With
                                       // the opposite order, a cancel arriving between the two
                                       // steps would be missed by both. With this order such a
                                       // cancel can reach the request twice, so cancel() has to
                                       // bear being repeated.
                                       registration =
                                           source->token()->registerCancellationObserverWithBlock(
                                               [request] { request->cancel(); });
                                       // Cancelled before this ran: the observer above is never
                                       // called.
                                       if (source->isCancellationRequested()) request->cancel();
                                   }
                                   auto task = send(request);
                                   // This holds a thread of the executor until the transfer ends.
                                   // Without the wait, the registration would be disposed of at
                                   // once and a later cancel would no longer reach the request.
                                   task->waitUntilFinished();
                                   // From here on a cancel of the source has no effect on the
                                   // finished request.
                                   if (registration) registration->dispose();
                                   // The final 1.0 comes after failures and cancellations too, and
                                   // before the completion callback. It means that the transfer is
                                   // over; only the completion callback tells whether it
                                   // succeeded.
                                   if (onProgress) onProgress(1.0f);
                                   // Returning the task itself, wrapped as a value, makes its
                                   // outcome the outcome of this step, which is what `finish` then
                                   // examines.
                                   return qx::Value(task);
                               })
        ->continueWithBlock([finish](const CSTaskPtr& task) {
            finish(task);
            return qx::Value();
        });
}

// Calling an empty std::function throws std::bad_function_call, so a missing callback is replaced
// by one that does nothing and the callers need no check of their own.
CSClient::CSCompletionBlock orNothing(CSClient::CSCompletionBlock block) {
    return block ? block : [](bool, const std::optional<qx::Error>&) {};
}

// Reduces a finished task to a flag and an error: (true, no error) when toError() finds nothing,
// otherwise (false, the error). The result object of the task is dropped.
std::function<void(const CSTaskPtr&)> flagCompletion(CSClient::CSCompletionBlock onCompleted) {
    return [onCompleted = orNothing(std::move(onCompleted))](const CSTaskPtr& task) {
        const auto error = task->toError();
        onCompleted(!error, error);
    };
}

// Fills in what uploads from memory and from a file have in common. The body is left unset, and
// the caller must add either uploadingData or uploadingFileURL before sending.
std::shared_ptr<CSPutObjectRequest> putRequest(const std::optional<std::string>& contentType,
                                               const qx::Dictionary& objectMeta,
                                               const std::string& bucket, const std::string& key,
                                               const CSClient::CSFractionBlock& onProgress) {
    auto request = std::make_shared<CSPutObjectRequest>();
    request->bucketName = bucket;
    request->objectKey = key;
    request->objectMeta = objectMeta;
    request->contentType = contentType;
    request->uploadProgress = fractionOf(onProgress);
    return request;
}

} // namespace

namespace {
// A put made of the request the caller's body went into.
std::shared_ptr<CSCancellationTokenSource>
putWithCallbacks(const std::shared_ptr<CSClient>& client,
                 const std::shared_ptr<CSPutObjectRequest>& request,
                 CSClient::CSCompletionBlock onCompleted, CSClient::CSFractionBlock onProgress) {
    // The source goes back to the caller while the transfer may still be running. The chain holds
    // a reference of its own, so dropping the returned one cancels nothing.
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    // The send function captures the client by shared pointer, which keeps the client alive until
    // the transfer is over even if its owner lets go. onProgress is passed again here for the
    // closing 1.0 only; the fractions before that come from the request's uploadProgress.
    runTransfer<CSPutObjectRequest>(
        client, source, request, [client](const auto& r) { return client->putObject(r); },
        onProgress, flagCompletion(std::move(onCompleted)));
    return source;
}
} // namespace

std::shared_ptr<CSCancellationTokenSource>
CSClient::uploadData(const qx::Data& data, const std::optional<std::string>& contentType,
                     const qx::Dictionary& objectMeta, const std::string& bucket,
                     const std::string& key, CSCompletionBlock onCompleted,
                     CSFractionBlock onProgress) {
    auto request = putRequest(contentType, objectMeta, bucket, key, onProgress);
    request->uploadingData = data;
    // shared_from_this() requires the client to be owned by a std::shared_ptr already; on a client
    // created in any other way it throws std::bad_weak_ptr. The other transfers here share this
    // precondition.
    return putWithCallbacks(shared_from_this(), request, std::move(onCompleted), onProgress);
}

std::shared_ptr<CSCancellationTokenSource>
CSClient::uploadFile(const std::string& path, const std::optional<std::string>& contentType,
                     const qx::Dictionary& objectMeta, const std::string& bucket,
                     const std::string& key, CSCompletionBlock onCompleted,
                     CSFractionBlock onProgress) {
    auto request = putRequest(contentType, objectMeta, bucket, key, onProgress);
    request->uploadingFileURL = qx::URL::fileURL(path);
    return putWithCallbacks(shared_from_this(), request, std::move(onCompleted), onProgress);
}

// With no file target set, the body is collected in memory and taken from the result, so the
// maxMemoryBodyBytes setting bounds its size. Larger objects belong in downloadToFileFromBucket.
std::shared_ptr<CSCancellationTokenSource>
CSClient::downloadToDataFromBucket(const std::string& bucket, const std::string& key,
                                   CSDataCompletionBlock onCompleted, CSFractionBlock onProgress) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    auto request = std::make_shared<CSGetObjectRequest>();
    request->bucketName = bucket;
    request->objectKey = key;
    request->downloadProgress = fractionOf(onProgress);
    auto self = shared_from_this();
    runTransfer<CSGetObjectRequest>(
        self, source, request, [self](const auto& r) { return self->getObject(r); }, onProgress,
        [onCompleted](const CSTaskPtr& task) {
            if (!onCompleted) return;
            if (auto error = task->toError()) return onCompleted(std::nullopt, error);
            // If the result is of another type or holds no data, the callback gets neither data
            // nor an error. A caller therefore has to test the data as well as the error.
            auto result = task->result().objectAs<CSGetObjectResult>();
            onCompleted(result ? result->downloadedData : std::nullopt, std::nullopt);
        });
    return source;
}

std::shared_ptr<CSCancellationTokenSource>
CSClient::downloadToFileFromBucket(const std::string& bucket, const std::string& key,
                                   const std::string& path, CSCompletionBlock onCompleted,
                                   CSFractionBlock onProgress) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    auto request = std::make_shared<CSGetObjectRequest>();
    request->bucketName = bucket;
    request->objectKey = key;
    // The file target is what separates this from the download to memory: the body goes to the
    // path, and the callback only learns of success or failure.
    request->downloadToFileURL = qx::URL::fileURL(path);
    request->downloadProgress = fractionOf(onProgress);
    auto self = shared_from_this();
    runTransfer<CSGetObjectRequest>(
        self, source, request, [self](const auto& r) { return self->getObject(r); }, onProgress,
        flagCompletion(std::move(onCompleted)));
    return source;
}

// A delete has no source and no progress, so runTransfer gets null for both and skips the
// cancellation steps. The caller has no handle with which to stop it.
void CSClient::deleteObjectInBucket(const std::string& bucket, const std::string& key,
                                    CSCompletionBlock onCompleted) {
    auto request = std::make_shared<CSDeleteObjectRequest>();
    request->bucketName = bucket;
    request->objectKey = key;
    auto self = shared_from_this();
    runTransfer<CSDeleteObjectRequest>(
        self, nullptr, request, [self](const auto& r) { return self->deleteObject(r); }, nullptr,
        flagCompletion(std::move(onCompleted)));
}

std::shared_ptr<CSCancellationTokenSource> CSClient::resumableUploadFile(
    const std::string& path, const std::optional<std::string>& contentType,
    const qx::Dictionary& objectMeta, const std::string& bucket, const std::string& key,
    CSCompletionBlock onCompleted, CSFractionBlock onProgress) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    auto self = shared_from_this();
    CSTask::taskWithResult()
        ->continueWithBlock([self, source, path, contentType, objectMeta, bucket, key,
                             onProgress](const CSTaskPtr&) -> qx::Value {
            struct stat st {};
            // A file that cannot be examined ends the chain here with an error naming the path,
            // before the records folder is created or any request is made.
            if (::stat(path.c_str(), &st) != 0)
                return qx::Value(CSTask::taskWithError(qx::Error(
                    qx::kCocoaErrorDomain, 260, qx::Dictionary{{"NSFilePath", qx::Value(path)}})));
            auto request = std::make_shared<CSResumableUploadRequest>();
            request->bucketName = bucket;
            // Keeps the server's upload and the local record when the upload is cancelled, so that
            // a later call for the same file can continue from the stored parts. With true, a
            // cancel would abort the upload and the next call would start over.
            request->deleteUploadIdOnCancelling = false;
            request->contentType = contentType;
            request->completeMetaHeader = objectMeta;
            // The record must be found again by a later call, so it goes to a fixed folder rather
            // than one chosen per call. An empty folder name would mean no record at all.
            const std::string records = qx::Paths::cachesDirectory();
            qx::Paths::createDirectories(records);
            request->recordDirectoryPath = records;
            request->uploadingFileURL = qx::URL::fileURL(path);
            request->objectKey = key;
            // The request owns the progress callback, so a shared pointer captured in it would
            // make the request keep itself alive for good. The weak pointer avoids that cycle.
            std::weak_ptr<CSResumableUploadRequest> weak = request;
            request->uploadProgress = [onProgress, source, weak](std::int64_t, std::int64_t total,
                                                                 std::int64_t expected) {
                if (onProgress && expected != 0)
                    onProgress(static_cast<float>(total) / static_cast<float>(expected));
                // The source is checked on each progress report, whether or not the caller gave a
                // progress callback, so a cancel takes effect at the next report.
                if (source->isCancellationRequested())
                    if (auto r = weak.lock()) r->cancel();
            };
            return qx::Value(self->resumableUpload(request));
        })
        ->continueWithBlock([onCompleted = orNothing(std::move(onCompleted))](const CSTaskPtr& t) {
            // Success is the last case, reached only when the task was not cancelled and has
            // neither error nor exception. A cancel noticed by the checks in runProcedure comes
            // back as an error and so takes the second branch; the first one covers a task that is
            // itself marked cancelled.
            if (t->isCancelled())
                onCompleted(
                    false, CSClientError(CSClientErrorCodeTaskCancelled, "This task is cancelled"));
            else if (auto error = t->error())
                onCompleted(false, error);
            else if (auto exception = t->exception())
                onCompleted(false, csExceptionError(*exception));
            else
                onCompleted(true, std::nullopt);
            return qx::Value();
        });
    return source;
}
