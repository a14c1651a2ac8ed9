// Setting up a curl easy handle for a transfer's request, and the curl callbacks that feed a
// transfer its response head, body and request body.
#include "platform/foundation/NumberText.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

namespace qx {

namespace {

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    size_t length = size * count;
    t.touch();
    std::string_view line = trimHeaderSpace(std::string_view(buffer, length));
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
        if (t.status == 401 && t.engine->answerHTTPChallenge(t)) {
            t.authenticating = true;
            return length;
        }
        if (t.trustError) return 0; // the delegate cancelled the challenge
        t.engine->deliverResponse(t);
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t.responseHeaders.add(line.substr(0, colon),
                              std::string(trimHeaderSpace(line.substr(colon + 1))));
    return length;
}

size_t onData(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    size_t length = size * count;
    t.touch();
    switch (t.engine->deliverData(t, buffer, length)) {
    case DataVerdict::Taken:
        t.moved(length);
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
        t.moved(static_cast<std::uint64_t>(ulnow - t.lastSent));
        t.engine->reportUpload(t, ulnow);
    }
    return 0;
}

} // namespace

void URLSessionEngine::launch(std::unique_ptr<Transfer> t) {
    if (!t->request->url) {
        complete(std::move(t), makeURLError(URLErrorBadURL, std::nullopt));
        return;
    }
    if (!transfer::isLoadableScheme(t->request->url)) {
        auto url = t->request->url;
        complete(std::move(t), makeURLError(URLErrorUnsupportedURL, url));
        return;
    }
    if (t->easy) {
        // A redirect: the transfer keeps its handle.
    } else if (!spareHandles_.empty()) {
        t->easy = spareHandles_.back().easy;
        t->setUpForPlainGet = spareHandles_.back().setUpForPlainGet;
        spareHandles_.pop_back();
    } else {
        t->easy = curl_easy_init();
    }
    if (!configure(*t)) {
        auto url = t->request->url;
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
    // Carriage return, line feed and NUL: none may stand inside a header line. (One pass over
    // the bytes; find_first_of looks for each byte among the three in turn.)
    auto hasBreak = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    };
    return !name.empty() && name.find(':') == std::string::npos && !hasBreak(name) &&
           !hasBreak(value);
}

// libcurl allocates the receive buffer for every transfer and frees it at the transfer's end.
// Kept under glibc's 128 KB mmap threshold it is recycled within the session thread's heap; a
// larger one (256 KB was used) is mapped and unmapped, or makes that heap grow and be trimmed
// again, on every transfer: page faults and madvise calls that doubled the CPU time of small
// requests eight at a time. Large bodies move as fast with 64 KB (curl hands the body over in
// pieces of at most 16 KB whatever the buffer; the buffer sets how much one read takes).
constexpr long kReceiveBufferBytes = 64 * 1024;

// The options every transfer gets, whatever its request.
void setCommonOptions(CURL* e, const URLSessionConfiguration& configuration) {
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (configuration.proxy)
        curl_easy_setopt(e, CURLOPT_PROXY, configuration.proxy->c_str());
    else
        curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
}
} // namespace

bool URLSessionEngine::configure(Transfer& t) {
    CURL* e = t.easy;
    const URLRequest& r = *t.request;
    const std::string& method = r.httpMethod;
    bool hasBody = r.httpBody.has_value() || r.httpBodyStream != nullptr;
    // A handle last set up for a plain http GET (and not paused since) already holds every
    // option another such request needs except the per-transfer ones set below, so it is not
    // reset and set up again: that is most of the cost of a small request on this thread.
    // Any other request starts from a reset handle.
    bool plain = method == "GET" && !hasBody && r.url->scheme() == "http";
    bool reuse = plain && t.setUpForPlainGet;
    t.setUpForPlainGet = false;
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
    // Set both ways: a reused handle keeps the option of its previous request.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, r.pathAsIs ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeout * 1000));
    // The progress callback reports only bytes sent: a request without a body goes without it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, hasBody ? 0L : 1L);
    // The task's priority as its HTTP/2 stream weight (1 to 256; the default priority is 128).
    curl_easy_setopt(e, CURLOPT_STREAM_WEIGHT,
                     std::max(1L, std::lround(t.task->priority() * 256.0f)));

    configureBody(t, hasBody);
    if (!configureHeaders(t, hasBody)) return false;

    if (r.url->scheme() == "https") {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, transferSSLContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
        // Every new connection is judged again: no resumed sessions skip the trust check.
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    t.setUpForPlainGet = plain;
    return true;
}

void URLSessionEngine::configureBody(Transfer& t, bool hasBody) {
    CURL* e = t.easy;
    const URLRequest& r = *t.request;
    const std::string& method = r.httpMethod;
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
}

bool URLSessionEngine::configureHeaders(Transfer& t, bool hasBody) {
    const HTTPHeaders& own = t.request->allHTTPHeaderFields;
    const HTTPHeaders& additional = configuration_.HTTPAdditionalHeaders;
    // The lines are written straight from the two lists, without merging them into a copy.
    std::string line;
    auto append = [&](const std::string& name, const std::string& value) {
        // A line break in a name or value would let a caller's text add header lines of its
        // own (or end the header block early): refuse the request instead.
        if (!isSafeHeaderField(name, value)) return false;
        // curl writes the length of the body it sends itself.
        if (hasBody && strcasecmp(name.c_str(), "Content-Length") == 0) return true;
        line.assign(name);
        if (value.empty()) {
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        t.headerList = curl_slist_append(t.headerList, line.c_str());
        return true;
    };
    // The request's own fields, then the session's additional ones the request does not name
    // (without those carrying a credential once a redirect left the first origin, nor a Host:
    // it names the first server, and another origin is addressed by its own URL).
    for (const auto& [name, value] : own.entries())
        if (!append(name, value)) return false;
    for (const auto& [name, value] : additional.entries()) {
        if (own.contains(name)) continue;
        if (t.leftOrigin &&
            (t.request->isCredentialHeaderField(name) || strcasecmp(name.c_str(), "Host") == 0))
            continue;
        if (!append(name, value)) return false;
    }
    // No type unless the request names one, and no waiting for "100 Continue".
    if (hasBody && !own.contains("Content-Type") && !additional.contains("Content-Type"))
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    addValidators(t);
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headerList);
    return true;
}

} // namespace qx
