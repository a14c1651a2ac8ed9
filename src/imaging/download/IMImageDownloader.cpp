/*
 * Fetches images over HTTP and HTTPS through a URL session, sharing one operation among callers
 * who ask for the same URL while it accepts them. A request is checked, joined to an operation in
 * URLOperations_ if possible, and otherwise turned into a new operation on downloadQueue_. Session
 * events come back to the downloader, which finds the operation by task identifier and forwards
 * them. The caller gets a token that cancels through its own handler token and picks up response
 * and metrics from notifications. Separate locks guard the headers, the URL table, suspension and
 * queue width; the request modifier runs with none of them held.
 */
#include "imaging/download/IMImageDownloader.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/download/IMImageError.h"
#include "platform/foundation/Transliteration.h"
#include "platform/net/URLError.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <tuple>

namespace qx::imaging {

// ---- token

std::shared_ptr<IMImageDownloadToken>
IMImageDownloadToken::create(const std::shared_ptr<IMImageDownloaderOperation>& operation,
                             IMDownloadTokenPtr operationToken, std::optional<URL> url) {
    // Observation is a second step because weak_from_this is empty until a shared_ptr owns the
    // token. Done in the constructor, both observers would hold an expired pointer and do nothing.
    auto token = std::make_shared<IMImageDownloadToken>(operation, std::move(operationToken),
                                                        std::move(url));
    token->observe();
    return token;
}

IMImageDownloadToken::IMImageDownloadToken(
    const std::shared_ptr<IMImageDownloaderOperation>& operation, IMDownloadTokenPtr operationToken,
    std::optional<URL> url)
    : operation_(operation), operationToken_(std::move(operationToken)), url_(std::move(url)) {
    // Without an operation there is no notification object, so observe registers nothing and both
    // handlers return at once.
    if (!operation) return;
    operationObject_ = operation->notificationObject();
    request_ = operation->request();
}

void IMImageDownloadToken::observe() {
    if (!operationObject_) return;
    // The observers hold the token weakly. A strong pointer would keep it alive through its own
    // registrations, and the destructor that removes them would not run.
    std::weak_ptr<IMImageDownloadToken> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    // The lock covers both registrations and the read of an existing response. A notification
    // arriving meanwhile waits to store its response, so the read below cannot overwrite a newer
    // one. Registering before reading leaves no gap in which an answer is missed.
    std::lock_guard guard(lock_);
    observers_.push_back(center.addObserver(IMImageDownloadReceiveResponseNotification,
                                            operationObject_.get(), nullptr,
                                            [weak](const Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->downloadDidReceiveResponse(notification);
                                            }));
    observers_.push_back(center.addObserver(IMImageDownloadStopNotification, operationObject_.get(),
                                            nullptr, [weak](const Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->downloadDidStop(notification);
                                            }));
    // A transfer that has already answered (the caller joined late, or the notification went
    // out before this token observed it) is seen at once.
    if (auto response = operationObject_->response()) response_ = response;
}

IMImageDownloadToken::~IMImageDownloadToken() {
    // No lock is needed here: once destruction has begun, the observers' weak pointers no longer
    // lock, so no handler can start on this token.
    for (auto observer : observers_)
        NotificationCenter::defaultCenter().removeObserver(observer);
}

void IMImageDownloadToken::downloadDidReceiveResponse(const Notification& notification) {
    if (!operationObject_ || notification.object != operationObject_) return;
    // Read before taking the lock, so that lock_ covers only the assignment.
    auto response = operationObject_->response();
    std::lock_guard guard(lock_);
    response_ = std::move(response);
}

void IMImageDownloadToken::downloadDidStop(const Notification& notification) {
    if (!operationObject_ || notification.object != operationObject_) return;
    auto metrics = operationObject_->metrics();
    std::lock_guard guard(lock_);
    // A stop without metrics keeps whatever was stored before.
    if (metrics) metrics_ = std::move(metrics);
}

std::shared_ptr<HTTPURLResponse> IMImageDownloadToken::response() const {
    std::lock_guard guard(lock_);
    return response_;
}

std::shared_ptr<URLSessionTaskMetrics> IMImageDownloadToken::metrics() const {
    std::lock_guard guard(lock_);
    return metrics_;
}

void IMImageDownloadToken::cancel() {
    // Decided under the lock, done after it: the operation answers the caller's completion
    // at once when it is delivered inline (the main queue on the main thread), and that
    // completion may read or cancel this token again.
    std::shared_ptr<IMImageDownloaderOperation> operation;
    IMDownloadTokenPtr operationToken;
    {
        std::lock_guard guard(lock_);
        // A second cancel ends here, so the operation is told once. If the operation is already
        // gone, its weak pointer locks to null and only the flag changes.
        if (cancelled_) return;
        cancelled_ = true;
        operation = operation_.lock();
        operationToken = std::exchange(operationToken_, nullptr);
    }
    if (operation) operation->cancel(operationToken);
}

bool IMImageDownloadToken::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// ---- downloader

namespace {

constexpr double kLowSpeedLimit = 1024;
// Seconds used when no timeout is configured: the low-speed rule falls back on it for a zero or
// negative timeout, the request only for zero.
constexpr double kDefaultTimeout = 15;

// This program's user agent: the executable's name, the application's version and the
// kernel's name and release.
std::string programUserAgent() {
    // The error_code overload reports an unreadable link without a filesystem exception, and the
    // fixed name then stands in for the program.
    std::error_code ec;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    if (ec || program.empty()) program = "qxnotes";
    struct utsname name {};
    bool known = ::uname(&name) == 0;
    std::string system =
        std::string(known ? name.sysname : "Linux") + " " + (known ? name.release : "");
    return IMImageDownloader::userAgent(program, QX_IMAGING_APP_VERSION, system);
}

} // namespace

std::string IMImageDownloader::userAgent(const std::string& program, const std::string& version,
                                         const std::string& system) {
    // For example, "app", "1.2" and "Linux 6" give "app/1.2 (Linux 6)".
    std::string agent = program + "/" + version + " (" + system + ")";
    // The cast matters where char is signed: bytes of a non-ASCII character would be negative
    // there and pass the test. If transliteration fails, the text is kept as it was.
    bool ascii = std::all_of(agent.begin(), agent.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        agent = transliterate("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", agent).value_or(agent);
    return agent;
}

std::shared_ptr<IMImageDownloader> IMImageDownloader::sharedDownloader() {
    // The static is initialised once, even with several threads calling. shared_ is set before
    // anyone can see the object, and it makes invalidateSessionAndCancel refuse, so one caller
    // cannot end the session for the others.
    static const auto& shared = IMKeptForProcess([] {
        auto downloader = create();
        downloader->shared_ = true;
        return downloader;
    }());
    return shared;
}

// Creation takes two steps because the session's delegate and the width observer need the
// shared_ptr that owns the downloader, which does not exist inside the constructor. A downloader
// made by the constructor alone has no session set up.
std::shared_ptr<IMImageDownloader>
IMImageDownloader::create(std::shared_ptr<IMImageDownloaderConfig> config) {
    auto downloader = std::make_shared<IMImageDownloader>(std::move(config));
    auto configuration = downloader->config_->sessionConfiguration.value_or(
        URLSessionConfiguration::defaultSessionConfiguration());
    // Downloads that ask for it (IMImageDownloaderUseNSURLCache) keep and revalidate responses.
    if (!configuration.urlCache) configuration.urlCache = URLCache::sharedURLCache();
    // The download timeout bounds a trickle too, not only silence: a body arriving below
    // 1 KiB/s for that long ends with the time-out error, as the platform's other transfers do.
    if (configuration.lowSpeedLimit <= 0) {
        // A timeout of 60 gives a low-speed time of 60 seconds; zero or less gives 15. A positive
        // limit already set in the session configuration is left alone, together with its time.
        double timeout = downloader->config_->downloadTimeout;
        configuration.lowSpeedLimit = kLowSpeedLimit;
        configuration.lowSpeedTime = timeout > 0 ? timeout : kDefaultTimeout;
    }
    // The session receives the downloader weakly, as the downloader holds the session; strong
    // pointers both ways would keep the two alive for good.
    downloader->session_ =
        URLSession::create(configuration, std::weak_ptr<URLSessionDelegate>(downloader), nullptr);
    // The configuration holds the downloader while it calls it.
    downloader->config_->maxConcurrentDownloads.observe(
        downloader, [raw = downloader.get()] { raw->applyMaxConcurrentDownloads(); });
    downloader->applyMaxConcurrentDownloads(); // a change made before it was observed
    return downloader;
}

// Works on a copy of the configuration, or of the default one when null is passed, so this
// downloader's settings are those in config_ and not in the caller's object.
IMImageDownloader::IMImageDownloader(std::shared_ptr<IMImageDownloaderConfig> config)
    : config_((config ? config : IMImageDownloaderConfig::defaultDownloaderConfig())->copy()) {
    downloadQueue_ = dispatch::OperationQueue::create(
        "com.trelwoven.IMImageDownloader.downloadQueue",
        static_cast<int>(std::max<std::int64_t>(1, config_->maxConcurrentDownloads.get())));
    HTTPHeaders_.set("User-Agent", programUserAgent());
    HTTPHeaders_.set("Accept", std::string("image/*,*/*;q=0.8"));
}

IMImageDownloader::~IMImageDownloader() {
    downloadQueue_->cancelAllOperations();
    // The session is null if create did not get as far as making it.
    if (session_) session_->invalidateAndCancel();
}

void IMImageDownloader::setValue(std::optional<std::string> value, const std::string& field) {
    // New operations copy the headers under the same lock, so a change reaches requests built
    // afterwards and not those already made.
    std::lock_guard guard(headersLock_);
    HTTPHeaders_.set(field, std::move(value));
}

std::optional<std::string>
IMImageDownloader::valueForHTTPHeaderField(const std::string& field) const {
    std::lock_guard guard(headersLock_);
    return HTTPHeaders_.value(field);
}

void IMImageDownloader::setSuspended(bool suspended) {
    // One lock over both, so the flag read is always the queue's state.
    std::lock_guard guard(suspendLock_);
    suspended_ = suspended;
    downloadQueue_->setSuspended(suspended);
}

void IMImageDownloader::setMaxConcurrentDownloads(std::int64_t count) {
    config_->maxConcurrentDownloads = count; // observed: applied at once
}

// The count is read inside the lock. With two changes at once, whichever applies last reads the
// latest count, so an older width cannot overwrite a newer one. The result lies between 1 and the
// largest int: 0 or -3 becomes 1, and a count beyond int is cut to the maximum, where a plain cast
// could turn 4294967296 into 0.
void IMImageDownloader::applyMaxConcurrentDownloads() {
    std::lock_guard guard(widthLock_);
    auto width = std::max<std::int64_t>(1, config_->maxConcurrentDownloads.get());
    downloadQueue_->setMaxConcurrentOperationCount(
        static_cast<int>(std::min<std::int64_t>(width, std::numeric_limits<int>::max())));
}

std::shared_ptr<IMImageDownloadToken> IMImageDownloader::downloadImageWithURL(
    const std::optional<URL>& url, IMImageDownloaderOptions options, const IMLoadContext* context,
    IMImageLoaderProgressBlock progress, IMImageLoaderCompletedBlock completed) {
    // Failures found here are reported before the function returns, on the caller's thread, and
    // the returned token is null. A caller that needs the token inside its completion must allow
    // for that.
    auto fail = [&](Error error) -> std::shared_ptr<IMImageDownloadToken> {
        if (completed) completed(nullptr, std::nullopt, std::move(error), true);
        return nullptr;
    };
    if (!url || url->absoluteString().empty())
        return fail(IMMakeImageError(IMImageErrorInvalidURL, "Image url is nil"));
    // Only the web's schemes are fetched: a file or other URL never reaches the session.
    if (url->scheme() != "http" && url->scheme() != "https")
        return fail(makeURLError(URLErrorUnsupportedURL, url));
    // The filtered key goes into the decode options only; transfers are shared by the plain URL
    // string below. A filter that returns nothing leaves the URL as the key.
    std::string key = url->absoluteString();
    if (auto filter =
            IMContextObject<IMImageCacheKeyFilterProtocol>(context, IMLoadContextCacheKeyFilter))
        key = filter->cacheKeyForURL(url->absoluteString()).value_or(key);
    auto decodeOptions =
        IMDecodeOptionsFromContext(context, IMImageOptionsFromDownloaderOptions(options), &key);

    // A transfer under way for the URL takes the caller.
    std::string urlKey = url->absoluteString();
    // Finding the operation and attaching to it happen under one lock, so the entry cannot be
    // erased or replaced in between. The token is created after the lock is released, as it
    // registers with the notification centre.
    std::optional<Joined> joined;
    {
        std::lock_guard guard(operationsLock_);
        joined = joinLocked(urlKey, progress, completed, decodeOptions);
    }
    if (joined) return IMImageDownloadToken::create(joined->first, joined->second, url);
    // A new operation is made outside the operations lock: the request modifier is the
    // caller's code and may well start another download.
    auto operation = createDownloaderOperation(*url, options, context);
    // Null means that the request modifier returned no request, or that the configured factory
    // gave no operation or one already running or finished. The caller gets the same error for
    // each.
    if (!operation)
        return fail(
            IMMakeImageError(IMImageErrorInvalidDownloadOperation, "Downloader operation is nil"));
    IMDownloadTokenPtr operationToken;
    {
        std::lock_guard guard(operationsLock_);
        // Another caller may have started the URL's transfer meanwhile: join it, so the URL
        // still has one transfer, and drop the operation made here (it never ran).
        joined = joinLocked(urlKey, progress, completed, decodeOptions);
        if (joined) {
            std::tie(operation, operationToken) = std::move(*joined);
        } else {
            // The block belongs to the operation, so a strong pointer to the operation inside it
            // would form a cycle; the downloader is held weakly too, so a waiting block does not
            // prolong its life.
            std::weak_ptr<IMImageDownloader> weak = shared_from_this();
            std::weak_ptr<IMImageDownloaderOperation> weakOperation = operation;
            operation->setCompletionBlock([weak, weakOperation, urlKey] {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard guard(self->operationsLock_);
                auto entry = self->URLOperations_.find(urlKey);
                // Erases the entry only while it still names this operation. One that no longer
                // accepts handlers can be replaced under the same key before its block runs, and
                // erasing by key alone would then drop the newer transfer from the table.
                if (entry != self->URLOperations_.end() && entry->second == weakOperation.lock())
                    self->URLOperations_.erase(entry);
            });
            // The table entry and the handlers come before queueing: once queued, the operation
            // may start on another thread and must already have a caller to answer.
            URLOperations_[urlKey] = operation;
            operationToken = operation->addHandlers(progress, completed, decodeOptions);
            // Last in, first out: every operation already queued waits for the newest.
            if (config_->executionOrder == IMImageDownloaderLIFOExecutionOrder)
                for (const auto& pending : downloadQueue_->operations())
                    pending->addDependency(operation);
            // Added after the loop above, so the list of pending operations does not contain the
            // new one, which would otherwise be made to depend on itself.
            downloadQueue_->addOperation(operation);
        }
    }
    return IMImageDownloadToken::create(operation, operationToken, url);
}

// Needs operationsLock_ held by the caller. Gives nullopt both when the URL has no entry and when
// its operation no longer accepts handlers; in the second case the caller makes a new operation
// that takes over the entry.
std::optional<IMImageDownloader::Joined>
IMImageDownloader::joinLocked(const std::string& urlKey, const IMImageLoaderProgressBlock& progress,
                              const IMImageLoaderCompletedBlock& completed,
                              const std::optional<IMImageCoderOptions>& decodeOptions) {
    auto found = URLOperations_.find(urlKey);
    if (found == URLOperations_.end()) return std::nullopt;
    auto token = found->second->addHandlersIfAccepting(progress, completed, decodeOptions);
    if (!token) return std::nullopt;
    return Joined(found->second, std::move(token));
}

std::shared_ptr<IMImageDownloaderOperation>
IMImageDownloader::createDownloaderOperation(const URL& url, IMImageDownloaderOptions options,
                                             const IMLoadContext* context) {
    URLRequest request;
    request.url = url;
    request.timeoutInterval =
        config_->downloadTimeout == 0 ? kDefaultTimeout : config_->downloadTimeout;
    request.cachePolicy = (options & IMImageDownloaderUseNSURLCache) ? 0 : 1;
    request.HTTPShouldHandleCookies = (options & IMImageDownloaderHandleCookies) != 0;
    request.HTTPShouldUsePipelining = true;
    {
        std::lock_guard guard(headersLock_);
        request.allHTTPHeaderFields = HTTPHeaders_;
    }
    // A copy, so that filling in the downloader's own modifier and decryptor below does not alter
    // the caller's context.
    IMLoadContext mutableContext = context ? *context : IMLoadContext();
    auto modifier = IMContextObject<IMImageDownloaderRequestModifier>(
        context, IMLoadContextDownloadRequestModifier);
    // The modifier given for this call wins over the downloader's own; the response modifier and
    // decryptor follow the same order.
    if (!modifier) modifier = requestModifier;
    if (modifier) {
        // Runs after timeout, cache policy, cookies and headers are set, so the modifier sees the
        // complete request and its result replaces it whole. The transfer stays filed under the
        // URL the caller asked for, even if the modifier changes the request's URL.
        auto modified = modifier->modifiedRequestWithRequest(request);
        if (!modified) return nullptr;
        request = std::move(*modified);
    }
    if (!IMContextObject<IMImageDownloaderResponseModifier>(
            context, IMLoadContextDownloadResponseModifier) &&
        responseModifier)
        IMContextSetObject(mutableContext, IMLoadContextDownloadResponseModifier, responseModifier);
    // The operation finds the decryptor, like the response modifier, through the context it is
    // given, so the downloader's own is added only when the call brought none.
    if (!IMContextObject<IMImageDownloaderDecryptor>(context, IMLoadContextDownloadDecryptor) &&
        decryptor)
        IMContextSetObject(mutableContext, IMLoadContextDownloadDecryptor, decryptor);

    std::shared_ptr<IMImageDownloaderOperation> operation;
    if (config_->operationClass)
        operation = config_->operationClass(std::move(request), session_, options,
                                            std::move(mutableContext));
    else
        operation = std::make_shared<IMImageDownloaderOperation>(
            std::move(request), session_, options, std::move(mutableContext));
    // A factory's operation must not have run: one running or ended would never answer the
    // callers attached to it.
    if (!operation || operation->isExecuting() || operation->isFinished()) return nullptr;
    // A ready credential takes precedence. User name and password are used only when both are set;
    // one alone gives no credential.
    if (config_->urlCredential) {
        operation->credential = config_->urlCredential;
    } else if (config_->username && config_->password) {
        auto credential = std::make_shared<URLCredential>();
        credential->user = *config_->username;
        credential->password = *config_->password;
        operation->credential = credential;
    }
    // Kept within 0 to 1: a setting of 1.5 becomes 1 and -0.2 becomes 0.
    operation->minimumProgressInterval = std::clamp(config_->minimumProgressInterval, 0.0, 1.0);
    operation->acceptableStatusCodes = config_->acceptableStatusCodes;
    operation->acceptableContentTypes = config_->acceptableContentTypes;
    operation->maximumResponseBytes = config_->maximumResponseBytes;
    // When both priority options are set, high wins.
    if (options & IMImageDownloaderHighPriority)
        operation->setQueuePriority(dispatch::OperationQueuePriorityHigh);
    else if (options & IMImageDownloaderLowPriority)
        operation->setQueuePriority(dispatch::OperationQueuePriorityLow);
    return operation;
}

// Cancels whole operations, whereas a token's cancel passes the operation its own handler token.
// Operations of another class in the queue are cancelled as well.
void IMImageDownloader::cancelAllDownloads() {
    for (const auto& operation : downloadQueue_->operations())
        operation->cancel();
}

void IMImageDownloader::invalidateSessionAndCancel(bool cancelPendingOperations) {
    // The shared downloader's session is left running because all its users depend on it. For
    // others, the flag chooses between cancelling the tasks under way and letting them finish
    // before the session ends.
    if (shared_ || !session_) return;
    if (cancelPendingOperations)
        session_->invalidateAndCancel();
    else
        session_->finishTasksAndInvalidate();
}

// Tells whether a URL that failed with this error should be blocked. In the image domain only an
// invalid URL and bad image data count. In the URL domain every code counts unless it is in the
// list: -1001 is listed and gives false, -1002 is not and gives true. Errors of other domains do
// not block.
bool IMImageDownloader::shouldBlockFailedURL(const Error& error) {
    if (error.domain == IMImageErrorDomain)
        return error.code == IMImageErrorInvalidURL || error.code == IMImageErrorBadImageData;
    if (error.domain == kURLErrorDomain) {
        static const std::int64_t kTransient[] = {-1009, -999,  -1001, -1018,
                                                  -1020, -1003, -1004, -1005};
        return std::find(std::begin(kTransient), std::end(kTransient), error.code) ==
               std::end(kTransient);
    }
    return false;
}

IMImageOperationPtr IMImageDownloader::requestImageWithURL(const std::optional<URL>& url,
                                                           IMLoadOptions options,
                                                           const IMLoadContext* context,
                                                           IMImageLoaderProgressBlock progress,
                                                           IMImageLoaderCompletedBlock completed) {
    // A null object stored in the context counts as no cached image, the same as a missing one.
    bool cached = context && !context->get(IMLoadContextLoaderCachedImage).isNilOrNull();
    return downloadImageWithURL(url, IMDownloaderOptionsFromImageOptions(options, cached), context,
                                std::move(progress), std::move(completed));
}

// ---- session events

std::shared_ptr<IMImageDownloaderOperation>
IMImageDownloader::operationWithTask(const std::shared_ptr<URLSessionTask>& task) const {
    // Searches the queue for the operation that owns the task. Null is a normal result, for
    // instance once the operation has left the queue, so the handlers below must each cope with
    // it.
    if (!task) return nullptr;
    for (const auto& each : downloadQueue_->operations()) {
        auto operation = std::dynamic_pointer_cast<IMImageDownloaderOperation>(each);
        if (!operation) continue;
        auto own = operation->dataTask();
        // Identifiers are unique only within one session; comparing them works because the
        // operations are given this downloader's session_.
        if (own && own->taskIdentifier() == task->taskIdentifier()) return operation;
    }
    return nullptr;
}

void IMImageDownloader::didReceiveResponse(const std::shared_ptr<URLSession>&,
                                           const std::shared_ptr<URLSessionTask>& task,
                                           const std::shared_ptr<HTTPURLResponse>& response,
                                           std::function<void(ResponseDisposition)> completion) {
    // The completion has to be called on either path, since the session waits for the disposition
    // before going on. A task without an operation is allowed to continue.
    if (auto operation = operationWithTask(task))
        operation->didReceiveResponse(response, std::move(completion));
    else
        completion(ResponseDisposition::Allow);
}

void IMImageDownloader::willCacheResponse(const std::shared_ptr<URLSession>&,
                                          const std::shared_ptr<URLSessionTask>& task,
                                          const CachedURLResponsePtr& proposed,
                                          std::function<void(CachedURLResponsePtr)> completion) {
    auto operation = operationWithTask(task);
    // Without an operation the session receives null, so nothing is stored in the cache.
    completion(operation ? operation->willCacheResponse(proposed) : nullptr);
}

void IMImageDownloader::didReceiveOwnedData(const std::shared_ptr<URLSession>&,
                                            const std::shared_ptr<URLSessionTask>& task,
                                            Data data) {
    // The bytes are moved along, not copied; data for a task whose operation is no longer found is
    // dropped.
    if (auto operation = operationWithTask(task)) operation->didReceiveData(std::move(data));
}

void IMImageDownloader::didCompleteWithError(const std::shared_ptr<URLSession>&,
                                             const std::shared_ptr<URLSessionTask>& task,
                                             const std::optional<Error>& error) {
    // The queue still has to hold the operation at this point, or the error or success would not
    // reach it.
    if (auto operation = operationWithTask(task)) operation->didCompleteWithError(error);
}

void IMImageDownloader::didFinishCollectingMetrics(
    const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
    const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
    if (auto operation = operationWithTask(task)) operation->didFinishCollectingMetrics(metrics);
}

void IMImageDownloader::taskDidReceiveChallenge(
    const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
    const std::shared_ptr<URLAuthenticationChallenge>& challenge, ChallengeCompletion completion) {
    // A challenge also needs an answer on either path; with no operation to supply a credential,
    // the session's default handling applies.
    if (auto operation = operationWithTask(task))
        operation->didReceiveChallenge(challenge, std::move(completion));
    else
        completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

} // namespace qx::imaging
