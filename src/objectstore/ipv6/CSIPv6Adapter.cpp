/*
 * Decides whether the device is on an IPv6-only network and turns an IPv4 literal into a host
 * usable there. The decision comes from the address families of the DNS servers and is kept until
 * the application becomes active again or reResolveIPv6OnlyStatus is called. handleIpv4Address
 * relies on it to choose between the plain address and one synthesised by CSIPv6PrefixResolver.
 */
#include "objectstore/ipv6/CSIPv6Adapter.h"

#include "objectstore/CSLog.h"
#include "objectstore/ipv6/CSIPv6PrefixResolver.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"

#include <arpa/inet.h>
#include <sstream>

namespace {
std::vector<std::string> resolvConfNameServers() {
    std::vector<std::string> servers;
    const auto text = qx::Paths::readFile("/etc/resolv.conf");
    if (!text) return servers;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver") servers.push_back(address);
    }
    return servers;
}
} // namespace

std::shared_ptr<CSIPv6Adapter> CSIPv6Adapter::getInstance() {
    static const auto instance = [] {
        auto adapter = std::make_shared<CSIPv6Adapter>();
        // The observer holds only a weak reference, so the notification center does not keep the
        // adapter alive.
        std::weak_ptr<CSIPv6Adapter> weak = adapter;
        qx::NotificationCenter::defaultCenter().addObserver(
            CSApplicationDidBecomeActiveNotification, nullptr, nullptr,
            [weak](const qx::Notification&) {
                if (auto self = weak.lock()) self->appDidBecomeActiveFunc();
            });
        return adapter;
    }();
    return instance;
}

CSIPv6Adapter::CSIPv6Adapter() = default;

bool CSIPv6Adapter::isIPv4Address(const std::string& host) const {
    in_addr address{};
    return !host.empty() && inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool CSIPv6Adapter::isIPv6Address(const std::string& host) const {
    std::string text = host;
    // inet_pton takes no brackets, so a matching pair is removed first: "[::1]" and "::1" both
    // pass, "[]" does not.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr address{};
    return !text.empty() && inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Replaces the reading of resolv.conf. A decision already kept stands until the next
// re-resolution.
void CSIPv6Adapter::setNameServers(NameServers servers) {
    std::lock_guard lock(mutex_);
    nameServers_ = std::move(servers);
}

// Returns a bit set: 1 for an IPv4 server, 2 for an IPv6 one, 3 for both, 0 when none is
// recognised.
int CSIPv6Adapter::getDNSServersIpStack() {
    const auto servers = nameServers_ ? nameServers_() : resolvConfNameServers();
    int stack = 0;
    for (const auto& server : servers) {
        // inet_pton rejects a zone index, so "fe80::1%en0" is tested as "fe80::1".
        const std::string address = server.substr(0, server.find('%')); // zone index
        if (isIPv4Address(address))
            stack |= 1;
        else if (isIPv6Address(address))
            stack |= 2;
        else
            CSLogDebug("getDNSServersIpStack: Undefined family.");
    }
    return stack;
}

bool CSIPv6Adapter::isIPv6OnlyNetwork() {
    std::lock_guard lock(mutex_);
    if (isIPv6OnlyResolved_) return isIPv6Only_;
    CSLogDebug("Start resolved network to see if in IPv6-Only env.");
    const int stack = getDNSServersIpStack();
    // One IPv4 server is enough to rule out IPv6-only, so 3 gives false and only 2 gives true. A
    // result of 0 also counts as false, and is kept like the others.
    if (stack & 1) {
        isIPv6Only_ = false;
    } else if (stack & 2) {
        isIPv6Only_ = true;
        CSIPv6PrefixResolver::getInstance().updateIPv6Prefix();
    } else {
        CSLogDebug("[isIPv6OnlyNetwork]: Error.");
        isIPv6Only_ = false;
    }
    isIPv6OnlyResolved_ = true;
    CSLogDebug(isIPv6Only_ ? "[isIPv6OnlyNetwork]: IPv6-Only network now."
                           : "[isIPv6OnlyNetwork]: Not IPv6-Only network now.");
    return isIPv6Only_;
}

bool CSIPv6Adapter::reResolveIPv6OnlyStatus() {
    {
        std::lock_guard lock(mutex_);
        // The lock ends with this block because isIPv6OnlyNetwork takes it again.
        isIPv6OnlyResolved_ = false;
    }
    return isIPv6OnlyNetwork();
}

void CSIPv6Adapter::appDidBecomeActiveFunc() {
    CSLogDebug("[appDidBecomeActiveFunc]: App become active, refresh IPv6-Only status.");
    reResolveIPv6OnlyStatus();
}

// IPv6 results are bracketed for use in a URL: "2001:db8::1" becomes "[2001:db8::1]". Nothing is
// returned for empty input or a failed synthesis; off an IPv6-only network other text passes
// through unchecked.
std::optional<std::string> CSIPv6Adapter::handleIpv4Address(const std::string& address) {
    if (address.empty()) return std::nullopt;
    if (isIPv6Address(address)) return address.front() == '[' ? address : "[" + address + "]";
    if (isIPv6OnlyNetwork()) {
        auto synthesised = CSIPv6PrefixResolver::getInstance().convertIPv4toIPv6(address);
        if (!synthesised) return std::nullopt;
        return "[" + *synthesised + "]";
    }
    return address;
}
