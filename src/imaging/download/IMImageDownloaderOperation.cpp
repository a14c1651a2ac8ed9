/*
 * Runs one image transfer on behalf of several callers and gives them its outcome. main() creates
 * the task; the session's events then judge the response, gather the body and, on completion,
 * decrypt it and hand it on for decoding. Callers may join or leave along the way, and the last
 * one leaving cancels the whole operation. Shared state is changed under lock_, while callbacks,
 * modifiers and task or session cancellation run after it is released, usually on a copy of the
 * caller list. Callers must be answered before finishOperation(), which empties that list.
 */
#include "imaging/download/IMImageDownloaderOperation.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/download/IMImageError.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLError.h"

#include <algorithm>

namespace qx::imaging {

namespace {

// The buffer grows with the data; an announced length only reserves up to this much.
constexpr std::uint64_t kInitialReserveCap = 256 * 1024;

// started_ picks between these two texts when a caller joins a cancelled operation: the first once
// a task has been created, the second before that.
const char* kCancelledDuring = "Operation cancelled by user during sending the request";
const char* kCancelledBefore = "Operation cancelled by user before sending the request";

} // namespace

// The notification object exists from construction on, so response() and metrics() can read
// through it without a null check. The response modifier and decryptor are looked up in the
// context once, here, and later steps only test the pointers.
IMImageDownloaderOperation::IMImageDownloaderOperation(URLRequest request,
                                                       std::weak_ptr<URLSession> session,
                                                       IMImageDownloaderOptions options,
                                                       IMLoadContext context)
    : request_(std::move(request)), session_(std::move(session)), options_(options),
      context_(std::move(context)),
      notificationObject_(std::make_shared<IMImageDownloaderOperationObject>()),
      coderQueue_(dispatch::Queue::serial("com.trelwoven.IMImageDownloaderOperation.coderQueue")) {
    responseModifier_ = IMContextObject<IMImageDownloaderResponseModifier>(
        &context_, IMLoadContextDownloadResponseModifier);
    decryptor_ =
        IMContextObject<IMImageDownloaderDecryptor>(&context_, IMLoadContextDownloadDecryptor);
}

IMImageDownloaderOperation::~IMImageDownloaderOperation() = default;

// This object has a lock of its own because it travels with posted notifications: the main queue
// may read it while session events write to it, and it may outlive the operation.
std::shared_ptr<HTTPURLResponse> IMImageDownloaderOperationObject::response() const {
    std::lock_guard guard(lock_);
    return response_;
}

std::shared_ptr<URLSessionTaskMetrics> IMImageDownloaderOperationObject::metrics() const {
    std::lock_guard guard(lock_);
    return metrics_;
}

void IMImageDownloaderOperationObject::setResponse(std::shared_ptr<HTTPURLResponse> response) {
    std::lock_guard guard(lock_);
    response_ = std::move(response);
}

void IMImageDownloaderOperationObject::setMetrics(std::shared_ptr<URLSessionTaskMetrics> metrics) {
    std::lock_guard guard(lock_);
    metrics_ = std::move(metrics);
}

IMDownloadTokenPtr
IMImageDownloaderOperation::addHandlers(IMImageLoaderProgressBlock progress,
                                        IMImageLoaderCompletedBlock completed,
                                        std::optional<IMImageCoderOptions> decodeOptions) {
    // A caller with nothing to call and no options of its own is not registered; cancel(token)
    // accepts the resulting null and returns false.
    if (!progress && !completed && !decodeOptions) return nullptr;
    auto token = makeToken(std::move(progress), std::move(completed), std::move(decodeOptions));
    // The options a caller without any is decoded with (the context's key filter is the
    // caller's code: it runs before the lock).
    bool ownOptions = !token->decodeOptions;
    IMImageCoderOptions options =
        ownOptions ? IMLoaderDecodeOptions(request_.url,
                                           IMImageOptionsFromDownloaderOptions(options_), &context_)
                   : *token->decodeOptions;
    IMImagePtr image;
    std::optional<Data> data;
    std::optional<Error> error;
    {
        // The state is tested and the token added under one lock. Otherwise the operation could
        // close between the two steps and leave the new token on a list nobody answers from.
        std::lock_guard guard(lock_);
        // Cancellation is tested first because cancel() also sets closed_; in the other order a
        // cancelled operation would take the branch for ended ones.
        if (isCancelled())
            error = IMMakeImageError(IMImageErrorCancelled,
                                     started_ ? kCancelledDuring : kCancelledBefore);
        else if (closed_ || finished_)
            endedAnswerLocked(options, ownOptions, image, data, error);
        else {
            callbackTokens_.push_back(token);
            return token;
        }
    }
    // No transfer or decode will answer this caller any more: it hears the outcome now, by
    // the path every answer takes.
    deliver(token, std::move(image), std::move(data), std::move(error), true);
    return token;
}

bool IMImageDownloaderOperation::isExecuting() const {
    std::lock_guard guard(lock_);
    return executing_;
}

std::shared_ptr<HTTPURLResponse> IMImageDownloaderOperation::response() const {
    return notificationObject_->response();
}

std::shared_ptr<URLSessionTaskMetrics> IMImageDownloaderOperation::metrics() const {
    return notificationObject_->metrics();
}

void IMImageDownloaderOperation::didFinishCollectingMetrics(
    const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
    notificationObject_->setMetrics(metrics);
}

std::shared_ptr<URLSessionTask> IMImageDownloaderOperation::dataTask() const {
    std::lock_guard guard(lock_);
    return dataTask_;
}

// Returns a copy, so callbacks can run without the lock and the list may change while they do.
std::vector<IMDownloadTokenPtr> IMImageDownloaderOperation::snapshot() {
    std::lock_guard guard(lock_);
    return callbackTokens_;
}

void IMImageDownloaderOperation::deliver(const IMDownloadTokenPtr& token, IMImagePtr image,
                                         std::optional<Data> data, std::optional<Error> error,
                                         bool finished) {
    // A final answer goes out once per caller; a caller already answered (cancelled) gets
    // nothing more, partial images included.
    if (finished ? !token->claimFinal() : token->isAnswered()) return;
    // The claim above is made even without a completion block, so such a caller counts as answered
    // too.
    if (!token->completedBlock) return;
    // The block and its results are captured by value and nothing refers to the operation, so the
    // answer still arrives if the operation has gone by the time the queue runs it.
    IMContextCallbackQueue(&context_)->async(
        [block = token->completedBlock, image = std::move(image), data = std::move(data),
         error = std::move(error), finished] { block(image, data, error, finished); });
}

void IMImageDownloaderOperation::deliverError(const std::vector<IMDownloadTokenPtr>& tokens,
                                              const Error& error) {
    for (const auto& token : tokens)
        deliver(token, nullptr, std::nullopt, error, true);
}

// Notifications go through the main queue, which is serial, so those posted one after another
// arrive in that order. The lambda holds the notification object rather than the operation.
void IMImageDownloaderOperation::post(const char* name) {
    auto object = notificationObject_;
    std::string notification = name;
    dispatch::Queue::main()->async(
        [object, notification] { NotificationCenter::defaultCenter().post(notification, object); });
}

// Cancellation, failure and completion can all lead here; finished_ lets only the first one
// through, so finishAsynchronously() is not reached twice. Tokens still on the list are dropped
// without an answer.
void IMImageDownloaderOperation::finishOperation() {
    std::shared_ptr<URLSession> owned;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        finished_ = true;
        executing_ = false;
        callbackTokens_.clear();
        dataTask_.reset();
        // The session is moved out under the lock but invalidated after it, since invalidating
        // cancels tasks and may bring events that need the same lock.
        owned = std::move(ownedSession_);
    }
    if (owned) owned->invalidateAndCancel();
    finishAsynchronously();
}

// ---- start and cancel

float IMImageDownloaderOperation::taskPriority() const {
    // High wins over low, as in the operation's queue priority.
    if (options_ & IMImageDownloaderHighPriority) return URLSessionTask::kPriorityHigh;
    if (options_ & IMImageDownloaderLowPriority) return URLSessionTask::kPriorityLow;
    return URLSessionTask::kPriorityDefault;
}

// Call with lock_ held, as it may create ownedSession_. Only a session made here is kept strongly
// and later invalidated by finishOperation(); a given one is left to its owner.
std::shared_ptr<URLSession> IMImageDownloaderOperation::sessionLocked() {
    if (auto given = session_.lock()) return given;
    // The session given has gone (with the downloader that made it): the transfer runs on a
    // session of the operation's own rather than failing.
    if (!ownedSession_) ownedSession_ = makeOwnedSession();
    return ownedSession_;
}

// The task is created and published under the lock, then announced and resumed outside it. The
// first progress call passes 0 and -1 because no length is known yet.
void IMImageDownloaderOperation::main() {
    std::shared_ptr<URLSessionTask> task;
    bool invalidSession = false, cancelled = false;
    {
        std::lock_guard guard(lock_);
        cancelled = isCancelled() || finished_;
        if (!cancelled) {
            auto session = sessionLocked();
            // An invalidated session is not asked for a task; the flag gives this case an error
            // text of its own below.
            if (session->isInvalidated()) {
                invalidSession = true;
            } else {
                // The cached copy is taken before the transfer starts, because the transfer may
                // replace it. didCompleteWithError() later compares the downloaded bytes with it
                // to tell whether the image has changed.
                if (options_ & IMImageDownloaderIgnoreCachedResponse) {
                    auto cache = session->configuration().urlCache;
                    // A session configuration without a cache falls back to the shared one.
                    if (!cache) cache = URLCache::sharedURLCache();
                    if (auto kept = cache->cachedResponseForRequest(request_)) {
                        cachedData_ = kept->data();
                        notificationObject_->setResponse(kept->response());
                    }
                }
                task = session->dataTaskWithRequest(request_);
                // Set before the task is published: whoever sees it sees its priority.
                if (task) task->setPriority(taskPriority());
                dataTask_ = task;
                // Both flags stay false when no task could be made. Afterwards executing_ falls
                // again at the end, while started_ keeps recording that a task once existed.
                executing_ = started_ = task != nullptr;
            }
        }
    }
    if (!task) {
        // Cancellation is tested first because no session was consulted in that case, so the other
        // two texts would mislead.
        Error error = cancelled        ? IMMakeImageError(IMImageErrorCancelled, kCancelledBefore)
                      : invalidSession ? IMMakeImageError(IMImageErrorInvalidDownloadOperation,
                                                          "Session delegate is nil and invalid")
                                       : IMMakeImageError(IMImageErrorInvalidDownloadOperation,
                                                          "Task can't be initialized");
        deliverError(close(error), error);
        finishOperation();
        return;
    }
    // Announced before the task runs: a transfer that answers at once, and a cancel that
    // follows, must not announce their progress or stop before the start.
    for (const auto& token : snapshot())
        if (token->progressBlock) token->progressBlock(0, -1, request_.url);
    post(IMImageDownloadStartNotification);
    task->resume();
}

// Answers every waiting caller with the cancelled error and stops the task; a second call does
// nothing. The task and the list are taken out under the lock, so neither can be handled again by
// another path.
void IMImageDownloaderOperation::cancel() {
    std::vector<IMDownloadTokenPtr> tokens;
    std::shared_ptr<URLSessionTask> task;
    bool wasExecuting = false;
    {
        std::lock_guard guard(lock_);
        if (finished_ || isFinished() || isCancelled()) return;
        dispatch::Operation::cancel();
        closed_ = true;
        task = std::exchange(dataTask_, nullptr);
        // Every caller is answered here; the list holds none after.
        tokens = std::exchange(callbackTokens_, {});
        wasExecuting = executing_;
    }
    post(IMImageDownloadStopNotification);
    // The session may still report this as a completion; didCompleteWithError() returns at once
    // for a cancelled operation, so the callers hear only the error sent from here.
    if (task) task->cancel();
    deliverError(tokens, IMMakeImageError(IMImageErrorCancelled, kCancelledDuring));
    // One not yet started stays queued; the queue then ends it without running it.
    if (wasExecuting) finishOperation();
}

// Returns true only if the whole operation was cancelled. With callers A and B, cancelling A
// removes and answers A and returns false; cancelling B then finds it alone on the list and ends
// the transfer.
bool IMImageDownloaderOperation::cancel(const IMDownloadTokenPtr& token) {
    if (!token) return false;
    bool whole = false;
    {
        std::lock_guard guard(lock_);
        whole = callbackTokens_.size() == 1 && callbackTokens_.front() == token;
        if (!whole) std::erase(callbackTokens_, token);
    }
    // The full cancel takes lock_ itself, so it is called only after the block above has released
    // it.
    if (whole) {
        cancel();
        return true;
    }
    deliver(token, nullptr, std::nullopt, IMMakeImageError(IMImageErrorCancelled, kCancelledDuring),
            true);
    return false;
}

// ---- session events

void IMImageDownloaderOperation::didReceiveResponse(
    const std::shared_ptr<HTTPURLResponse>& received,
    std::function<void(ResponseDisposition)> completion) {
    // The modifier, the callers' progress and the session's completion are others' code: they
    // run without the operation's lock (a progress callback may start a download of this URL
    // while the downloader, holding its own lock, waits for this operation's).
    auto response = received;
    std::optional<Error> failure;
    if (response && responseModifier_) {
        response = responseModifier_->modifiedResponseWithResponse(response);
        if (!response)
            failure = IMMakeImageError(IMImageErrorInvalidDownloadResponse,
                                       "Download marked as failed because response is nil");
    }
    // An unknown length (-1) and a length of 0 both become 0, which the rest of the operation
    // reads as "not known".
    std::int64_t length = response ? response->expectedContentLength() : -1;
    std::uint64_t expected = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    bool keptCopy = false;
    {
        std::lock_guard guard(lock_);
        keptCopy = cachedData_.has_value();
    }
    // A modifier that returned nothing has already decided the outcome, so its error is kept and
    // the other checks are skipped.
    if (!failure) failure = responseFailure(response, expected, keptCopy);
    std::vector<IMDownloadTokenPtr> tokens;
    {
        std::lock_guard guard(lock_);
        expectedSize_ = expected;
        // The error is stored rather than delivered here: didReceiveData() then ignores further
        // bytes, and didCompleteWithError() reports it in place of the session's own cancel error.
        // No progress is sent, as tokens stays empty.
        if (failure)
            responseError_ = failure;
        else if (response)
            tokens = callbackTokens_;
    }
    // Stored before the notification is posted, so observers find the response on the object. It
    // is the modified response, or null if the modifier gave none.
    notificationObject_->setResponse(response);
    for (const auto& token : tokens)
        if (token->progressBlock)
            token->progressBlock(0, static_cast<std::int64_t>(expected), request_.url);
    post(IMImageDownloadReceiveResponseNotification);
    completion(failure ? ResponseDisposition::Cancel : ResponseDisposition::Allow);
}

std::optional<Error>
IMImageDownloaderOperation::responseFailure(const std::shared_ptr<HTTPURLResponse>& response,
                                            std::uint64_t expected, bool keptCopy) const {
    if (!response) return std::nullopt;
    int status = response->statusCode();
    auto responseValue = [&] { return Value(std::static_pointer_cast<Object>(response)); };
    if (status == 304 && !keptCopy)
        // Not modified, and this download keeps no copy to answer from: a miss of its own kind
        // rather than a bad status.
        return IMMakeImageError(IMImageErrorCacheNotModified,
                                "Download response status code is 304 not modified and ignored",
                                Dictionary{{IMImageErrorDownloadResponseKey, responseValue()}});
    if (status > 0) {
        // With no codes configured, 204 passes and 404 fails. A configured set replaces that range
        // instead of adding to it: with only 404 in it, 404 passes and 200 fails.
        bool acceptable = acceptableStatusCodes.empty() ? (status >= 200 && status < 300)
                                                        : acceptableStatusCodes.count(status) > 0;
        if (!acceptable)
            return IMMakeImageError(
                IMImageErrorInvalidDownloadStatusCode,
                "Download marked as failed because of invalid response status code " +
                    std::to_string(status),
                Dictionary{{IMImageErrorDownloadStatusCodeKey, status},
                           {IMImageErrorDownloadResponseKey, responseValue()}});
    }
    std::string mime = response->MIMEType().value_or("");
    // A response that names no type is let through even when the accepted types are limited.
    if (!mime.empty() && acceptableContentTypes && !acceptableContentTypes->count(mime))
        return IMMakeImageError(
            IMImageErrorInvalidDownloadContentType,
            "Download marked as failed because of invalid response content type " + mime,
            Dictionary{{IMImageErrorDownloadContentTypeKey, mime},
                       {IMImageErrorDownloadResponseKey, responseValue()}});
    // A length equal to the limit passes. An unknown length is 0 here and passes as well;
    // didReceiveData() then checks the size as the body grows.
    if (expected > maximumResponseBytes)
        return makeURLError(URLErrorDataLengthExceedsMaximum, request_.url);
    return std::nullopt;
}

// Does not answer the callers itself. Cancelling the task makes the session report completion, and
// didCompleteWithError() then delivers the error stored here.
void IMImageDownloaderOperation::failWithResponseError(Error error) {
    std::shared_ptr<URLSessionTask> task;
    {
        std::lock_guard guard(lock_);
        responseError_ = std::move(error);
        imageData_.clear();
        // clear() alone keeps the capacity, so this asks for the memory of the abandoned body to
        // be released too.
        imageData_.shrink_to_fit();
        task = dataTask_;
    }
    if (task) task->cancel();
}

void IMImageDownloaderOperation::didReceiveData(Data data) {
    std::vector<IMDownloadTokenPtr> tokens;
    std::uint64_t received = 0, expected = 0;
    bool tooLarge = false;
    {
        std::lock_guard guard(lock_);
        // Bytes that still arrive after a failure or the end are dropped, so they cannot refill a
        // buffer that has been given up.
        if (responseError_ || finished_) return;
        tooLarge = imageData_.size() + data.size() > maximumResponseBytes;
    }
    if (tooLarge) {
        // Grown past the limit (a lying or missing length): stop now, keep nothing.
        failWithResponseError(makeURLError(URLErrorDataLengthExceedsMaximum, request_.url));
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (!haveData_) {
            // Done once, on the first chunk: an announced 1 MiB reserves only 256 KiB, and an
            // unknown length reserves nothing.
            imageData_.reserve(std::min(expectedSize_, kInitialReserveCap));
            haveData_ = true;
        }
        imageData_.insert(imageData_.end(), data.begin(), data.end());
        received = imageData_.size();
        expected = expectedSize_;
        tokens = callbackTokens_;
        // Limits how often progress is reported. With an interval of 0.1, 1000 bytes expected and
        // 0.5 last reported, 550 bytes return here (a step of 0.05) and 620 go on (0.12). The
        // chunk that completes the body passes whatever its step, and with an unknown length no
        // chunk is held back.
        if (expected > 0) {
            bool done = received >= expected;
            double progress = static_cast<double>(received) / static_cast<double>(expected);
            if (!done && progress - previousProgress_ < minimumProgressInterval) return;
            previousProgress_ = progress;
        }
    }
    // Partial decoding needs a known length and bytes that are image data as they stand, so a
    // decryptor rules it out. A complete body is left to the final decode.
    bool partial = (options_ & IMImageDownloaderProgressiveLoad) && !decryptor_ && expected > 0 &&
                   received < expected;
    if (partial) {
        // The chunk that turns partialPending_ from false to true starts the decoding; chunks
        // arriving while it is set only mark the data stale, so decodes do not pile up behind a
        // fast transfer.
        partialStale_ = true;
        if (!partialPending_.exchange(true)) decodeLatestPartially();
    }
    for (const auto& token : tokens)
        if (token->progressBlock)
            token->progressBlock(static_cast<std::int64_t>(received),
                                 static_cast<std::int64_t>(expected), request_.url);
}

void IMImageDownloaderOperation::didCompleteWithError(const std::optional<Error>& error) {
    std::vector<IMDownloadTokenPtr> tokens;
    std::optional<Error> failure;
    std::shared_ptr<const Data> data;
    std::shared_ptr<HTTPURLResponse> response;
    {
        std::lock_guard guard(lock_);
        // cancel() or finishOperation() has already dealt with the callers.
        if (finished_ || isCancelled()) return;
        downloadCompleted_ = true;
        dataTask_.reset();
        // The operation's own verdict comes before the session's error: a body over the limit is
        // reported as too large, not as the cancelled task that followed from it.
        failure = responseError_ ? responseError_ : error;
        // A failed transfer answers exactly the callers it has now; later ones start anew.
        if (failure) {
            closed_ = true;
            endedError_ = failure;
        }
        tokens = callbackTokens_;
        // The buffer is moved, not copied, into shared read-only data. Without any chunk the
        // pointer stays null, which ends below as "Image data is nil".
        if (haveData_) data = std::make_shared<const Data>(std::move(imageData_));
        response = notificationObject_->response();
    }
    post(IMImageDownloadStopNotification);
    if (!failure) post(IMImageDownloadFinishNotification);
    if (failure) {
        deliverError(tokens, *failure);
        return finishOperation();
    }
    if (tokens.empty()) {
        // Closed unless someone joined meanwhile; a joiner is decoded for like any caller.
        tokens = closeIfEmpty(data);
        if (tokens.empty()) return finishOperation();
    }
    // Runs without the lock, since the decryptor is the caller's code. A result of none becomes
    // null data and fails just as an empty body does.
    if (data && decryptor_) {
        auto decrypted = decryptor_->decryptedDataWithData(*data, response);
        data = decrypted ? std::make_shared<const Data>(std::move(*decrypted)) : nullptr;
    }
    // The callers are taken from close(error) at the moment of failure rather than from tokens,
    // which was copied earlier and may miss someone who joined since.
    auto failWith = [this](Error error) {
        deliverError(close(error), error);
        finishOperation();
    };
    if (!data || data->empty())
        return failWith(IMMakeImageError(IMImageErrorBadImageData, "Image data is nil"));
    if ((options_ & IMImageDownloaderIgnoreCachedResponse) && cachedData_ && *cachedData_ == *data)
        // The server's image is the one the caller has from the cache already.
        return failWith(IMMakeImageError(IMImageErrorCacheNotModified,
                                         "Downloaded image is not modified and ignored"));
    decodeFor(std::move(tokens), std::move(data), {});
}

// Without the URL cache option the proposed entry is replaced by null, so that it is not stored.
CachedURLResponsePtr
IMImageDownloaderOperation::willCacheResponse(const CachedURLResponsePtr& proposed) const {
    return (options_ & IMImageDownloaderUseNSURLCache) ? proposed : nullptr;
}

// The credential is given for the image's URL: a challenge from anywhere else (another host
// or port reached through a redirect, or plain http where the image was asked over https)
// is not answered with it.
bool IMImageDownloaderOperation::isOriginOfRequest(const URLProtectionSpace& space) const {
    // Scheme, port and host must all match; only the host ignores ASCII case. For an image asked
    // for on port 443, a challenge from port 8443 of the same host does not match, and a request
    // without a URL matches nothing.
    const auto& url = request_.url;
    return url && space.protocol == url->scheme() && space.port == url->effectivePort() &&
           asciiLowercase(space.host) == asciiLowercase(url->host());
}

void IMImageDownloaderOperation::didReceiveChallenge(
    const std::shared_ptr<URLAuthenticationChallenge>& challenge, ChallengeCompletion completion) {
    const auto& space = challenge->protectionSpace;
    // Server trust is settled first and returns, so neither the failure count nor the stored
    // credential plays a part in it.
    if (space.authenticationMethod == kAuthenticationMethodServerTrust) {
        if (options_ & IMImageDownloaderAllowInvalidSSLCertificates)
            completion(AuthChallengeDisposition::UseCredential,
                       URLCredential::forTrust(space.serverTrust));
        else
            completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
        return;
    }
    // A credential the server has refused once is not offered again.
    if (challenge->previousFailureCount != 0)
        completion(AuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    else if (credential && isOriginOfRequest(space))
        completion(AuthChallengeDisposition::UseCredential, credential);
    else
        completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

} // namespace qx::imaging
