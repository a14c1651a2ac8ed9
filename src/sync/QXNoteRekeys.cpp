/*
 * Keeps one mutex-guarded table of handlers for the process and passes each re-key to them on the
 * main thread, with the mutex released before they run.
 */
#include "sync/QXNoteRekeys.h"

#include "platform/dispatch/Queue.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Listeners {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<QXNoteRekeys::Handler>> handlers;
};

Listeners& listeners() {
    // Never destroyed, so a token released during static destruction still finds the mutex and
    // map.
    static Listeners& all = *new Listeners;
    return all;
}

void deliver(const QXNoteRekey& rekey) {
    // A copy: a handler may stop listening, or start, while the others run.
    std::vector<std::weak_ptr<QXNoteRekeys::Handler>> handlers;
    {
        Listeners& all = listeners();
        std::lock_guard lock(all.mutex);
        for (const auto& [id, handler] : all.handlers)
            handlers.push_back(handler);
    }
    // A handler removed before its turn is skipped; one dropping its own token stays alive until
    // its call returns.
    for (const auto& weak : handlers)
        if (auto handler = weak.lock()) (*handler)(rekey);
}

} // namespace

std::shared_ptr<void> QXNoteRekeys::listen(Handler handler) {
    Listeners& all = listeners();
    std::lock_guard lock(all.mutex);
    const std::uint64_t id = all.next++;
    all.handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
    // The deleter runs despite the null pointer, so a live token still tests false.
    return std::shared_ptr<void>(nullptr, [id](void*) {
        Listeners& all = listeners();
        // Declared before the lock, so destroyed after the unlock: a handler's captures may own
        // another token, whose deleter takes this non-recursive mutex.
        std::shared_ptr<Handler> gone;
        std::lock_guard lock(all.mutex);
        if (auto found = all.handlers.find(id); found != all.handlers.end()) {
            gone = std::move(found->second);
            all.handlers.erase(found);
        }
    });
}

void QXNoteRekeys::announce(QXNoteRekey rekey) {
    if (rekey.oldId.empty() || rekey.oldId == rekey.newId) return;
    if (qx::dispatch::Queue::isMainThread()) return deliver(rekey);
    qx::dispatch::Queue::main()->async([rekey = std::move(rekey)] { deliver(rekey); });
}
