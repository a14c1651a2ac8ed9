#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text helpers of the store (percent-decoding itself is in TextCoding.h): URL encoding, query
// splitting, the HTTP date and the ISO 8601 times of listings, numbers (from_chars/to_chars, never
// the process locale).
namespace qx::server::text {

using TimePoint = std::chrono::system_clock::time_point;

// Query "a=1&b&c=%20" -> decoded (name, value) pairs in order; a bare name has value "".
std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view q);
// Percent-encodes everything but unreserved characters and "/".
std::string urlEncode(std::string_view text);
// Percent-encodes only the 18 reserved characters "!*'();:@&=+$,/?#[]".
std::string encodeReserved(std::string_view text);
// Decodes only escapes of those reserved characters; other "%" stay as they are.
std::string decodeReserved(std::string_view text);

// The store keeps times as milliseconds since 1970.
inline TimePoint timeFromMs(std::int64_t ms) {
    return TimePoint(std::chrono::milliseconds(ms));
}
std::string httpDate(TimePoint t); // "Wed, 01 Jan 2020 00:00:00 GMT"
std::optional<TimePoint> parseHttpDate(std::string_view text);
std::string isoTime(TimePoint t); // "2020-01-01T00:00:00.000Z"

std::optional<std::int64_t> parseInt(std::string_view text); // whole text, decimal
std::optional<std::uint64_t> parseUInt(std::string_view text);
std::string decimal(std::uint64_t value);
std::string decimal(std::int64_t value);
inline std::string decimal(int value) {
    return decimal(static_cast<std::int64_t>(value));
}

std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool isValidUtf8(std::string_view text);

} // namespace qx::server::text
