/*
 * Sorts a failed attempt into retry, no retry, or retry with a corrected clock, and gives the
 * pause that goes with the answer. The checks run from the general bars to the specific error, so
 * a used-up count or a streamed body wins over an error that could otherwise be retried.
 */
#include "objectstore/CSURLRequestRetryHandler.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSNetworkingRequestDelegate.h"

#include <cmath>

std::shared_ptr<CSURLRequestRetryHandler> CSURLRequestRetryHandler::defaultRetryHandler() {
    auto handler = std::make_shared<CSURLRequestRetryHandler>();
    handler->maxRetryCount = 3;
    return handler;
}

CSNetworkingRetryType
CSURLRequestRetryHandler::shouldRetry(std::uint32_t currentRetryCount,
                                      const CSNetworkingRequestDelegate& delegate,
                                      const qx::HTTPURLResponse*, const qx::Error& error) const {
    // With a maximum of 3, counts 0, 1 and 2 may go on and 3 stops.
    if (currentRetryCount >= maxRetryCount) return CSNetworkingRetryTypeShouldNotRetry;
    // A streamed body has gone to the caller already and cannot be replayed.
    if (delegate.onRecieveData) return CSNetworkingRetryTypeShouldNotRetry;
    if (error.domain == CSClientErrorDomain) {
        return error.code == CSClientErrorCodeTaskCancelled ? CSNetworkingRetryTypeShouldNotRetry
                                                            : CSNetworkingRetryTypeShouldRetry;
    }
    // The code alone is not enough: another refusal with -403 falls through to no retry.
    if (error.code == -403 && error.userInfo.get("Code").stringOr() == "RequestTimeTooSkewed")
        return CSNetworkingRetryTypeShouldCorrectClockSkewAndRetry;
    return CSNetworkingRetryTypeShouldNotRetry;
}

double CSURLRequestRetryHandler::timeIntervalForRetry(std::uint32_t currentRetryCount,
                                                      CSNetworkingRetryType type) const {
    if (type != CSNetworkingRetryTypeShouldRetry) return 0;
    // Gives 0.2, 0.4 and 0.8 seconds for counts 0, 1 and 2. The cap at 30 keeps the exponent
    // bounded and the cast to int in range.
    return std::ldexp(200.0, static_cast<int>(std::min<std::uint32_t>(currentRetryCount, 30))) /
           1000.0;
}
