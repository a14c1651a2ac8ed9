#pragma once
// Helpers the client's operation files share (not part of the public interface).
#include "objectstore/CSCRC64.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

namespace csclientsupport {

inline qx::Error invalidArgument(std::string message) {
    return CSClientError(CSClientErrorCodeInvalidArgument, std::move(message));
}

// Argument errors of the copy operation carry their text as the localized description.
inline qx::Error describedError(std::string message) {
    return qx::Error(CSClientErrorDomain, CSClientErrorCodeInvalidArgument,
                     qx::Dictionary{{qx::kLocalizedDescriptionKey, qx::Value(std::move(message))}});
}

inline bool isBlank(const std::optional<std::string>& text) {
    return !cs_isNotEmpty(text);
}

// The body to upload from memory, with its CRC when the transfer is checked.
inline void setUploadingData(CSNetworkingRequestDelegate& d, const qx::SharedBody& data) {
    d.uploadingData = data; // shared, not copied
    if (d.crc64Verifiable) d.contentCRC = std::to_string(cs_crc64(data.bytes()));
}

inline void setIfPresent(qx::Dictionary& map, const char* key,
                         const std::optional<std::string>& value) {
    if (value) map.set(key, qx::Value(*value));
}

// "Content-Disposition", "Content-Encoding", "Expires", "Cache-Control" when given.
inline void setStandardHeaders(qx::Dictionary& headers,
                               const std::optional<std::string>& disposition,
                               const std::optional<std::string>& encoding,
                               const std::optional<std::string>& expires,
                               const std::optional<std::string>& cacheControl) {
    setIfPresent(headers, "Content-Disposition", disposition);
    setIfPresent(headers, "Content-Encoding", encoding);
    setIfPresent(headers, "Expires", expires);
    setIfPresent(headers, "Cache-Control", cacheControl);
}

// "x-cs-callback" and "x-cs-callback-var": Base64 of the maps' JSON, when given.
inline void setCallbackHeaders(qx::Dictionary& headers, const std::optional<qx::Dictionary>& param,
                               const std::optional<qx::Dictionary>& var) {
    setIfPresent(headers, "x-cs-callback", cs_base64JsonString(param ? &*param : nullptr));
    setIfPresent(headers, "x-cs-callback-var", cs_base64JsonString(var ? &*var : nullptr));
}

} // namespace csclientsupport
