/*
 * Keeps each key's event times in one of two lists ordered by last event, with an index into their
 * nodes. A check or an add first drops expired keys from the list fronts, then looks its key up.
 * An add moves the key to the back of the list its new count selects, so the order holds only
 * while `now` never goes backwards.
 */
#include "RecentEvents.h"

#include <algorithm>

namespace qx::server {

// With FarBelowLimit, a limit of 20 lets keys with up to 5 events go, a limit of 3 those with 1,
// and a limit of 1 none.
RecentEvents::RecentEvents(int limit, std::int64_t windowMicroseconds, std::size_t maxKeys,
                           Eviction eviction)
    : limit_(static_cast<std::size_t>(std::max(limit, 1))), window_(windowMicroseconds),
      maxKeys_(std::max<std::size_t>(maxKeys, 1)),
      evictableUpTo_(eviction == Eviction::Oldest ? limit_
                     : limit_ < 2                 ? 0
                                                  : std::max<std::size_t>(1, limit_ / 4)) {}

void RecentEvents::expire(Order& order, std::int64_t now) {
    while (!order.empty() && !inWindow(order.front().times.back(), now))
        erase(order.begin());
}

void RecentEvents::expire(std::int64_t now) {
    expire(evictable_, now);
    expire(kept_, now);
}

void RecentEvents::erase(Order::iterator it) {
    // The index entry goes first: its key is a view of the string inside the node.
    index_.erase(std::string_view(it->key));
    (it->evictable ? evictable_ : kept_).erase(it);
}

bool RecentEvents::makeRoom() {
    if (index_.size() < maxKeys_) return true;
    if (evictable_.empty()) return false;
    erase(evictable_.begin());
    return true;
}

std::int64_t RecentEvents::fullUntil(const std::string& key, std::int64_t now) {
    expire(now);
    auto found = index_.find(key);
    if (found == index_.end()) {
        if (index_.size() < maxKeys_ || !evictable_.empty()) return 0;
        // All places are taken and evictable_ is empty, so kept_ has a front.
        return kept_.front().times.back() + window_;
    }
    const std::vector<std::int64_t>& times = found->second->times;
    if (times.size() < limit_ || !inWindow(times.front(), now)) return 0;
    return times.front() + window_;
}

bool RecentEvents::add(const std::string& key, std::int64_t now) {
    expire(now);
    auto found = index_.find(key);
    if (found == index_.end()) {
        if (!makeRoom()) return false;
        const bool evictable = evictableUpTo_ >= 1;
        Order& order = evictable ? evictable_ : kept_;
        order.push_back(Entry{key, {now}, evictable});
        index_.emplace(std::string_view(order.back().key), std::prev(order.end()));
        return true;
    }
    Order::iterator it = found->second;
    std::vector<std::int64_t>& times = it->times;
    times.erase(times.begin(), std::find_if(times.begin(), times.end(),
                                            [&](std::int64_t t) { return inWindow(t, now); }));
    times.push_back(now);
    // A full key still counts the event: its oldest time goes, which can push fullUntil's answer
    // later.
    if (times.size() > limit_) times.erase(times.begin());
    Order& from = it->evictable ? evictable_ : kept_;
    it->evictable = times.size() <= evictableUpTo_;
    Order& to = it->evictable ? evictable_ : kept_;
    to.splice(to.end(), from, it);
    return true;
}

void RecentEvents::forget(const std::string& key) {
    auto found = index_.find(key);
    if (found != index_.end()) erase(found->second);
}

} // namespace qx::server
