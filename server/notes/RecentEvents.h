#pragma once
// Recent event times per key (failed sign-ins per address, codes sent per account text ...):
// whether a key had `limit` events in the sliding window ending now, and until when. Memory is
// bounded whatever the keys a client makes up: a key keeps only its last `limit` times (all it
// takes to tell whether the limit is reached and when its oldest counted event leaves the
// window), and at most `maxKeys` keys are held. A key whose last event left the window goes as
// soon as any call sees it at the front of its order, so expiry costs each key once and never
// scans the others.
//
// Which key makes room for a new one past `maxKeys` depends on what the count guards. A count
// of something the client holds (its address) may go whatever it reached: its loss only frees
// that client, and a client with many addresses has those already. A count that guards someone
// else (an account, a mailbox, a link) must hold however many other keys fail: only keys far
// below their limit go, and when none is, the new key is refused and answers as full until a
// key leaves the window (fail closed), so a flood of other keys never resets a count near its
// limit.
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
    enum class Eviction {
        // Any key may go, the one whose last event is oldest first.
        Oldest,
        // Only keys with at most a quarter of their limit's events (and fewer than the
        // limit) may go, the one whose last event is oldest first; else new keys are refused.
        FarBelowLimit,
    };

    // `limit` and `maxKeys` are taken as at least 1.
    RecentEvents(int limit, std::int64_t windowMicroseconds, std::size_t maxKeys,
                 Eviction eviction = Eviction::Oldest);
    RecentEvents(const RecentEvents&) = delete;
    RecentEvents& operator=(const RecentEvents&) = delete;

    // When the key had `limit` events in the window ending `now`: the moment the oldest of them
    // leaves it (the key is below its limit from then on). A key not held while no room can be
    // made for it is full until the first held key leaves the window. 0 while below the limit.
    std::int64_t fullUntil(const std::string& key, std::int64_t now);
    bool full(const std::string& key, std::int64_t now) { return fullUntil(key, now) != 0; }
    // Counts an event of the key; false (nothing counted) when the key is not held and no room
    // can be made for it.
    bool add(const std::string& key, std::int64_t now);
    void forget(const std::string& key);
    std::size_t size() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        std::vector<std::int64_t> times; // in the order added, at most `limit_`, in the window
        bool evictable = true;           // held in `evictable_` (else in `kept_`)
    };
    using Order = std::list<Entry>;

    // Drops the keys whose last event left the window ending `now`, oldest first.
    void expire(std::int64_t now);
    void expire(Order& order, std::int64_t now);
    void erase(Order::iterator it);
    // Frees a place for a new key when all are taken; false when no key may go.
    bool makeRoom();
    bool inWindow(std::int64_t time, std::int64_t now) const { return time > now - window_; }

    std::size_t limit_;
    std::int64_t window_;
    std::size_t maxKeys_;
    // Keys with at most this many events in the window may go to make room.
    std::size_t evictableUpTo_;
    // By last event, oldest first: the keys that may go to make room, and the others.
    Order evictable_;
    Order kept_;
    // Views of the keys held in the two orders (a list node never moves, even between lists).
    std::unordered_map<std::string_view, Order::iterator> index_;
};

} // namespace qx::server
