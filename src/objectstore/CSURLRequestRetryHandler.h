#pragma once
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>

class CSNetworkingRequestDelegate;
namespace qx {
class HTTPURLResponse;
}

enum CSNetworkingRetryType : std::int32_t {
    CSNetworkingRetryTypeUnknown = 0,
    CSNetworkingRetryTypeShouldRetry = 1,
    CSNetworkingRetryTypeShouldNotRetry = 2,
    CSNetworkingRetryTypeShouldRefreshCredentialsAndRetry = 3,
    CSNetworkingRetryTypeShouldCorrectClockSkewAndRetry = 4,
};

// Decides whether a failed attempt is tried again, and after what pause.
class CSURLRequestRetryHandler {
public:
    static std::shared_ptr<CSURLRequestRetryHandler> defaultRetryHandler();

    std::uint32_t maxRetryCount = 3;

    // Transport failures are retried; cancellation, streamed downloads and server errors are
    // not, except a clock-skew refusal, which is retried at once with a corrected date.
    CSNetworkingRetryType shouldRetry(std::uint32_t currentRetryCount,
                                      const CSNetworkingRequestDelegate& delegate,
                                      const qx::HTTPURLResponse* response,
                                      const qx::Error& error) const;
    // 0.2 s doubled per retry made for a plain retry; no pause for the others.
    double timeIntervalForRetry(std::uint32_t currentRetryCount, CSNetworkingRetryType type) const;
};
