#pragma once
// Internal to the URL session: one task's transfer as the session's thread drives it, and the
// helpers its parts share.
#include "platform/dispatch/Clock.h"
#include "platform/net/URLSessionEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qx {

namespace transfer {

constexpr int kMaxRedirects = 16;
// The most of a redirect response's body read (and dropped) before the redirect is followed.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;
constexpr std::size_t kMaxSpareHandles = 16;

// Timeouts read the replaceable clock.
inline dispatch::TimePoint now() {
    return dispatch::Clock::current()->now();
}
inline dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

inline bool isLoadableScheme(const std::optional<URL>& url) {
    return url && (url->scheme() == "http" || url->scheme() == "https");
}

} // namespace transfer

// One task's transfer: the easy handle, the request being loaded and the response so far.
struct Transfer {
    URLSessionEngine* engine = nullptr;
    std::shared_ptr<URLSessionTask> task;
    // The session's delegate, held while the task is in flight.
    std::shared_ptr<URLSessionDelegate> delegateInFlight;
    CURL* easy = nullptr;
    // The easy handle's options are those of a plain http GET (see configure()).
    bool setUpForPlainGet = false;
    curl_slist* headerList = nullptr;
    // The task's current request, shared with the task (never changed in place: a redirect
    // puts a new one in both). Null only for a task completed before it began.
    std::shared_ptr<const URLRequest> request;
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
    // A redirect took the task to another origin: the session's credential headers are no
    // longer sent (see URLRequest::isCredentialHeaderField).
    bool leftOrigin = false;
    // A 401 answered with a credential: its body is dropped like a redirect's, and the
    // request goes again with this Authorization value. Failures counts the credentials the
    // server refused so far (the challenge's previous failure count).
    bool authenticating = false;
    std::string authorization;
    int authFailures = 0;
    std::shared_ptr<DeliveryFlow> flow = std::make_shared<DeliveryFlow>();
    // Paused because the delegate is behind (see URLSession::kMaxBytesQueuedForDelegate).
    bool flowPaused = false;
    // Sending paused because the body stream has no bytes yet; its handler resumes it.
    bool waitingForBody = false;

    // Times of the replaceable clock: the last progress (for the idle timeout) and the end of
    // the whole transfer's time (the session's resource timeout), redirects included.
    dispatch::TimePoint lastActivity = transfer::now();
    dispatch::TimePoint resourceDeadline = dispatch::TimePoint::max();
    double timeout = 60;
    // The low-speed window: bytes moved since it began (see
    // URLSessionConfiguration::lowSpeedLimit). Zero length: no limit.
    dispatch::TimePoint speedWindowStart = transfer::now();
    dispatch::Duration speedWindow{0};
    std::uint64_t speedWindowBytes = 0;
    // Body bytes counted against the session's response budget, and whether the next ones
    // did not fit.
    std::size_t budgetCharged = 0;
    bool budgetExceeded = false;
    bool paused = false;
    std::int64_t lastSent = 0;
    // The URL cache: the kept response a conditional request asked about, whether the answer
    // is that response (a 304), and the body kept to store (dropped once too large).
    CachedURLResponsePtr revalidating;
    bool fromCache = false;
    Data cacheBody;
    bool cacheBodyDropped = false;
    std::optional<Error> trustError;
    // The response cannot be used (a resumed download's range that does not continue it).
    std::optional<Error> answerError;
    bool streamFailed = false;
    bool writeFailed = false;
    std::FILE* downloadFile = nullptr;
    std::string downloadPath;
    std::int64_t written = 0;
    // A download continuing from resume data, and whether a cancel keeps the partial file.
    // While `resume` is set past the response, the body is appended to its partial file.
    std::optional<URLSessionResumeData> resume;
    // The partial file of a resumed download answered with the whole resource: removed once
    // the new file is complete, kept (with its resume data still valid) if the task fails.
    std::string stalePartial;
    // A download answered with a 206: the size its file must reach, the Content-Range's last
    // byte + 1 (the body must fill the range exactly); -1 for any other answer.
    std::int64_t rangeEnd = -1;
    bool keepPartial = false;
    // When the task began (its first resume), for its metrics.
    Date startDate = Date::now();
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();

    void touch() { lastActivity = transfer::now(); }
    void moved(std::uint64_t bytes) { speedWindowBytes += bytes; }
    bool isHeld() const { return paused || flowPaused || waitingForBody; }
    // When the transfer times out if nothing happens meanwhile. A paused transfer (suspended,
    // or waiting for its delegate) is not idle, but its resource time runs on.
    dispatch::TimePoint deadline() const {
        if (paused || flowPaused) return resourceDeadline;
        auto idle = std::min(resourceDeadline, lastActivity + transfer::seconds(timeout));
        if (speedWindow.count() > 0 && !waitingForBody)
            idle = std::min(idle, speedWindowStart + speedWindow);
        return idle;
    }
};

// The TLS context callback of https transfers: trust is decided by the engine's evaluation.
CURLcode transferSSLContext(CURL* easy, void* sslctx, void* userdata);

} // namespace qx
