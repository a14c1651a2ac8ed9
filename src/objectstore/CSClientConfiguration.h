#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The settings of one object-storage client. The client copies the networking settings into its
// networking layer once, when it is made; the URL-shape settings are read per operation.
class CSClientConfiguration {
public:
    CSClientConfiguration();

    std::uint32_t maxRetryCount;             // retries after the first attempt
    std::uint32_t maxConcurrentRequestCount; // 0: the operation queue's own default
    bool enableBackgroundTransmitService;    // kept; Linux has no background sessions
    std::string backgroundSesseionIdentifier;
    double timeoutIntervalForRequest;  // seconds; applied only when greater than 0
    double timeoutIntervalForResource; // seconds; applied only when greater than 0
    std::optional<std::string> proxyHost;
    std::optional<std::int64_t> proxyPort; // a proxy is used only with both host and port
    std::optional<std::string> userAgentMark;
    bool isPathStyleAccessEnable;
    bool isCustomPathPrefixEnable;
    bool crc64Verifiable = false; // CRC-64 check for requests that leave their flag unset
    bool isAllowUACarrySystemInfo;
    bool isFollowRedirectsEnable;
    bool isHttpdnsEnable;
    // The largest object body a get keeps in memory (a download to a file or a block has no
    // such bound); a larger reply ends the get with client error 6 before it grows further.
    std::uint64_t maxMemoryBodyBytes = kDefaultMaxMemoryBodyBytes;
    // A transfer moving fewer than lowSpeedLimit bytes a second over lowSpeedTime seconds
    // fails as timed out (a server that trickles cannot hold it for good); 0: no such limit.
    double lowSpeedLimit = 1024;
    double lowSpeedTime = 30;
    static constexpr std::uint64_t kDefaultMaxMemoryBodyBytes = 256ull * 1024 * 1024;

    // Host suffixes that are not custom domains: each entry lower-cased, and of an entry
    // holding "://" only what follows the first "://". Nothing else is changed.
    const std::vector<std::string>& cnameExcludeList() const { return cnameExcludeList_; }
    void setCnameExcludeList(const std::vector<std::string>& list);

    // Whether a proxy is configured (host and port both set).
    bool hasProxy() const { return proxyHost.has_value() && proxyPort.has_value(); }

private:
    std::vector<std::string> cnameExcludeList_;
};
