/*
 * Gives the image loading code one error domain with its codes and user-info keys, a helper that
 * builds such errors, and the names of the download notifications.
 */
#pragma once
#include "platform/foundation/Error.h"

#include <string>

namespace qx::imaging {

inline constexpr const char* IMImageErrorDomain = "IMImageErrorDomain";
inline constexpr const char* IMImageErrorDownloadResponseKey = "IMImageErrorDownloadResponseKey";
inline constexpr const char* IMImageErrorDownloadStatusCodeKey =
    "IMImageErrorDownloadStatusCodeKey";
inline constexpr const char* IMImageErrorDownloadContentTypeKey =
    "IMImageErrorDownloadContentTypeKey";

// Unscoped with a 64-bit base, so a value converts by itself to the code parameter of
// IMMakeImageError.
enum IMImageError : std::int64_t {
    IMImageErrorInvalidURL = 1000,
    IMImageErrorBadImageData = 1001,
    IMImageErrorCacheNotModified = 1002,
    IMImageErrorBlackListed = 1003,
    IMImageErrorInvalidDownloadOperation = 2000,
    IMImageErrorInvalidDownloadStatusCode = 2001,
    IMImageErrorCancelled = 2002,
    IMImageErrorInvalidDownloadResponse = 2003,
    IMImageErrorInvalidDownloadContentType = 2004,
};

// Takes the extra entries by value, so the caller's dictionary stays as it was. The description is
// set after them and then the whole dictionary moves into the error; callers add the keys above
// through extra.
inline Error IMMakeImageError(std::int64_t code, std::string description, Dictionary extra = {}) {
    extra.set(kLocalizedDescriptionKey, std::move(description));
    return Error(IMImageErrorDomain, code, std::move(extra));
}

// Posted on the default center, asynchronously on the main queue, with the operation as object.
inline constexpr const char* IMImageDownloadStartNotification = "IMImageDownloadStartNotification";
inline constexpr const char* IMImageDownloadReceiveResponseNotification =
    "IMImageDownloadReceiveResponseNotification";
inline constexpr const char* IMImageDownloadStopNotification = "IMImageDownloadStopNotification";
inline constexpr const char* IMImageDownloadFinishNotification =
    "IMImageDownloadFinishNotification";

} // namespace qx::imaging
