#pragma once
// Whether the machine is on an IPv6-only network (every name server is an IPv6 server), the
// IPv4-to-IPv6 address synthesis that keeps IPv4 literals usable there, and the address-family
// tests the client uses for endpoints. The verdict is worked out once and again after each
// "application did become active" notification.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* CSApplicationDidBecomeActiveNotification =
    "QXApplicationDidBecomeActiveNotification";

class CSIPv6Adapter {
public:
    // The name servers the resolver uses (from /etc/resolv.conf); replaceable for tests.
    using NameServers = std::function<std::vector<std::string>()>;

    static std::shared_ptr<CSIPv6Adapter> getInstance();
    CSIPv6Adapter();

    // Dotted-quad text, as inet_pton reads it.
    bool isIPv4Address(const std::string& host) const;
    // An IPv6 literal, with or without the brackets of a URL host.
    bool isIPv6Address(const std::string& host) const;

    bool isIPv6OnlyNetwork();
    bool reResolveIPv6OnlyStatus();
    void appDidBecomeActiveFunc();
    // Bit 1: an IPv4 name server; bit 2: an IPv6 name server.
    int getDNSServersIpStack();
    // None for empty text; an IPv6 literal in brackets; on an IPv6-only network an IPv4
    // literal synthesised into the NAT64 prefix, in brackets; else the text unchanged.
    std::optional<std::string> handleIpv4Address(const std::string& address);

    void setNameServers(NameServers servers); // empty: /etc/resolv.conf

private:
    std::mutex mutex_;
    bool isIPv6Only_ = false;
    bool isIPv6OnlyResolved_ = false;
    NameServers nameServers_;
};
