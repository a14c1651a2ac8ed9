#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/URL.h"

#include <cstdint>
#include <optional>

namespace qx {

// The URL loading error code (URLErrorCode) a transfer ends with for a libcurl result code
// (CURLcode, passed as its number). Codes that only other protocols or misuse of libcurl give
// answer URLErrorUnknown.
std::int64_t urlErrorCodeForCurlCode(int curlCode);

// That error, for the failing URL, with libcurl's own text under "NSDebugDescription".
Error errorForCurlCode(int curlCode, const std::optional<URL>& url);

} // namespace qx
