// CSUtil: name rules, host tests, the connect address and the network texts.
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "objectstore/httpdns/CSHttpdns.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"

#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Utf16.h"
#include "platform/net/NetworkReachability.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// Checks bucket names and object keys, tells the service's hosts from others, and picks the
// address a connection goes to. getIpByHost joins most of the parts: it asks
// isNetworkDelegateState and bypassesProxy about a proxy, then the HTTP DNS resolver, then the
// IPv6 adapter, and falls back to the host name. The two domain suffixes are the changeable state
// kept here, and suffixLock guards both their reads and their writes. Proxy variables are read
// from the environment at each call, so a change takes effect at the next one.
std::mutex suffixLock;
std::string publicSuffix = ".cs.localhost";
std::string internalSuffix = ".cs-internal.localhost";

// Host and port of a proxy variable ("http://user@host:3128/"); empty host when none.
std::pair<std::string, std::string> proxyHostAndPort(std::string_view value) {
    auto scheme = value.find("://");
    if (scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
    auto slash = value.find('/');
    if (slash != std::string_view::npos) value = value.substr(0, slash);
    auto at = value.rfind('@');
    if (at != std::string_view::npos) value.remove_prefix(at + 1);
    auto colon = value.rfind(':');
    // A "]" after the last colon means that the colon belongs to a bracketed IPv6 address: "[::1]"
    // has no port, while "[::1]:3128" splits into "[::1]" and "3128".
    if (colon == std::string_view::npos || value.find(']', colon) != std::string_view::npos)
        return {std::string(value), {}};
    return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

// The host that the connected/disconnected text probes.
constexpr const char* kProbeHost = "www.example.com";

} // namespace

bool CSUtil::validateBucketName(const std::optional<std::string>& name) {
    if (!name) return false;
    // The pattern spans 3 to 63 characters: one letter or digit, 1 to 61 letters, digits or
    // hyphens, and one more letter or digit. A hyphen can therefore not stand at either end, and
    // letters may have either case.
    return qx::matchesRegularExpression(*name, "(?i)[a-z0-9][a-z0-9\\-]{1,61}[a-z0-9]");
}

bool CSUtil::validateObjectKey(const std::optional<std::string>& key) {
    if (!key || !qx::utf16::isValidUtf8(*key)) return false;
    // The length is counted in UTF-16 units, so an emoji outside the basic plane counts as two.
    // The UTF-8 check comes before the count, and the lower bound of 1 is what allows the calls to
    // front() below.
    std::size_t length = qx::utf16::length(*key);
    if (length < 1 || length > 1023) return false;
    return key->front() != '/' && key->front() != '\\';
}

std::string CSUtil::publicDomainSuffix() {
    std::lock_guard guard(suffixLock);
    // Returns a copy made under the lock, so the caller's text stays valid when setDomainSuffixes
    // replaces the original.
    return publicSuffix;
}

std::string CSUtil::internalDomainSuffix() {
    std::lock_guard guard(suffixLock);
    return internalSuffix;
}

void CSUtil::setDomainSuffixes(std::string publicSuffixText, std::string internalSuffixText) {
    std::lock_guard guard(suffixLock);
    // The parameters are named differently from those in the header because the header's names
    // would hide the two file variables assigned here.
    publicSuffix = std::move(publicSuffixText);
    internalSuffix = std::move(internalSuffixText);
}

bool CSUtil::isCsOriginBucketHost(std::string_view host) {
    const std::string lower = qx::asciiLowercase(host);
    // Just the host is lower-cased, so the suffixes have to be set in lower case. The leading dot
    // demands a label in front: "a.cs.localhost" matches ".cs.localhost", but "cs.localhost" does
    // not.
    return lower.ends_with(publicDomainSuffix()) || lower.ends_with(internalDomainSuffix());
}

bool CSUtil::isIncludeCnameExcludeList(const std::vector<std::string>& list,
                                       std::string_view host) {
    return std::any_of(list.begin(), list.end(),
                       [host](const std::string& entry) { return host.ends_with(entry); });
}

namespace {
// "no_proxy"/"NO_PROXY" names the host: "*", the host itself, or a domain it lies in (a leading
// dot optional, a port ignored).
bool bypassesProxy(const std::string& host) {
    const char* value = std::getenv("no_proxy");
    // The upper-case variable is read only when the lower-case one is unset or empty.
    if (!value || !*value) value = std::getenv("NO_PROXY");
    if (!value) return false;
    const std::string lower = qx::asciiLowercase(host);
    std::string_view list(value);
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string entry = cs_trim(list.substr(0, comma));
        // The list loses one entry per pass, and without a further comma it becomes empty, which
        // ends the loop after the last entry.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        // Only a single colon is taken as the start of a port: "example.com:8080" loses ":8080",
        // while an IPv6 address such as "::1" keeps all its colons.
        if (const auto colon = entry.rfind(':');
            colon != std::string::npos && entry.find(':') == colon)
            entry.resize(colon);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        entry = qx::asciiLowercase(entry);
        // Entries left empty, as from ",,", must be skipped, or the test below would match a host
        // that ends with a dot.
        if (entry.empty()) continue;
        // The added dot keeps the match on a label boundary: "example.com" covers "a.example.com"
        // but not "myexample.com".
        if (lower == entry || (lower.size() > entry.size() && lower.ends_with("." + entry)))
            return true;
    }
    return false;
}
} // namespace

std::string CSUtil::getIpByHost(const std::string& host) {
    if (isNetworkDelegateState() && !bypassesProxy(host)) {
        CSLogDebug("current network is delegate state");
        return host;
    }
    // The cached HTTP DNS answer, else the host itself while a resolution runs. An answer goes
    // through the IPv6 adapter as any resolved address does: on an IPv6-only network an IPv4
    // answer is reachable only as its synthesised address.
    const auto answer = CSHttpdns::sharedInstance()->asynGetIpByHost(host);
    if (!answer) return host;
    // When the adapter has no address to give, the fallback is the host name and not the IPv4
    // answer.
    const std::string ip = CSIPv6Adapter::getInstance()->handleIpv4Address(*answer).value_or(host);
    CSLogDebug("resolved host " + host + " and get ip: " + ip);
    return ip;
}

bool CSUtil::isNetworkDelegateState() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        auto [host, port] = proxyHostAndPort(value);
        // The first variable that is not empty decides. If it lacks a host or a port the result is
        // false, and the later names are not consulted.
        return !host.empty() && !port.empty();
    }
    return false;
}

std::string CSUtil::buildNetWorkConnectedMsg() {
    auto probe = qx::NetworkReachability::createWithName(kProbeHost);
    std::uint32_t flags = 0;
    // The order matters: the probe must exist and getFlags must succeed before the flags mean
    // anything. A host that needs a connection to be set up first counts as disconnected.
    bool reachable = probe && probe->getFlags(flags) &&
                     (flags & qx::NetworkReachability::Reachable) &&
                     !(flags & qx::NetworkReachability::ConnectionRequired);
    return reachable ? "[network_state]: connected" : "[network_state]: disconnected";
}
