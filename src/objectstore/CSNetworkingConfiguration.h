#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Settings of the networking layer, filled by the client from its configuration.
struct CSNetworkingConfiguration {
    // Kept for the record: Linux has no background sessions, the ordinary session is used.
    bool enableBackgroundTransmitService = false;
    bool enableFollowRedirects = true;
    std::uint32_t maxRetryCount = 3;
    // Width of the task queue; 0 = no limit set.
    std::uint32_t maxConcurrentRequestCount = 0;
    std::string backgroundSessionIdentifier;
    double timeoutIntervalForRequest = 0;
    double timeoutIntervalForResource = 0;
    // See CSClientConfiguration.
    double lowSpeedLimit = 1024;
    double lowSpeedTime = 30;
    std::optional<std::string> proxyHost;
    std::optional<std::int64_t> proxyPort;
};
