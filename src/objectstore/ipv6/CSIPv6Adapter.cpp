#include "objectstore/ipv6/CSIPv6Adapter.h"

#include <arpa/inet.h>

std::shared_ptr<CSIPv6Adapter> CSIPv6Adapter::getInstance() {
    static const auto instance = std::make_shared<CSIPv6Adapter>();
    return instance;
}

bool CSIPv6Adapter::isIPv4Address(const std::string& host) const {
    in_addr address{};
    return !host.empty() && inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool CSIPv6Adapter::isIPv6Address(const std::string& host) const {
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr address{};
    return !text.empty() && inet_pton(AF_INET6, text.c_str(), &address) == 1;
}
