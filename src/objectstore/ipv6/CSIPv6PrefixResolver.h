#pragma once
// The NAT64 prefix (RFC 6052) used to synthesise IPv6 addresses from IPv4 ones on an IPv6-only
// network, found by looking up "ipv4only.arpa" (RFC 7050). The well-known prefix 64:ff9b::/96
// serves until a discovery has matched one of the known prefixes.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CSIPv6PrefixResolver {
public:
    // The lookup of "ipv4only.arpa" for IPv6 stream sockets: the first answer, none when the
    // lookup failed; `ok` false for a failed lookup. Replaceable for tests.
    struct LookupAnswer {
        bool ok = false;
        std::optional<in6_addr> firstIPv6; // none: no answer, or the first one is not IPv6
    };
    using Lookup = std::function<LookupAnswer()>;

    static CSIPv6PrefixResolver& getInstance();

    // Status back to 0, then a prefix request (which starts a discovery).
    void updateIPv6Prefix();
    // Copies the prefix in use into buffer (16 bytes, zeroed by the caller) and answers its
    // length; starts a discovery when none runs. 0 for no buffer.
    int resolveIPv6Prefix(std::uint8_t* buffer);
    static bool isIPv6Prefix(const std::uint8_t* prefix, int prefixLength, const std::uint8_t* ip,
                             int ipLength);
    // The IPv4 text placed into the prefix in use; none for empty or unreadable text.
    std::optional<std::string> convertIPv4toIPv6(const std::string& ipv4);

    int ipv6PrefixResolveStatus() const;
    // Sets the prefix in use (lengths 4, 5, 6, 7, 8 or 12 bytes).
    void setPrefix(const std::array<std::uint8_t, 16>& prefix, int length);
    void setLookup(Lookup lookup);                         // empty: the system's resolver
    void setDiscoveryObserver(std::function<void()> done); // called as each discovery ends

private:
    CSIPv6PrefixResolver();
    void discover();

    mutable std::mutex mutex_;
    int status_ = 0;
    std::array<std::uint8_t, 16> prefix_{};
    int prefixLength_ = 12;
    Lookup lookup_;
    std::function<void()> observer_;
};
