#pragma once
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>

namespace qx {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
// The platform's general error domain.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// An error with a domain, an integer code and user information.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    Dictionary userInfo;

    Error() = default;
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {});
    // An error whose localized description is the given text.
    static Error withDescription(std::string domain, std::int64_t code, std::string description);

    // The description under kLocalizedDescriptionKey, or a generic sentence naming domain and code.
    std::string localizedDescription() const;
    std::string description() const;
};

// Stores err into out when out is given; a convenience for the many "error out-parameter" calls.
inline void setError(Error* out, Error err) {
    if (out) *out = std::move(err);
}

} // namespace qx
