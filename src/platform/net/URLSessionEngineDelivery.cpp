// How session events reach the delegate queue: batched per loop pass, response bytes bounded
// by what the delegate has not yet taken, transfers paused and resumed to keep that bound.
#include "platform/foundation/Log.h"
#include "platform/net/DownloadFiles.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

#include <unistd.h>

namespace qx {

void URLSessionEngine::onDelegateQueue(
    std::function<void(const std::shared_ptr<URLSessionDelegate>&,
                       const std::shared_ptr<URLSession>&)>
        block,
    std::shared_ptr<URLSessionDelegate> delegateInFlight, bool immediate) {
    batch_.push_back({std::move(block), std::move(delegateInFlight)});
    if (immediate) flushDelegateBatch();
}

void URLSessionEngine::flushDelegateBatch() {
    if (batch_.empty()) return;
    // One operation per loop pass: the events of a pass (response bytes and completion of a
    // small transfer, say) reach the delegate queue together, in order. An idle delegate
    // queue gets them on this thread, which saves a thread switch per pass; a busy one gets
    // them after what it has.
    std::vector<DelegateEvent> ops;
    ops.swap(batch_);
    batch_.swap(spareBatch_);
    auto deliver = [weak = delegate_, weakSession = session_](std::vector<DelegateEvent>& events) {
        std::shared_ptr<URLSession> session = weakSession.lock();
        for (auto& event : events) {
            auto d = event.keep ? std::move(event.keep) : weak.lock();
            // A delegate that throws loses that one event, never the ones after it (the
            // task's completion among them).
            try {
                if (d || event.withoutDelegate) event.block(d, session);
            } catch (const std::exception& e) {
                Log::format("URL session: a delegate callback threw: %s", e.what());
            } catch (...) {
                Log::format("URL session: a delegate callback threw");
            }
            // The block's captures and the delegate go here, event by event.
            event.block = nullptr;
        }
        events.clear();
    };
    if (queue_->tryRunInline([&] { deliver(ops); })) {
        // The storage is used again by a later pass (delivery may have begun a new batch).
        if (spareBatch_.capacity() < ops.capacity()) spareBatch_.swap(ops);
        return;
    }
    queue_->addOperation([ops = std::move(ops), deliver]() mutable { deliver(ops); });
}

void URLSessionEngine::deliverResponse(Transfer& t) {
    t.responseDelivered = true;
    answerFromCache(t);
    // The header list goes to the response; only a download reads it again (its resume data
    // and a resumed file's range), so only a download's is copied.
    const bool download = t.task->kind() == URLSessionTask::Kind::Download;
    auto response = std::make_shared<HTTPURLResponse>(
        t.request->url, t.status, download ? t.responseHeaders : std::move(t.responseHeaders));
    {
        std::lock_guard lock(t.task->mutex_);
        t.task->response_ = response;
        t.task->expectedToReceive_ = response->expectedContentLength();
    }
    if (t.task->kind() == URLSessionTask::Kind::Download && !t.downloadFile && t.resume) {
        openResumedFile(t, response->expectedContentLength());
        // The task fails; nothing of the body is kept.
        if (t.answerError || t.writeFailed) return;
    }
    // A body announced past the download's bound is refused before a file is made for it
    // (a resumed file's announced end is its whole size).
    if (t.task->kind() == URLSessionTask::Kind::Download &&
        refusedPastDownloadBound(t,
                                 t.rangeEnd >= 0 ? t.rangeEnd : response->expectedContentLength()))
        return;
    if (t.task->kind() == URLSessionTask::Kind::Download && !t.downloadFile) {
        std::string path;
        int fd = DownloadFiles::create(path);
        if (fd >= 0) {
            t.downloadFile = fdopen(fd, "wb");
            if (!t.downloadFile) {
                ::close(fd);
                ::unlink(path.c_str());
            } else {
                t.downloadPath = path;
            }
        }
        if (!t.downloadFile) t.writeFailed = true;
    }
    if (!t.delegateInFlight || !t.delegateInFlight->respondsToResponse()) return;
    auto task = t.task;
    onDelegateQueue(
        [task, response](const std::shared_ptr<URLSessionDelegate>& d,
                         const std::shared_ptr<URLSession>& s) {
            d->didReceiveResponse(s, task, response, [task](ResponseDisposition disposition) {
                if (disposition == ResponseDisposition::Cancel) task->cancel();
            });
        },
        t.delegateInFlight);
}

DataVerdict URLSessionEngine::deliverData(Transfer& t, const char* bytes, std::size_t n) {
    if (t.redirecting || t.authenticating) {
        // Nobody reads the body of a redirect or of an answered challenge: it is dropped, and
        // a long one is not waited for.
        t.redirectBodyBytes += n;
        if (t.redirectBodyBytes <= transfer::kMaxRedirectBody) return DataVerdict::Taken;
        t.redirectBodyCut = true;
        return DataVerdict::Abort;
    }
    if (!t.responseDelivered) deliverResponse(t);
    if (t.writeFailed || t.answerError) return DataVerdict::Abort;
    if (t.rangeEnd >= 0 && t.written + static_cast<std::int64_t>(n) > t.rangeEnd) {
        t.answerError = makeURLError(URLErrorBadServerResponse, t.request->url,
                                     "The server sent more bytes than its Content-Range names");
        return DataVerdict::Abort;
    }
    if (!admit(t, n)) return DataVerdict::Pause;
    auto task = t.task;
    auto flow = t.flow;
    std::weak_ptr<URLSessionEngine> engine = weak_from_this();
    if (task->kind() == URLSessionTask::Kind::Download) {
        // Checked here, where the bytes are written, not where the delegate hears of them: a
        // reply arriving whole would otherwise finish before the delegate could refuse it.
        if (refusedPastDownloadBound(t, t.written + static_cast<std::int64_t>(n))) {
            release(engine, flow, task, n);
            return DataVerdict::Abort;
        }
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
            t.delegateInFlight);
        return DataVerdict::Taken;
    }
    if (const auto& budget = configuration_.responseBodyBudget) {
        if (!budget->take(n)) {
            release(engine, flow, task, n);
            t.budgetExceeded = true;
            return DataVerdict::Abort;
        }
        t.budgetCharged += n;
    }
    keepForCache(t, bytes, n);
    Data chunk(reinterpret_cast<const std::uint8_t*>(bytes),
               reinterpret_cast<const std::uint8_t*>(bytes) + n);
    onDelegateQueue(
        [task, chunk = std::move(chunk), flow,
         engine](const std::shared_ptr<URLSessionDelegate>& d,
                 const std::shared_ptr<URLSession>& s) mutable {
            std::size_t size = chunk.size();
            if (!flow->dropped) {
                {
                    std::lock_guard lock(task->mutex_);
                    task->received_ += static_cast<std::int64_t>(size);
                }
                try {
                    d->didReceiveOwnedData(s, task, std::move(chunk));
                } catch (...) {
                    // The bytes count as delivered, so the transfer is not held back.
                    release(engine, flow, task, size);
                    throw;
                }
            }
            release(engine, flow, task, size);
        },
        t.delegateInFlight);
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
    if (mask != CURLPAUSE_CONT) t.setUpForPlainGet = false;
    // A transfer let go again is judged on its speed from now on, not over its pause.
    if (mask == CURLPAUSE_CONT) {
        t.speedWindowStart = transfer::now();
        t.speedWindowBytes = 0;
    }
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
        t.delegateInFlight);
}

} // namespace qx
