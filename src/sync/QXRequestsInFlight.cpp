/*
 * Keeps a locked table of requests from before they are sent until somebody takes them out;
 * holding the taken entry is what entitles the holder to run its callback. A request passes
 * through add, then attachTask once its task exists, then take when its outcome is handled, and
 * endAll or endAccount may remove it anywhere in between. The entries and the set of ended
 * accounts share one mutex. Task cancels and failure callbacks run after that mutex is released.
 */
#include "sync/QXRequestsInFlight.h"

#include "platform/dispatch/Queue.h"
#include "platform/net/URLSessionTask.h"
#include "sync/QXShellHooks.h"

QXRequestsInFlight& QXRequestsInFlight::shared() {
    // Never destroyed: completions may still arrive while the process exits.
    static auto* registry = new QXRequestsInFlight();
    return *registry;
}

std::uint64_t QXRequestsInFlight::add(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the insertion, so endAccount's mark falls wholly before or
    // wholly after it. Zero cannot be mistaken for a real identifier, because next_ starts at 1.
    if (!entry->session.empty() && endedAccounts_.contains(entry->session)) return 0;
    entry->identifier = next_++;
    entries_.emplace(entry->identifier, entry);
    return entry->identifier;
}

bool QXRequestsInFlight::attachTask(std::uint64_t identifier,
                                    const std::shared_ptr<qx::URLSessionTask>& task) {
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(identifier);
        if (it != entries_.end()) {
            it->second->task = task;
            return true;
        }
    }
    // The entry was taken while its task was still null, so takeAll had nothing to cancel and the
    // cancel falls to this call.
    if (task) task->cancel();
    return false;
}

std::shared_ptr<QXRequestsInFlight::Entry> QXRequestsInFlight::take(std::uint64_t identifier) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(identifier);
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

std::vector<std::shared_ptr<QXRequestsInFlight::Entry>>
QXRequestsInFlight::takeAll(const std::function<bool(const Entry&)>& matches) {
    std::vector<std::shared_ptr<Entry>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // The predicate runs with mutex_ held, and the mutex is not recursive: it must not
            // call back into the registry.
            if (!matches || matches(*it->second)) {
                taken.push_back(std::move(it->second));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a task's cancel may call back into the session.
    for (const auto& entry : taken)
        if (entry->task) entry->task->cancel();
    return taken;
}

void QXRequestsInFlight::endAccount(const std::string& account, const qx::Error& error) {
    if (account.empty()) return; // the tag of requests made by nobody signed in
    {
        std::lock_guard lock(mutex_);
        endedAccounts_.insert(account);
    }
    // A request added before the mark is taken here; one added after it was refused.
    endAll(error, [&](const Entry& entry) {
        return entry.account == account || entry.session == account;
    });
}

bool QXRequestsInFlight::hasEnded(const std::string& account) const {
    std::lock_guard lock(mutex_);
    return endedAccounts_.contains(account);
}

void QXRequestsInFlight::reopen(const std::string& account) {
    std::lock_guard lock(mutex_);
    endedAccounts_.erase(account);
}

std::size_t QXRequestsInFlight::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void QXRequestsInFlight::endAll(const qx::Error& error,
                                const std::function<bool(const Entry&)>& matches) {
    auto ended = takeAll(matches);
    // With nothing ended, the HUD is left as it is.
    if (ended.empty()) return;
    auto callFailures = [ended = std::move(ended), error] {
        for (const auto& entry : ended)
            if (entry->failure) entry->failure(error);
        // Queued rather than called, so the HUD is hidden after the failure callbacks have
        // returned, even when they run at once on the main thread.
        qx::dispatch::Queue::main()->async([] { QXShellHooks::current()->hideHUD(); });
    };
    if (qx::dispatch::Queue::isMainThread())
        callFailures();
    else
        qx::dispatch::Queue::main()->async(std::move(callFailures));
}
