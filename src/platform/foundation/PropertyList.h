#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>

namespace qx {

// Property lists over libplist: Value <-> XML or binary property-list bytes. Dictionaries keep
// their order; numbers, strings, data, dates, booleans, arrays and dictionaries map one to one.
class PropertyList {
public:
    // The platform's format identifiers.
    enum Format : std::uint64_t { OpenStep = 1, XML = 100, Binary = 200 };
    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    // Codes of the platform's property-list errors.
    static constexpr std::int64_t kReadCorruptError = 3840;
    static constexpr std::int64_t kWriteInvalidError = 3851;

    // Bytes larger than this are refused before parsing.
    static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;

    // Fails (none plus error) for values a property list cannot hold: nil, the null marker,
    // objects, or the OpenStep format.
    static std::optional<Data> dataWithValue(const Value& value, Format format, Error* error);
    // Reads XML or binary property lists (detected from the bytes); format receives which.
    static std::optional<Value> valueWithData(const Data& bytes, Format* format, Error* error);
};

} // namespace qx
