#include "URLSessionEngine.h"
#include "CurlErrors.h"
#include "URLError.h"
#include "URLSessionResumeData.h"
#include "X509Support.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace qx {

using SteadyTime = std::chrono::steady_clock::time_point;
using dispatch::TimePoint;

namespace {
TimePoint clockNow() {
    return dispatch::Clock::current()->now();
}
dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}
} // namespace

// One task's transfer: the easy handle, the request being loaded and the response so far.
struct Transfer {
    URLSessionEngine* engine = nullptr;
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<URLSessionDelegate> keep; // the delegate, alive while the task is in flight
    CURL* easy = nullptr;
    // The easy handle's options are those of a plain http GET (see configure()).
    bool handlePlain = false;
    curl_slist* headerList = nullptr;
    URLRequest request;
    std::shared_ptr<InputStream> bodyStream;
    std::int64_t bodyLength = -1;

    int status = 0;
    HTTPHeaders responseHeaders;
    bool responseDelivered = false;
    // A redirect response's body is read and dropped; one too long to read is cut short.
    bool redirecting = false;
    std::size_t redirectBodyBytes = 0;
    bool redirectBodyCut = false;
    int redirects = 0;
    std::shared_ptr<DeliveryFlow> flow = std::make_shared<DeliveryFlow>();
    // Paused because the delegate is behind (see URLSession::kMaxBytesQueuedForDelegate).
    bool flowPaused = false;
    // Sending paused because the body stream has no bytes yet; its handler resumes it.
    bool waitingForBody = false;

    // Times of the replaceable clock: the last progress (for the idle timeout) and the end of
    // the whole transfer's time (the session's resource timeout), redirects included.
    TimePoint lastActivity = clockNow();
    TimePoint resourceDeadline = TimePoint::max();
    double timeout = 60;
    bool paused = false;
    std::int64_t lastSent = 0;
    std::optional<Error> trustError;
    bool streamFailed = false;
    bool writeFailed = false;
    std::FILE* downloadFile = nullptr;
    std::string downloadPath;
    std::int64_t written = 0;
    // A download continuing from resume data, and whether a cancel keeps the partial file.
    std::optional<URLSessionResumeData> resume;
    bool keepPartial = false;
    // When the task began (its first resume), for its metrics.
    Date startDate = Date::now();
    SteadyTime startTime = std::chrono::steady_clock::now();

    void touch() { lastActivity = clockNow(); }
    // When the transfer times out if nothing happens meanwhile. A paused transfer (suspended,
    // or waiting for its delegate) is not idle, but its resource time runs on.
    TimePoint deadline() const {
        if (paused || flowPaused) return resourceDeadline;
        return std::min(resourceDeadline, lastActivity + seconds(timeout));
    }
};

namespace {

constexpr int kMaxRedirects = 16;
// The most of a redirect response's body read (and dropped) before the redirect is followed.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;
constexpr std::size_t kMaxSpareHandles = 16;

bool isLoadableScheme(const std::optional<URL>& url) {
    return url && (url->scheme() == "http" || url->scheme() == "https");
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    size_t length = size * count;
    t.touch();
    std::string_view line = trim(std::string_view(buffer, length));
    if (line.substr(0, 5) == "HTTP/") {
        auto space = line.find(' ');
        t.status =
            space == std::string_view::npos
                ? 0
                : static_cast<int>(numtext::parseInt64(line.substr(space + 1, 3)).value_or(0));
        t.responseHeaders = HTTPHeaders();
        // Room for a usual response's fields, instead of growing the list field by field.
        t.responseHeaders.reserve(16);
        return length;
    }
    if (line.empty()) {
        if (t.status < 200) return length; // an interim 1xx response
        if (isRedirectStatus(t.status) && t.responseHeaders.contains("Location")) {
            t.redirecting = true;
            return length;
        }
        t.engine->deliverResponse(t);
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t.responseHeaders.add(line.substr(0, colon), std::string(trim(line.substr(colon + 1))));
    return length;
}

size_t onData(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    size_t length = size * count;
    t.touch();
    switch (t.engine->deliverData(t, buffer, length)) {
    case DataVerdict::Taken:
        return length;
    case DataVerdict::Pause:
        // curl keeps the chunk and hands it over again once the transfer is unpaused.
        return CURL_WRITEFUNC_PAUSE;
    case DataVerdict::Abort:
        break;
    }
    return 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    t.touch();
    InputStream& s = *t.bodyStream;
    if (s.streamStatus() == StreamStatus::NotOpen) s.open();
    std::int64_t n = s.streamStatus() == StreamStatus::Error
                         ? -1
                         : s.read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (n < 0) {
        t.streamFailed = true;
        return CURL_READFUNC_ABORT;
    }
    if (n == 0 && !s.isAtEnd()) {
        // No bytes yet, but more to come: the transfer waits (the thread serves the other
        // transfers) until the stream's bytes-available handler resumes it.
        t.waitingForBody = true;
        return CURL_READFUNC_PAUSE;
    }
    return static_cast<size_t>(n);
}

int onProgress(void* userdata, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(userdata);
    if (ulnow > t.lastSent) {
        t.touch();
        t.engine->reportUpload(t, ulnow);
    }
    return 0;
}

int verifyChain(X509_STORE_CTX* store, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    std::vector<Data> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf) chain.push_back(derOfCertificate(leaf));
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store))
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509* c = sk_X509_value(rest, i);
            if (!leaf || X509_cmp(c, leaf) != 0) chain.push_back(derOfCertificate(c));
        }
    bool ok = t.engine->evaluateTrust(t, std::move(chain));
    if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return ok ? 1 : 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* userdata) {
    // Trust is decided by verifyChain alone; curl's own peer and host checks are off.
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyChain, userdata);
    return CURLE_OK;
}

Error serverTrustError(const std::shared_ptr<ServerTrust>& trust, const std::optional<URL>& url) {
    std::string host = url ? url->host() : "";
    Error e =
        makeURLError(URLErrorServerCertificateUntrusted, url,
                     "The certificate for this server is invalid. You might be connecting "
                     "to a server that is pretending to be \u201c" +
                         host + "\u201d which could put your confidential information at risk.");
    if (trust) e.userInfo.set(kURLErrorFailingURLPeerTrustErrorKey, Value(trust));
    return e;
}

} // namespace

URLSessionEngine::URLSessionEngine(URLSessionConfiguration configuration,
                                   std::weak_ptr<URLSessionDelegate> delegate,
                                   std::shared_ptr<dispatch::OperationQueue> queue)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)),
      queue_(std::move(queue)) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      configuration_.HTTPMaximumConnectionsPerHost);
}

URLSessionEngine::~URLSessionEngine() {
    for (const SpareHandle& spare : spareHandles_)
        curl_easy_cleanup(spare.easy);
    curl_multi_cleanup(multi_);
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
    // needs to wake it.
    if (first) curl_multi_wakeup(multi_);
}

void URLSessionEngine::runCommands() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(commandsMutex_);
            batch.swap(commands_);
        }
        if (batch.empty()) return;
        for (auto& c : batch)
            c();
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
        curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr);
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
    auto now = clockNow();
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

void URLSessionEngine::checkTimeouts() {
    auto now = clockNow();
    std::vector<Transfer*> expired;
    for (auto& [easy, t] : active_)
        if (now >= t->deadline()) expired.push_back(t.get());
    for (Transfer* t : expired) {
        auto owned = takeTransfer(t);
        auto url = owned->request.url;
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

void URLSessionEngine::onDelegateQueue(
    std::function<void(const std::shared_ptr<URLSessionDelegate>&,
                       const std::shared_ptr<URLSession>&)>
        block,
    std::shared_ptr<URLSessionDelegate> keep, bool immediate) {
    std::function<void()> op = [block = std::move(block), keep = std::move(keep), weak = delegate_,
                                session = session_]() mutable {
        auto d = keep ? keep : weak.lock();
        if (d) block(d, session.lock());
        // Let go of the delegate here, before the operation object itself goes.
        keep.reset();
    };
    batch_.push_back(std::move(op));
    if (immediate) flushDelegateBatch();
}

void URLSessionEngine::flushDelegateBatch() {
    if (batch_.empty()) return;
    // One operation per loop pass: the events of a pass (response bytes and completion of a
    // small transfer, say) reach the delegate queue together, in order. An idle delegate
    // queue gets them on this thread, which saves a thread switch per pass; a busy one gets
    // them after what it has.
    std::vector<std::function<void()>> ops;
    ops.swap(batch_);
    auto deliver = [](std::vector<std::function<void()>>& events) {
        for (auto& event : events) {
            event();
            event = nullptr;
        }
    };
    if (queue_->tryRunInline([&] { deliver(ops); })) return;
    queue_->addOperation([ops = std::move(ops), deliver]() mutable { deliver(ops); });
}

void URLSessionEngine::start(std::shared_ptr<URLSessionTask> task) {
    // The delegate is held from resume() on, so a caller may let go of it at once.
    post([this, task, keep = delegate_.lock()] {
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
        t->keep = keep;
        t->request = task->currentRequest();
        if (configuration_.timeoutIntervalForResource > 0)
            t->resourceDeadline = clockNow() + seconds(configuration_.timeoutIntervalForResource);
        beginTransfer(std::move(t));
        if (task->state() == URLSessionTaskState::Suspended)
            if (Transfer* started = findTransfer(task.get())) {
                started->paused = true;
                applyPause(*started);
            }
    });
}

void URLSessionEngine::beginTransfer(std::unique_ptr<Transfer> t) {
    if (!t->request.url) {
        complete(std::move(t), makeURLError(URLErrorBadURL, std::nullopt));
        return;
    }
    if (!isLoadableScheme(t->request.url)) {
        auto url = t->request.url;
        complete(std::move(t), makeURLError(URLErrorUnsupportedURL, url));
        return;
    }
    if (!spareHandles_.empty()) {
        t->easy = spareHandles_.back().easy;
        t->handlePlain = spareHandles_.back().plain;
        spareHandles_.pop_back();
    } else {
        t->easy = curl_easy_init();
    }
    if (!configure(*t)) {
        auto url = t->request.url;
        complete(std::move(t), makeURLError(URLErrorBadURL, url));
        return;
    }
    t->touch();
    curl_multi_add_handle(multi_, t->easy);
    void* key = t->easy;
    active_[key] = std::move(t);
}

namespace {
bool isSafeHeaderField(const std::string& name, const std::string& value) {
    // Carriage return, line feed and NUL: none may stand inside a header line.
    auto hasBreak = [](const std::string& text) {
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    return !name.empty() && name.find(':') == std::string::npos && !hasBreak(name) &&
           !hasBreak(value);
}

// The options every transfer gets, whatever its request.
void setCommonOptions(CURL* e, const URLSessionConfiguration& configuration) {
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (configuration.proxy)
        curl_easy_setopt(e, CURLOPT_PROXY, configuration.proxy->c_str());
    else
        curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
}
} // namespace

bool URLSessionEngine::configure(Transfer& t) {
    CURL* e = t.easy;
    const URLRequest& r = t.request;
    const std::string& method = r.httpMethod;
    bool hasBody = r.httpBody.has_value() || r.httpBodyStream != nullptr;
    // A handle last set up for a plain http GET (and not paused since) already holds every
    // option another such request needs except the per-transfer ones set below, so it is not
    // reset and set up again: that is most of the cost of a small request on this thread.
    // Any other request starts from a reset handle.
    bool plain = method == "GET" && !hasBody && r.url->scheme() == "http";
    bool reuse = plain && t.handlePlain;
    t.handlePlain = false;
    if (!reuse) {
        curl_easy_reset(e);
        setCommonOptions(e, configuration_);
    }
    if (t.headerList) curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
    t.timeout =
        r.timeoutInterval > 0 ? r.timeoutInterval : configuration_.timeoutIntervalForRequest;

    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    if (curl_easy_setopt(e, CURLOPT_URL, r.url->absoluteString().c_str()) != CURLE_OK) return false;
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeout * 1000));

    if (t.bodyStream) t.bodyStream->setBytesAvailableHandler(nullptr);
    t.bodyStream = nullptr;
    t.bodyLength = -1;
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (r.httpBody) {
            t.bodyLength = static_cast<std::int64_t>(r.httpBody->size());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
            curl_easy_setopt(
                e, CURLOPT_POSTFIELDS,
                r.httpBody->empty() ? "" : reinterpret_cast<const char*>(r.httpBody->data()));
        } else {
            t.bodyStream = r.httpBodyStream;
            std::weak_ptr<URLSessionEngine> weak = weak_from_this();
            t.bodyStream->setBytesAvailableHandler([weak, task = t.task] {
                if (auto engine = weak.lock())
                    engine->post([engine = engine.get(), task] { engine->resumeBody(task); });
            });
            t.bodyLength = r.allHTTPHeaderFields.contentLength().value_or(-1);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, &t);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
        }
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    {
        std::lock_guard lock(t.task->mutex_);
        t.task->expectedToSend_ = hasBody ? t.bodyLength : 0;
    }

    HTTPHeaders headers = r.allHTTPHeaderFields;
    for (const auto& [name, value] : configuration_.HTTPAdditionalHeaders.entries())
        if (!headers.contains(name)) headers.set(name, value);
    for (const auto& [name, value] : headers.entries()) {
        // A line break in a name or value would let a caller's text add header lines of its
        // own (or end the header block early): refuse the request instead.
        if (!isSafeHeaderField(name, value)) return false;
        // curl writes the length of the body it sends itself.
        if (hasBody && strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // No type unless the request names one, and no waiting for "100 Continue".
    if (hasBody && !headers.contains("Content-Type"))
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (r.url->scheme() == "https") {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
        // Every new connection is judged again: no resumed sessions skip the trust check.
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    t.handlePlain = plain;
    return true;
}

void URLSessionEngine::deliverResponse(Transfer& t) {
    t.responseDelivered = true;
    auto response = std::make_shared<HTTPURLResponse>(t.request.url, t.status, t.responseHeaders);
    {
        std::lock_guard lock(t.task->mutex_);
        t.task->response_ = response;
        t.task->expectedToReceive_ = response->expectedContentLength();
    }
    if (t.task->kind() == URLSessionTask::Kind::Download && !t.downloadFile && t.resume)
        openResumedFile(t, response->expectedContentLength());
    if (t.task->kind() == URLSessionTask::Kind::Download && !t.downloadFile) {
        std::string pattern = Paths::temporaryDirectory() + "/qx-download-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            t.downloadFile = fdopen(fd, "wb");
            t.downloadPath = pattern;
        }
        if (!t.downloadFile) t.writeFailed = true;
    }
    if (!t.keep || !t.keep->respondsToResponse()) return;
    auto task = t.task;
    onDelegateQueue(
        [task, response](const std::shared_ptr<URLSessionDelegate>& d,
                         const std::shared_ptr<URLSession>& s) {
            d->didReceiveResponse(s, task, response, [task](ResponseDisposition disposition) {
                if (disposition == ResponseDisposition::Cancel) task->cancel();
            });
        },
        t.keep);
}

DataVerdict URLSessionEngine::deliverData(Transfer& t, const char* bytes, std::size_t n) {
    if (t.redirecting) {
        // Nobody reads a redirect's body: it is dropped, and a long one is not waited for.
        t.redirectBodyBytes += n;
        if (t.redirectBodyBytes <= kMaxRedirectBody) return DataVerdict::Taken;
        t.redirectBodyCut = true;
        return DataVerdict::Abort;
    }
    if (!t.responseDelivered) deliverResponse(t);
    if (t.writeFailed) return DataVerdict::Abort;
    if (!admit(t, n)) return DataVerdict::Pause;
    auto task = t.task;
    auto flow = t.flow;
    std::weak_ptr<URLSessionEngine> engine = weak_from_this();
    if (task->kind() == URLSessionTask::Kind::Download) {
        if (!t.downloadFile || std::fwrite(bytes, 1, n, t.downloadFile) != n) {
            release(engine, flow, task, n);
            t.writeFailed = true;
            return DataVerdict::Abort;
        }
        t.written += static_cast<std::int64_t>(n);
        std::int64_t written = t.written;
        onDelegateQueue(
            [task, n, written, flow, engine](const std::shared_ptr<URLSessionDelegate>& d,
                                             const std::shared_ptr<URLSession>& s) {
                if (!flow->dropped) {
                    std::int64_t expected;
                    {
                        std::lock_guard lock(task->mutex_);
                        task->received_ = written;
                        expected = task->expectedToReceive_;
                    }
                    d->didWriteData(s, task, static_cast<std::int64_t>(n), written, expected);
                }
                release(engine, flow, task, n);
            },
            t.keep);
        return DataVerdict::Taken;
    }
    Data chunk(reinterpret_cast<const std::uint8_t*>(bytes),
               reinterpret_cast<const std::uint8_t*>(bytes) + n);
    onDelegateQueue(
        [task, chunk = std::move(chunk), flow, engine](const std::shared_ptr<URLSessionDelegate>& d,
                                                       const std::shared_ptr<URLSession>& s) {
            if (!flow->dropped) {
                {
                    std::lock_guard lock(task->mutex_);
                    task->received_ += static_cast<std::int64_t>(chunk.size());
                }
                d->didReceiveData(s, task, chunk);
            }
            release(engine, flow, task, chunk.size());
        },
        t.keep);
    return DataVerdict::Taken;
}

bool URLSessionEngine::admit(Transfer& t, std::size_t n) {
    constexpr std::size_t limit = URLSession::kMaxBytesQueuedForDelegate;
    DeliveryFlow& flow = *t.flow;
    if (flow.queued.load() >= limit) {
        // Announce the wait first, then look again: either this thread sees the delegate's
        // progress, or the delegate sees the wait and resumes the transfer (release()).
        flow.waiting = true;
        if (flow.queued.load() > limit / 2 || !flow.waiting.exchange(false)) {
            t.flowPaused = true;
            ++deliveryPauses_;
            return false;
        }
    }
    flow.queued += n;
    std::size_t total = queuedBytes_ += n;
    std::size_t peak = peakQueuedBytes_.load();
    while (total > peak && !peakQueuedBytes_.compare_exchange_weak(peak, total)) {
    }
    return true;
}

void URLSessionEngine::release(const std::weak_ptr<URLSessionEngine>& weak,
                               const std::shared_ptr<DeliveryFlow>& flow,
                               const std::shared_ptr<URLSessionTask>& task, std::size_t n) {
    std::size_t left = flow->queued -= n;
    auto engine = weak.lock();
    if (!engine) return;
    engine->queuedBytes_ -= n;
    if (left <= URLSession::kMaxBytesQueuedForDelegate / 2 && flow->waiting.exchange(false))
        engine->post([engine = engine.get(), task] { engine->resumeDelivery(task); });
}

void URLSessionEngine::resumeDelivery(const std::shared_ptr<URLSessionTask>& task) {
    Transfer* t = findTransfer(task.get());
    if (!t || !t->flowPaused) return;
    t->flowPaused = false;
    t->touch();
    applyPause(*t);
}

void URLSessionEngine::resumeBody(const std::shared_ptr<URLSessionTask>& task) {
    Transfer* t = findTransfer(task.get());
    if (!t || !t->waitingForBody) return;
    t->waitingForBody = false;
    t->touch();
    applyPause(*t);
}

void URLSessionEngine::applyPause(Transfer& t) {
    int mask = CURLPAUSE_CONT;
    if (t.paused || t.flowPaused) mask |= CURLPAUSE_RECV;
    if (t.paused || t.waitingForBody) mask |= CURLPAUSE_SEND;
    // A handle that was ever paused is set up again before its next use.
    if (mask != CURLPAUSE_CONT) t.handlePlain = false;
    curl_easy_pause(t.easy, mask);
}

URLSession::DeliveryStats URLSessionEngine::deliveryStats() const {
    return {queuedBytes_.load(), peakQueuedBytes_.load(), deliveryPauses_.load()};
}

void URLSessionEngine::reportUpload(Transfer& t, std::int64_t totalSent) {
    std::int64_t delta = totalSent - t.lastSent;
    t.lastSent = totalSent;
    auto task = t.task;
    std::int64_t expected = t.bodyLength;
    onDelegateQueue(
        [task, delta, totalSent, expected](const std::shared_ptr<URLSessionDelegate>& d,
                                           const std::shared_ptr<URLSession>& s) {
            {
                std::lock_guard lock(task->mutex_);
                task->sent_ = totalSent;
            }
            d->didSendBodyData(s, task, delta, totalSent, expected);
        },
        t.keep);
}

bool URLSessionEngine::evaluateTrust(Transfer& t, std::vector<Data> chain) {
    const auto& url = t.request.url;
    auto trust = std::make_shared<ServerTrust>(std::move(chain), url ? url->host() : "");
    auto disposition = AuthChallengeDisposition::PerformDefaultHandling;
    std::shared_ptr<URLCredential> credential;
    auto delegate = t.keep;
    bool taskLevel = delegate && delegate->respondsToTaskChallenge();
    bool sessionLevel = delegate && !taskLevel && delegate->respondsToSessionChallenge();
    if (taskLevel || sessionLevel) {
        auto wait = std::make_shared<ChallengeWait>();
        {
            std::lock_guard lock(t.task->mutex_);
            t.task->challengeWait_ = wait;
            if (t.task->state_ == URLSessionTaskState::Canceling) wait->cancelled = true;
        }
        URLProtectionSpace space{trust->host(), url && url->port() ? *url->port() : 443, "https",
                                 kAuthenticationMethodServerTrust, trust};
        auto challenge = std::make_shared<URLAuthenticationChallenge>(space);
        ChallengeCompletion answer = [wait](AuthChallengeDisposition d,
                                            std::shared_ptr<URLCredential> c) {
            std::lock_guard lock(wait->mutex);
            if (wait->answered) return;
            wait->answered = true;
            wait->disposition = d;
            wait->credential = std::move(c);
            wait->cv.notify_all();
        };
        auto task = t.task;
        onDelegateQueue(
            [task, challenge, answer, taskLevel](const std::shared_ptr<URLSessionDelegate>& d,
                                                 const std::shared_ptr<URLSession>& s) {
                if (taskLevel)
                    d->taskDidReceiveChallenge(s, task, challenge, answer);
                else
                    d->didReceiveChallenge(s, challenge, answer);
            },
            delegate, true);
        // The handshake waits for the answer; the task's timeout bounds the wait.
        std::unique_lock lock(wait->mutex);
        wait->cv.wait_for(lock, std::chrono::duration<double>(t.timeout),
                          [&] { return wait->answered || wait->cancelled; });
        bool cancelled = wait->cancelled, answered = wait->answered;
        disposition = wait->disposition;
        credential = wait->credential;
        lock.unlock();
        {
            std::lock_guard taskLock(t.task->mutex_);
            t.task->challengeWait_.reset();
        }
        if (cancelled) {
            t.trustError = makeURLError(URLErrorCancelled, url);
            return false;
        }
        if (!answered) {
            t.trustError = makeURLError(URLErrorTimedOut, url);
            return false;
        }
    }
    switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
        if (credential && credential->serverTrust) return true;
        break; // no trust given: judge it the default way
    case AuthChallengeDisposition::CancelAuthenticationChallenge:
        t.trustError = makeURLError(URLErrorCancelled, url);
        return false;
    default:
        break;
    }
    trust->setPolicy(ServerTrust::Policy::SSLServer, trust->host());
    if (trust->evaluate()) return true;
    t.trustError = serverTrustError(trust, url);
    return false;
}

void URLSessionEngine::finishTransfer(Transfer& transfer, int curlCode) {
    auto t = takeTransfer(&transfer);
    if (!t) return;
    auto code = static_cast<CURLcode>(curlCode);
    if (t->redirecting && (code == CURLE_OK || t->redirectBodyCut)) {
        handleRedirect(std::move(t));
        return;
    }
    std::optional<Error> error;
    if (t->trustError) {
        error = t->trustError;
    } else if (t->streamFailed) {
        error = makeURLError(URLErrorRequestBodyStreamExhausted, t->request.url);
        if (t->bodyStream && t->bodyStream->streamError())
            error->userInfo.set(kUnderlyingErrorKey, errorValue(*t->bodyStream->streamError()));
    } else if (t->writeFailed) {
        error = makeURLError(URLErrorCannotWriteToFile, t->request.url);
    } else if (code != CURLE_OK) {
        error = errorForCurlCode(code, t->request.url);
    } else if (!t->responseDelivered) {
        deliverResponse(*t);
    }
    complete(std::move(t), std::move(error));
}

void URLSessionEngine::handleRedirect(std::unique_ptr<Transfer> t) {
    auto response =
        std::make_shared<HTTPURLResponse>(t->request.url, t->status, t->responseHeaders);
    auto next = URL::parse(*t->responseHeaders.value("Location"), *t->request.url);
    // A redirect that is not followed ends the task with the redirect response and no body.
    auto finishWithRedirectResponse = [this](std::unique_ptr<Transfer> owned) {
        owned->redirecting = false;
        deliverResponse(*owned);
        complete(std::move(owned), std::nullopt);
    };
    if (!next) {
        finishWithRedirectResponse(std::move(t));
        return;
    }
    if (++t->redirects > kMaxRedirects) {
        auto url = t->request.url;
        complete(std::move(t), makeURLError(URLErrorHTTPTooManyRedirects, url));
        return;
    }
    URLRequest request = t->request;
    request.url = next;
    bool toGet = (t->status == 303 && request.httpMethod != "HEAD") ||
                 ((t->status == 301 || t->status == 302) && request.httpMethod == "POST");
    if (toGet) {
        request.httpMethod = "GET";
        request.httpBody.reset();
        request.httpBodyStream.reset();
        request.setValue(std::nullopt, "Content-Type");
        request.setValue(std::nullopt, "Content-Length");
    } else if (request.httpBodyStream) {
        request.httpBodyStream = request.httpBodyStream->copy();
        if (!request.httpBodyStream) {
            complete(std::move(t), makeURLError(URLErrorRequestBodyStreamExhausted, next));
            return;
        }
    }
    // Credentials meant for one host are not handed to another.
    if (t->request.url->host() != next->host()) request.setValue(std::nullopt, "Authorization");

    if (!t->keep || !t->keep->respondsToRedirection()) {
        restart(std::move(t), std::move(request));
        return;
    }
    auto task = t->task;
    auto keep = t->keep;
    std::weak_ptr<URLSessionEngine> weak = shared_from_this();
    parked_[task->taskIdentifier()] = std::move(t);
    onDelegateQueue(
        [task, response, request, weak, finishWithRedirectResponse](
            const std::shared_ptr<URLSessionDelegate>& d, const std::shared_ptr<URLSession>& s) {
            d->willPerformHTTPRedirection(
                s, task, response, request,
                [task, weak, finishWithRedirectResponse](std::optional<URLRequest> chosen) {
                    auto engine = weak.lock();
                    if (!engine) return;
                    engine->post([engine = engine.get(), task, chosen, finishWithRedirectResponse] {
                        auto it = engine->parked_.find(task->taskIdentifier());
                        if (it == engine->parked_.end()) return; // cancelled meanwhile
                        auto owned = std::move(it->second);
                        engine->parked_.erase(it);
                        if (chosen)
                            engine->restart(std::move(owned), *chosen);
                        else
                            finishWithRedirectResponse(std::move(owned));
                    });
                });
        },
        keep);
}

void URLSessionEngine::restart(std::unique_ptr<Transfer> t, URLRequest request) {
    if (!isLoadableScheme(request.url)) {
        auto url = request.url;
        complete(std::move(t), makeURLError(URLErrorUnsupportedURL, url));
        return;
    }
    {
        std::lock_guard lock(t->task->mutex_);
        t->task->current_ = request;
    }
    t->request = std::move(request);
    t->status = 0;
    t->responseHeaders = HTTPHeaders();
    t->responseDelivered = false;
    t->redirecting = false;
    t->redirectBodyBytes = 0;
    t->redirectBodyCut = false;
    t->flowPaused = false;
    t->waitingForBody = false;
    t->lastSent = 0;
    if (!configure(*t)) {
        auto url = t->request.url;
        complete(std::move(t), makeURLError(URLErrorBadURL, url));
        return;
    }
    t->touch();
    curl_multi_add_handle(multi_, t->easy);
    void* key = t->easy;
    active_[key] = std::move(t);
}

void URLSessionEngine::detach(Transfer& t) {
    if (t.headerList) curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
    if (t.easy) {
        if (spareHandles_.size() < kMaxSpareHandles)
            spareHandles_.push_back({t.easy, t.handlePlain});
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
    if (error) t->handlePlain = false;
    // The timings live on the easy handle, which detach() hands back to the spare pool.
    std::shared_ptr<URLSessionTaskMetrics> timed;
    if (t->easy) timed = collectMetrics(*t);
    detach(*t);
    auto task = t->task;
    {
        std::lock_guard lock(task->mutex_);
        task->state_ = URLSessionTaskState::Completed;
        task->error_ = error;
    }
    std::string download = error ? std::string() : t->downloadPath;
    if (!t->downloadPath.empty() && error && !t->keepPartial) unlink(t->downloadPath.c_str());
    auto metrics = std::move(timed);
    onDelegateQueue(
        [task, error, download, metrics](const std::shared_ptr<URLSessionDelegate>& d,
                                         const std::shared_ptr<URLSession>& s) {
            if (!download.empty()) {
                d->didFinishDownloadingToURL(s, task, URL::fileURL(download));
                unlink(download.c_str());
            }
            if (metrics) d->didFinishCollectingMetrics(s, task, metrics);
            d->didCompleteWithError(s, task, error);
        },
        std::move(t->keep));
}

std::shared_ptr<URLSessionTaskMetrics> URLSessionEngine::collectMetrics(Transfer& t) {
    auto metrics = std::make_shared<URLSessionTaskMetrics>();
    auto seconds = [&t](CURLINFO info) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(t.easy, info, &us) != CURLE_OK || us < 0) return 0.0;
        return static_cast<double>(us) / 1e6;
    };
    metrics->totalTime = seconds(CURLINFO_TOTAL_TIME_T);
    metrics->nameLookupTime = seconds(CURLINFO_NAMELOOKUP_TIME_T);
    metrics->connectTime = seconds(CURLINFO_CONNECT_TIME_T);
    metrics->appConnectTime = seconds(CURLINFO_APPCONNECT_TIME_T);
    metrics->preTransferTime = seconds(CURLINFO_PRETRANSFER_TIME_T);
    metrics->startTransferTime = seconds(CURLINFO_STARTTRANSFER_TIME_T);
    // Redirects are followed here, one transfer per hop, not by curl.
    metrics->redirectCount = t.redirects;
    metrics->taskIntervalStart = t.startDate;
    metrics->taskIntervalDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.startTime).count();
    return metrics;
}

void URLSessionEngine::openResumedFile(Transfer& t, std::int64_t contentLength) {
    const URLSessionResumeData& resume = *t.resume;
    if (t.status != 206) {
        // The server sent the whole resource (no ranges, or it changed): start over.
        if (t.status == 200) unlink(resume.localPath.c_str());
        t.resume.reset();
        return;
    }
    // Bytes beyond what was recorded were never reported; drop them before appending.
    if (truncate(resume.localPath.c_str(), resume.bytesReceived) != 0) return;
    t.downloadFile = std::fopen(resume.localPath.c_str(), "ab");
    if (!t.downloadFile) return;
    t.downloadPath = resume.localPath;
    t.written = resume.bytesReceived;
    // The whole size: from "Content-Range: bytes a-b/total", else the offset plus the length.
    std::int64_t expected = contentLength >= 0 ? resume.bytesReceived + contentLength : -1;
    if (auto range = t.responseHeaders.value("Content-Range")) {
        auto slash = range->rfind('/');
        if (slash != std::string::npos && slash + 1 < range->size() && (*range)[slash + 1] != '*')
            expected =
                numtext::parseInt64(std::string_view(*range).substr(slash + 1)).value_or(expected);
    }
    std::int64_t offset = resume.bytesReceived;
    auto task = t.task;
    {
        std::lock_guard lock(task->mutex_);
        task->expectedToReceive_ = expected;
        task->received_ = offset;
    }
    onDelegateQueue(
        [task, offset, expected](const std::shared_ptr<URLSessionDelegate>& d,
                                 const std::shared_ptr<URLSession>& s) {
            d->didResumeAtOffset(s, task, offset, expected);
        },
        t.keep);
}

void URLSessionEngine::setResumeData(std::uint64_t taskIdentifier, URLSessionResumeData resume) {
    std::lock_guard lock(tasksMutex_);
    resumeData_[taskIdentifier] = std::move(resume);
}

void URLSessionEngine::setStartFailure(std::uint64_t taskIdentifier, Error error) {
    std::lock_guard lock(tasksMutex_);
    startFailures_[taskIdentifier] = std::move(error);
}

void URLSessionEngine::cancelByProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                                   ResumeDataHandler handler) {
    post([this, task, handler = std::move(handler)] {
        Transfer* t = findTransfer(task.get());
        bool resumable = t && task->kind() == URLSessionTask::Kind::Download && t->downloadFile &&
                         (t->status == 200 || t->status == 206) && !t->writeFailed;
        if (!resumable) {
            if (handler) batch_.push_back([handler] { handler(std::nullopt); });
            cancelNow(task);
            return;
        }
        std::fflush(t->downloadFile);
        URLSessionResumeData resume;
        resume.request = task->originalRequest();
        if (t->resume) resume.request = t->resume->request;
        resume.bytesReceived = t->written;
        resume.localPath = t->downloadPath;
        resume.entityTag = t->responseHeaders.value("ETag").value_or("");
        resume.lastModified = t->responseHeaders.value("Last-Modified").value_or("");
        if (t->resume && resume.entityTag.empty() && resume.lastModified.empty()) {
            resume.entityTag = t->resume->entityTag;
            resume.lastModified = t->resume->lastModified;
        }
        Data data = resume.encode();
        t->keepPartial = true;
        Error error = makeURLError(URLErrorCancelled, task->currentRequest().url);
        error.userInfo.set(kURLSessionDownloadTaskResumeData, Value(data));
        if (handler) batch_.push_back([handler, data] { handler(data); });
        complete(takeTransfer(t), std::move(error));
    });
}

void URLSessionEngine::completeUnstarted(const std::shared_ptr<URLSessionTask>& task, Error error) {
    auto t = std::make_unique<Transfer>();
    t->engine = this;
    t->task = task;
    t->keep = delegate_.lock();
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
