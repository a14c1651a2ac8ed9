/*
 * Keeps callbacks tied to their owners' lifetimes in one mutex-guarded list, sweeping out expired
 * owners on each access.
 */
#include "imaging/IMSettingObservers.h"

#include <algorithm>

namespace qx::imaging {

void IMSettingObservers::add(std::weak_ptr<const void> owner, std::function<void()> callback) {
    std::lock_guard guard(lock_);
    pruneLocked();
    entries_.push_back({std::move(owner), std::move(callback)});
}

void IMSettingObservers::notify() const {
    std::vector<Entry> entries;
    {
        std::lock_guard guard(lock_);
        pruneLocked();
        // Calling from a copy lets the lock go first; a callback that called add or notify would
        // otherwise deadlock on the non-recursive mutex.
        entries = entries_;
    }
    for (const auto& entry : entries)
        if (auto alive = entry.owner.lock()) entry.callback();
}

std::size_t IMSettingObservers::count() const {
    std::lock_guard guard(lock_);
    pruneLocked();
    return entries_.size();
}

void IMSettingObservers::pruneLocked() const {
    std::erase_if(entries_, [](const Entry& entry) { return entry.owner.expired(); });
}

} // namespace qx::imaging
