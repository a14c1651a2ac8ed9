/*
 * Remembers nonces for a limited time and refuses repeats. Three containers change together under
 * one mutex: the queue gives the order of expiry, the set finds repeats, and the map counts
 * entries per owner. remember expires old entries before it checks anything.
 */
#include "NonceStore.h"

#include <algorithm>
#include <functional>

namespace qx::server {

NonceStore::NonceStore(std::int64_t keepSeconds, std::size_t perOwner, std::size_t total)
    : keep_(keepSeconds), perOwner_(std::max<std::size_t>(perOwner, 1)),
      total_(std::max<std::size_t>(total, 1)) {}

void NonceStore::expire(std::int64_t nowSeconds) {
    // Stops at the first entry still kept, which relies on times arriving in order. With 300
    // seconds kept, one seen at 100 stays at 400 and leaves at 401.
    while (!byTime_.empty() && byTime_.front().at < nowSeconds - keep_) {
        const Seen& seen = byTime_.front();
        digests_.erase(seen.digest);
        if (--seen.owner->second == 0) owners_.erase(seen.owner->first);
        // Removed last, because seen refers to this entry.
        byTime_.pop_front();
    }
}

NonceStore::Result NonceStore::remember(std::string_view nonce, const std::string& owner,
                                        std::int64_t nowSeconds) {
    const std::uint64_t digest = std::hash<std::string_view>{}(nonce);
    std::lock_guard lock(mutex_);
    expire(nowSeconds);
    // All refusals come before the first change, so a refused nonce leaves no trace.
    if (digests_.count(digest)) return Result::Used;
    auto found = owners_.find(owner);
    if (found != owners_.end() && found->second >= perOwner_) return Result::OwnerFull;
    if (byTime_.size() >= total_) return Result::Full;
    if (found == owners_.end()) found = owners_.emplace(owner, 0).first;
    ++found->second;
    digests_.insert(digest);
    byTime_.push_back(Seen{nowSeconds, digest, &*found});
    return Result::New;
}

std::size_t NonceStore::size() const {
    std::lock_guard lock(mutex_);
    return byTime_.size();
}

} // namespace qx::server
