#pragma once
#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>

// The error model of the object-storage client. Every failure is a platform error: client
// errors in CSClientErrorDomain with the message under CSErrorMessageKey, server errors in
// CSServerErrorDomain with the negated HTTP status as the code and the parsed XML error body as
// the user information.
inline constexpr const char* CSClientErrorDomain = "com.cloudstore.clientError";
inline constexpr const char* CSServerErrorDomain = "com.cloudstore.serverError";
inline constexpr const char* CSErrorMessageKey = "ErrorMessage";
// The transport's own error code, in decimal, beside its user information (code 6).
inline constexpr const char* CSOriginErrorCodeKey = "OriginErrorCode";

// Codes of CSClientErrorDomain (4 and 10 are unassigned).
enum CSClientErrorCode : std::int64_t {
    CSClientErrorCodeNetworkingFailWithResponseCode0 = 0,
    CSClientErrorCodeSignFailed = 1,
    CSClientErrorCodeFileCantWrite = 2,
    CSClientErrorCodeInvalidArgument = 3,
    CSClientErrorCodeTaskCancelled = 5,
    CSClientErrorCodeNetworkError = 6,
    CSClientErrorCodeInvalidCRC = 7,
    CSClientErrorCodeCannotResumeUpload = 8,
    CSClientErrorCodeExcpetionCatched = 9,
    CSClientErrorCodeFileCantRead = 11,
};

// A client error whose user information is {"ErrorMessage": message}.
qx::Error CSClientError(std::int64_t code, std::string message);
// A server error for an HTTP status: code -status, user information as given.
qx::Error CSServerError(std::int64_t httpStatus, qx::Dictionary userInfo = {});
// The "ErrorMessage" entry of an error, or "" when it has none.
std::string CSErrorMessage(const qx::Error& error);
