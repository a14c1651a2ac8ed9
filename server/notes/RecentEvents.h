#pragma once
// Recent event times per key (failed sign-ins per address, codes sent per account text ...):
// whether a key had `limit` events in the sliding window ending now, and until when. Memory is
// bounded whatever the keys a client makes up: a key keeps only its last `limit` times (all it
// takes to tell whether the limit is reached and when its oldest counted event leaves the
// window), and at most `maxKeys` keys are held; past that the key whose last event is oldest
// goes first. A key whose last event left the window goes as soon as any call sees it at the
// front of that order, so expiry costs each key once and never scans the others.
// Not thread-safe: the owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::server {

class RecentEvents {
public:
    // `limit` and `maxKeys` are taken as at least 1.
    RecentEvents(int limit, std::int64_t windowMicroseconds, std::size_t maxKeys);
    RecentEvents(const RecentEvents&) = delete;
    RecentEvents& operator=(const RecentEvents&) = delete;

    // When the key had `limit` events in the window ending `now`: the moment the oldest of them
    // leaves it (the key is below its limit from then on). 0 while below the limit.
    std::int64_t fullUntil(const std::string& key, std::int64_t now);
    bool full(const std::string& key, std::int64_t now) { return fullUntil(key, now) != 0; }
    void add(const std::string& key, std::int64_t now);
    void forget(const std::string& key);
    std::size_t size() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        std::vector<std::int64_t> times; // in the order added, at most `limit_`
    };
    using Order = std::list<Entry>;

    // Drops the keys whose last event left the window ending `now`, oldest first.
    void expire(std::int64_t now);
    void erase(Order::iterator it);
    bool inWindow(std::int64_t time, std::int64_t now) const { return time > now - window_; }

    std::size_t limit_;
    std::int64_t window_;
    std::size_t maxKeys_;
    Order order_; // by last event, oldest first
    // Views of the keys held in `order_` (a list node never moves).
    std::unordered_map<std::string_view, Order::iterator> index_;
};

} // namespace qx::server
