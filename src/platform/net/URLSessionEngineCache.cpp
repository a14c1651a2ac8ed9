// The URL session's use of its URL cache: validators on requests that may be answered from it,
// 304 answers replaced by the kept response, finished responses offered to it.
#include "platform/net/URLSessionTransfer.h"

#include <algorithm>

namespace qx {

namespace {

// Cache policies, numbered as the platform does.
constexpr std::uint64_t kUseProtocolCachePolicy = 0;
constexpr std::uint64_t kReloadIgnoringLocalAndRemoteCacheData = 4;

// Finds no-store in any letter case and anywhere in the value, as in "private, No-Store". A
// response without Cache-Control may be stored.
bool forbidsStoring(const HTTPHeaders& headers) {
    auto control = headers.valueView("Cache-Control");
    if (!control) return false;
    std::string lower(*control);
    for (auto& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("no-store") != std::string::npos;
}

} // namespace

// Resets the transfer's cache state before any early return, so a kept entry or body bytes from a
// previous request cannot be applied to this one.
void URLSessionEngine::addValidators(Transfer& t) {
    t.revalidating = nullptr;
    t.fromCache = false;
    t.cacheBody.clear();
    t.cacheBodyDropped = false;
    const URLRequest& r = *t.request;
    const auto& cache = configuration_.urlCache;
    if (!cache || r.cachePolicy != kUseProtocolCachePolicy || !URLCache::isCacheableRequest(r))
        return;
    // A caller asking conditionally itself handles the 304 itself.
    if (r.allHTTPHeaderFields.contains("If-None-Match") ||
        r.allHTTPHeaderFields.contains("If-Modified-Since"))
        return;
    auto kept = cache->cachedResponseForRequest(r);
    if (!kept) return;
    auto tag = kept->entityTag();
    auto modified = kept->lastModified();
    // With neither validator there is nothing for the server to compare, so the request goes out
    // unconditional.
    if (!tag && !modified) return;
    // Kept values came from a server's header lines; still, none may break the block.
    auto safe = [](const std::string& v) {
        // A CR or LF would start another header line, and a NUL would cut the line short at
        // c_str().
        return v.find_first_of("\r\n", 0) == std::string::npos && v.find('\0') == std::string::npos;
    };
    if (tag && safe(*tag))
        t.headerList = curl_slist_append(t.headerList, ("If-None-Match: " + *tag).c_str());
    if (modified && safe(*modified))
        t.headerList = curl_slist_append(t.headerList, ("If-Modified-Since: " + *modified).c_str());
    // Marks the request as conditional on this entry; answerFromCache replaces a 304 only when it
    // is set.
    t.revalidating = std::move(kept);
}

// deliverResponse calls this before building the response object, so the delegate sees the kept
// status and headers. Afterwards fromCache is the only sign that the server said 304. A 304 to the
// caller's own conditional request passes through unchanged.
void URLSessionEngine::answerFromCache(Transfer& t) {
    if (t.status != 304 || !t.revalidating) return;
    t.fromCache = true;
    t.status = t.revalidating->response()->statusCode();
    t.responseHeaders = t.revalidating->response()->allHeaderFields();
}

void URLSessionEngine::keepForCache(Transfer& t, const char* bytes, std::size_t n) {
    const auto& cache = configuration_.urlCache;
    // The limit is a twentieth of the larger capacity: with 20,000,000 bytes it is 1,000,000, so
    // 990,000 held plus a chunk of 16,384 drops the body.
    if (!cache || t.cacheBodyDropped) return;
    // Nothing larger than the cache keeps is held on to.
    if (t.cacheBody.size() + n > std::max(cache->memoryCapacity(), cache->diskCapacity()) / 20 ||
        !URLCache::isCacheableRequest(*t.request)) {
        // Stays set for the following chunks, so a body missing its beginning is never collected
        // or stored.
        t.cacheBodyDropped = true;
        // Swapping with an empty temporary frees the memory, which clear() need not do.
        Data().swap(t.cacheBody);
        return;
    }
    t.cacheBody.insert(t.cacheBody.end(), reinterpret_cast<const std::uint8_t*>(bytes),
                       reinterpret_cast<const std::uint8_t*>(bytes) + n);
}

void URLSessionEngine::finishCaching(Transfer& t) {
    auto task = t.task;
    if (t.fromCache) {
        // The server said the kept body is current: it is the body of this answer.
        auto kept = t.revalidating;
        if (kept->data().empty()) return;
        onDelegateQueue(
            [task, kept](const std::shared_ptr<URLSessionDelegate>& d,
                         const std::shared_ptr<URLSession>& s) {
                {
                    // received_ is updated on the delegate queue just before the bytes are handed
                    // over, as deliverData does for network bytes.
                    std::lock_guard lock(task->mutex_);
                    task->received_ += static_cast<std::int64_t>(kept->data().size());
                }
                d->didReceiveOwnedData(s, task, kept->data());
            },
            t.delegateInFlight);
        return;
    }
    const auto& cache = configuration_.urlCache;
    const URLRequest& r = *t.request;
    if (!cache || t.cacheBodyDropped || t.status != 200 ||
        task->kind() != URLSessionTask::Kind::Data ||
        r.cachePolicy == kReloadIgnoringLocalAndRemoteCacheData || !URLCache::isCacheableRequest(r))
        return;
    // Read from the task because deliverResponse moved the transfer's header list into this
    // response.
    auto response = task->response();
    if (!response || forbidsStoring(response->allHeaderFields())) return;
    auto proposed = std::make_shared<const CachedURLResponse>(
        std::static_pointer_cast<HTTPURLResponse>(response), std::move(t.cacheBody));
    // Held weakly, so a delegate that keeps the completion handler does not keep the cache alive;
    // storing then does nothing once the cache is gone.
    std::weak_ptr<URLCache> weakCache = cache;
    URLRequest request = r;
    auto store = [weakCache, request](CachedURLResponsePtr chosen) {
        if (auto c = weakCache.lock()) c->storeCachedResponse(std::move(chosen), request);
    };
    // Without an interested delegate the response is stored directly on this thread. Otherwise
    // nothing is stored until the delegate calls store, with the response it chooses.
    if (!t.delegateInFlight || !t.delegateInFlight->respondsToWillCacheResponse()) {
        store(proposed);
        return;
    }
    onDelegateQueue(
        [task, proposed, store](const std::shared_ptr<URLSessionDelegate>& d,
                                const std::shared_ptr<URLSession>& s) {
            d->willCacheResponse(s, task, proposed, store);
        },
        t.delegateInFlight);
}

} // namespace qx
