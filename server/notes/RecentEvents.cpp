#include "RecentEvents.h"

#include <algorithm>

namespace qx::server {

RecentEvents::RecentEvents(int limit, std::int64_t windowMicroseconds, std::size_t maxKeys)
    : limit_(static_cast<std::size_t>(std::max(limit, 1))), window_(windowMicroseconds),
      maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

void RecentEvents::expire(std::int64_t now) {
    while (!order_.empty() && !inWindow(order_.front().times.back(), now))
        erase(order_.begin());
}

void RecentEvents::erase(Order::iterator it) {
    index_.erase(std::string_view(it->key));
    order_.erase(it);
}

std::int64_t RecentEvents::fullUntil(const std::string& key, std::int64_t now) {
    expire(now);
    auto found = index_.find(key);
    if (found == index_.end()) return 0;
    const std::vector<std::int64_t>& times = found->second->times;
    if (times.size() < limit_ || !inWindow(times.front(), now)) return 0;
    return times.front() + window_;
}

void RecentEvents::add(const std::string& key, std::int64_t now) {
    expire(now);
    auto found = index_.find(key);
    if (found != index_.end()) {
        Order::iterator it = found->second;
        order_.splice(order_.end(), order_, it);
        it->times.push_back(now);
        if (it->times.size() > limit_) it->times.erase(it->times.begin());
        return;
    }
    order_.push_back(Entry{key, {now}});
    index_.emplace(std::string_view(order_.back().key), std::prev(order_.end()));
    if (index_.size() > maxKeys_) erase(order_.begin());
}

void RecentEvents::forget(const std::string& key) {
    auto found = index_.find(key);
    if (found != index_.end()) erase(found->second);
}

} // namespace qx::server
