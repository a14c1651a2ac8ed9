/*
 * Decides whether a request is finished on the caller's thread or on a serial queue, and keeps the
 * order of requests across both. The shared count of queued requests carries that rule: while it
 * is above zero, launch() sends small requests to the queue as well.
 */
#include "sync/QXRequestBodies.h"

#include "platform/dispatch/Queue.h"

#include <algorithm>
#include <mutex>

namespace {

struct Bodies {
    std::mutex mutex;
    std::size_t waiting = 0;
    std::shared_ptr<qx::dispatch::Queue> queue = qx::dispatch::Queue::serial("qxnotes.requests");
};

// Never destroyed: a request may be finished on the queue while the process exits.
Bodies& bodies() {
    static Bodies& instance = *new Bodies;
    return instance;
}

std::size_t textBytes(const qx::Value& value, std::size_t limit);

std::size_t textBytes(const qx::Dictionary& dictionary, std::size_t limit) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : dictionary) {
        // The nested call gets what is left of the limit: with 30000 of 32768 bytes counted, it
        // may stop after 2768.
        bytes += key.size() + textBytes(value, limit - std::min(bytes, limit));
        if (bytes >= limit) break;
    }
    return bytes;
}

// Stops counting once the limit is reached: only "large or not" is asked.
std::size_t textBytes(const qx::Value& value, std::size_t limit) {
    // A text counts in full, even past the limit; numbers and other plain values count as 0.
    if (const std::string* text = value.string()) return text->size();
    if (const qx::Dictionary* dictionary = value.dictionary()) return textBytes(*dictionary, limit);
    std::size_t bytes = 0;
    if (const qx::Array* array = value.array()) {
        for (const qx::Value& element : *array) {
            bytes += textBytes(element, limit - std::min(bytes, limit));
            if (bytes >= limit) break;
        }
    }
    return bytes;
}

} // namespace

bool QXRequestBodies::isLarge(const qx::Dictionary& parameters) {
    return textBytes(parameters, kAsideBytes) >= kAsideBytes;
}

void QXRequestBodies::launch(bool aside, std::function<void()> finish) {
    Bodies& all = bodies();
    {
        std::lock_guard lock(all.mutex);
        // The test and the increment share one lock, so two callers cannot both act on an outdated
        // count.
        aside = aside || all.waiting > 0;
        if (aside) ++all.waiting;
    }
    // The lock is released by now, so `finish` may itself call launch().
    if (!aside) return finish();
    all.queue->async([finish = std::move(finish)] {
        // Counted until it has left: a request asked for meanwhile waits behind it.
        struct Leave {
            ~Leave() {
                std::lock_guard lock(bodies().mutex);
                --bodies().waiting;
            }
        } leave;
        finish();
    });
}

// The request being finished at this moment is counted too.
std::size_t QXRequestBodies::waiting() {
    std::lock_guard lock(bodies().mutex);
    return bodies().waiting;
}

void QXRequestBodies::flush() {
    // On a serial queue an empty block gets its turn after those queued before it.
    bodies().queue->sync([] {});
}
