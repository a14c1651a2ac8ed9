/*
 * Gives URL loading errors their domain, user-info keys and numeric codes, and declares the
 * function that assembles them. The enum is unscoped with a 64-bit base, so its values pass
 * without a cast as the code makeURLError takes.
 */
#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/URL.h"

#include <optional>
#include <string>

namespace qx {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
// makeURLError does not fill this key; it sets only the description and the two keys above.
inline constexpr const char* kURLErrorFailingURLPeerTrustErrorKey =
    "NSURLErrorFailingURLPeerTrustErrorKey";

// URL loading error codes, numbered as the platform numbers them.
enum URLErrorCode : std::int64_t {
    // Give a new entry its own number: without one it takes the previous value plus one, so an
    // entry placed right after -1009 would become -1008 and collide with
    // URLErrorResourceUnavailable.
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorResourceUnavailable = -1008,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorUserCancelledAuthentication = -1012,
    URLErrorUserAuthenticationRequired = -1013,
    URLErrorCannotDecodeContentData = -1016,
    URLErrorCannotParseResponse = -1017,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorCannotOpenFile = -3000,
    URLErrorCannotWriteToFile = -3003,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorClientCertificateRejected = -1206,
    URLErrorCannotLoadFromNetwork = -2000,
    URLErrorRequestBodyStreamExhausted = -1021,
};

// An error in kURLErrorDomain with a description and, when given, the failing URL under the
// failing-URL keys.
Error makeURLError(std::int64_t code, const std::optional<URL>& url, std::string description = {});

} // namespace qx
