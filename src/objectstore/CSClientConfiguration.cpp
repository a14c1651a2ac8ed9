/*
 * Gives the settings their starting values and keeps the excluded host suffixes in one form, lower
 * case and without a scheme.
 */
#include "objectstore/CSClientConfiguration.h"

#include "platform/foundation/AsciiCase.h"

CSClientConfiguration::CSClientConfiguration()
    : maxRetryCount(3), maxConcurrentRequestCount(5), enableBackgroundTransmitService(false),
      backgroundSesseionIdentifier("com.cloudstore.backgroundsession"),
      timeoutIntervalForRequest(15.0), timeoutIntervalForResource(604800.0),
      isPathStyleAccessEnable(false), isCustomPathPrefixEnable(false),
      isAllowUACarrySystemInfo(true), isFollowRedirectsEnable(true), isHttpdnsEnable(false) {
    setCnameExcludeList({});
}

void CSClientConfiguration::setCnameExcludeList(const std::vector<std::string>& list) {
    std::vector<std::string> normalised;
    normalised.reserve(list.size());
    for (const auto& entry : list) {
        std::string lower = qx::asciiLowercase(entry);
        auto scheme = lower.find("://");
        if (scheme != std::string::npos) lower = lower.substr(scheme + 3);
        normalised.push_back(std::move(lower));
    }
    // The list is replaced only once complete, so a caller may even pass in this object's own
    // cnameExcludeList().
    cnameExcludeList_ = std::move(normalised);
}
