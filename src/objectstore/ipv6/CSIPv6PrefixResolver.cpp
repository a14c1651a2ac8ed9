/*
 * Turns IPv4 text into IPv6 text by writing the four address bytes into a stored prefix, and
 * refreshes that prefix in the background. A conversion uses the prefix as it stands at that
 * moment and does not wait for the discovery it may start; what is found serves later conversions.
 * One mutex guards the prefix, its length, the status, the lookup and the observer, and it is
 * released while the lookup and the observer run. Status 0 lets a request start a discovery; 1
 * holds further ones back.
 */
#include "objectstore/ipv6/CSIPv6PrefixResolver.h"

#include "platform/dispatch/Queue.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace {

struct KnownPrefix {
    const char* text;
    // In bytes, not bits: 12 is a /96 prefix.
    int length;
};
// The well-known prefix and the example prefixes of RFC 6052, compared in this order.
constexpr KnownPrefix kKnownPrefixes[] = {
    {"64:ff9b::", 12},          {"2001:db8::", 4},         {"2001:db8:100::", 5},
    {"2001:db8:122::", 6},      {"2001:db8:122:300::", 7}, {"2001:db8:122:344::", 8},
    {"2001:db8:122:344::", 12},
};

std::array<std::uint8_t, 16> bytesOf(const char* text) {
    std::array<std::uint8_t, 16> bytes{};
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

// A lookup that succeeds with a first answer other than IPv6 gives ok without an address;
// discover() then keeps the prefix, as it does after a failure.
CSIPv6PrefixResolver::LookupAnswer systemLookup() {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG; // the platform default
    addrinfo* answers = nullptr;
    CSIPv6PrefixResolver::LookupAnswer out;
    if (getaddrinfo("ipv4only.arpa", "http", &hints, &answers) != 0) return out;
    out.ok = true;
    if (answers && answers->ai_family == AF_INET6)
        out.firstIPv6 = reinterpret_cast<const sockaddr_in6*>(answers->ai_addr)->sin6_addr;
    freeaddrinfo(answers);
    return out;
}

} // namespace

CSIPv6PrefixResolver& CSIPv6PrefixResolver::getInstance() {
    // Allocated and not deleted, so the `this` held by a background discovery stays valid until
    // the process ends.
    static CSIPv6PrefixResolver* instance = new CSIPv6PrefixResolver();
    return *instance;
}

CSIPv6PrefixResolver::CSIPv6PrefixResolver() : prefix_(bytesOf("64:ff9b::")) {}

int CSIPv6PrefixResolver::ipv6PrefixResolveStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void CSIPv6PrefixResolver::setPrefix(const std::array<std::uint8_t, 16>& prefix, int length) {
    std::lock_guard lock(mutex_);
    prefix_ = prefix;
    prefixLength_ = length;
}

void CSIPv6PrefixResolver::setLookup(Lookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

void CSIPv6PrefixResolver::setDiscoveryObserver(std::function<void()> done) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(done);
}

void CSIPv6PrefixResolver::updateIPv6Prefix() {
    {
        std::lock_guard lock(mutex_);
        // With the status cleared, the request below starts a discovery even while another is
        // running.
        status_ = 0;
    }
    // The copy is not used, but a null buffer would make the request return before it starts
    // anything.
    std::uint8_t scratch[16] = {};
    resolveIPv6Prefix(scratch);
}

bool CSIPv6PrefixResolver::isIPv6Prefix(const std::uint8_t* prefix, int prefixLength,
                                        const std::uint8_t* ip, int ipLength) {
    // Compares as many bytes as the shorter length has; a length of zero or less matches.
    const int length = std::min(prefixLength, ipLength);
    return length <= 0 || std::memcmp(prefix, ip, static_cast<std::size_t>(length)) == 0;
}

int CSIPv6PrefixResolver::resolveIPv6Prefix(std::uint8_t* buffer) {
    if (!buffer) return 0;
    int length;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        std::memcpy(buffer, prefix_.data(), static_cast<std::size_t>(prefixLength_));
        length = prefixLength_;
        if (status_ == 0) {
            // Set under the same lock as the test, so two simultaneous requests start one
            // discovery between them.
            status_ = 1;
            start = true;
        }
    }
    if (start)
        qx::dispatch::Queue::global(qx::dispatch::Priority::Background)->async([this] {
            discover();
        });
    return length;
}

void CSIPv6PrefixResolver::discover() {
    Lookup lookup;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lookup, which may block on the network, runs without the lock.
        lookup = lookup_;
    }
    const LookupAnswer answer = lookup ? lookup() : systemLookup();
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        if (answer.ok && answer.firstIPv6) {
            const auto* ip = answer.firstIPv6->s6_addr;
            // The first match wins; with no match the prefix in use stays.
            for (const auto& known : kKnownPrefixes) {
                const auto bytes = bytesOf(known.text);
                if (isIPv6Prefix(bytes.data(), known.length, ip, 16)) {
                    prefix_ = bytes;
                    prefixLength_ = known.length;
                    break;
                }
            }
        }
        // Back to 0 in every case, so the next request may try again.
        status_ = 0;
        observer = observer_;
    }
    // Called without the lock, which is not recursive, so the observer may call back into this
    // object.
    if (observer) observer();
}

std::optional<std::string> CSIPv6PrefixResolver::convertIPv4toIPv6(const std::string& ipv4) {
    if (ipv4.empty()) return std::nullopt;
    std::uint8_t out[16] = {};
    const int length = resolveIPv6Prefix(out);
    if (length == 0) return std::nullopt;
    in_addr address{};
    // inet_aton also reads short forms: "10.1" is 10.0.0.1.
    if (inet_aton(ipv4.c_str(), &address) == 0) return std::nullopt;
    const auto* v4 = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
    // Where RFC 6052 puts the four address bytes for each prefix length (byte 8 stays 0).
    struct Placement {
        int length;
        int places[4];
    };
    static constexpr Placement kPlacements[] = {{4, {4, 5, 6, 7}},    {5, {5, 6, 7, 9}},
                                                {6, {6, 7, 9, 10}},   {7, {7, 9, 10, 11}},
                                                {8, {9, 10, 11, 12}}, {12, {12, 13, 14, 15}}};
    const int* places = nullptr;
    for (const auto& placement : kPlacements)
        if (placement.length == length) places = placement.places;
    if (!places) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        out[places[i]] |= v4[i];
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, out, text, sizeof text)) return std::nullopt;
    return std::string(text);
}
