#pragma once
#include <memory>
#include <string>

// The address-family tests of the client: whether a host text is an IPv4 or an IPv6 address
// literal (the client refuses such hosts behind "https" and addresses buckets by path on them).
// NAT64 synthesis for IPv6-only networks is not done here: every host is used as given.
class CSIPv6Adapter {
public:
    static std::shared_ptr<CSIPv6Adapter> getInstance();
    // Dotted-quad text, as inet_pton reads it.
    bool isIPv4Address(const std::string& host) const;
    // An IPv6 literal, with or without the brackets of a URL host.
    bool isIPv6Address(const std::string& host) const;
    // On a network that is not IPv6-only, the address unchanged.
    std::string handleIpv4Address(const std::string& address) const { return address; }
    bool isIPv6OnlyNetwork() const { return false; }
};
