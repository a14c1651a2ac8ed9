#pragma once
// The nonces of accepted signed requests, remembered while their time stamps could still pass,
// so a request cannot be replayed. Only a request whose signature and session were accepted is
// remembered (a made-up session leaves nothing), and the store is bounded: each owner (an
// account, or a verification session) may hold `perOwner` nonces, all together `total`; past
// either the request is refused until old nonces leave (fail closed: forgetting one would let
// it be replayed). A nonce is held as a 64-bit digest of its text (tens of bytes an entry
// whatever the nonce's length); two nonces sharing a digest make the second a replay, an
// imperceptible chance for the client's random nonces.
// Thread-safe.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qx::server {

class NonceStore {
public:
    enum class Result { New, Used, OwnerFull, Full };

    // Nonces are kept `keepSeconds` after they were seen.
    NonceStore(std::int64_t keepSeconds, std::size_t perOwner, std::size_t total);
    NonceStore(const NonceStore&) = delete;
    NonceStore& operator=(const NonceStore&) = delete;

    // New (and remembered for `owner`) when the nonce was not seen within the time kept.
    Result remember(std::string_view nonce, const std::string& owner, std::int64_t nowSeconds);
    std::size_t size() const;

private:
    using Owners = std::unordered_map<std::string, std::size_t>;
    struct Seen {
        std::int64_t at;
        std::uint64_t digest;
        Owners::value_type* owner; // elements of an unordered_map never move
    };

    void expire(std::int64_t nowSeconds);

    std::int64_t keep_;
    std::size_t perOwner_;
    std::size_t total_;
    mutable std::mutex mutex_;
    std::deque<Seen> byTime_; // in the order seen
    std::unordered_set<std::uint64_t> digests_;
    Owners owners_; // nonces held per owner
};

} // namespace qx::server
