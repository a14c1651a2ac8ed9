// Redirects: followed here, one transfer per hop, with the delegate's consent when it asks.
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

namespace qx {

void URLSessionEngine::handleRedirect(std::unique_ptr<Transfer> t) {
    auto response =
        std::make_shared<HTTPURLResponse>(t->request->url, t->status, t->responseHeaders);
    auto next = URL::parse(*t->responseHeaders.value("Location"), *t->request->url);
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
    if (++t->redirects > transfer::kMaxRedirects) {
        auto url = t->request->url;
        complete(std::move(t), makeURLError(URLErrorHTTPTooManyRedirects, url));
        return;
    }
    const bool crossOrigin = !t->request->url->isSameOrigin(*next);
    if (crossOrigin && t->request->refusesCrossOriginRedirects) {
        // Nothing is sent to the other origin: the task ends here, its redirect unfollowed.
        auto url = t->request->url;
        complete(std::move(t),
                 makeURLError(URLErrorBadServerResponse, url,
                              "The server redirected the request to another origin (" +
                                  next->absoluteString() + "); it is not sent there."));
        return;
    }
    URLRequest request = *t->request;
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
    // Credentials meant for one origin are handed to no other: not to another host, and not
    // in clear to the same host over http, nor to another of its ports. Every header that
    // carries one goes (the session id alone is a whole credential), not only Authorization;
    // the session's own go from here on too (configureHeaders). A Host the caller set names
    // the first server: another origin is addressed by its own URL.
    if (crossOrigin) {
        request.removeCredentialHeaderFields();
        request.setValue(std::nullopt, "Host");
        t->leftOrigin = true;
    }

    if (!t->delegateInFlight || !t->delegateInFlight->respondsToRedirection()) {
        restart(std::move(t), std::move(request));
        return;
    }
    auto task = t->task;
    auto delegate = t->delegateInFlight;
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
        delegate);
}

void URLSessionEngine::restart(std::unique_ptr<Transfer> t, URLRequest request) {
    if (!transfer::isLoadableScheme(request.url)) {
        auto url = request.url;
        complete(std::move(t), makeURLError(URLErrorUnsupportedURL, url));
        return;
    }
    auto shared = std::make_shared<const URLRequest>(std::move(request));
    {
        std::lock_guard lock(t->task->mutex_);
        t->task->current_ = shared;
    }
    t->request = std::move(shared);
    t->status = 0;
    t->responseHeaders = HTTPHeaders();
    t->responseDelivered = false;
    t->redirecting = false;
    t->authenticating = false;
    t->redirectBodyBytes = 0;
    t->redirectBodyCut = false;
    t->flowPaused = false;
    t->waitingForBody = false;
    t->lastSent = 0;
    launch(std::move(t));
}

} // namespace qx
