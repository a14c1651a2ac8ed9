#pragma once
#include "platform/foundation/Data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::crypto {

// Standard Base64 with padding, no line breaks.
std::string base64Encode(const void* bytes, std::size_t length);
inline std::string base64Encode(const Data& data) {
    return base64Encode(data.data(), data.size());
}
inline std::string base64Encode(std::string_view text) {
    return base64Encode(text.data(), text.size());
}
// Strict decoding: none for characters outside the alphabet, a bad length or misplaced padding.
std::optional<Data> base64Decode(std::string_view text);

// Two hexadecimal digits per byte, lowercase unless asked otherwise.
std::string hexEncode(const void* bytes, std::size_t length, bool uppercase = false);
inline std::string hexEncode(const Data& data, bool uppercase = false) {
    return hexEncode(data.data(), data.size(), uppercase);
}
template <std::size_t N>
std::string hexEncode(const std::array<std::uint8_t, N>& bytes, bool uppercase = false) {
    return hexEncode(bytes.data(), N, uppercase);
}
// The value of one hexadecimal digit (either case), -1 for any other character. The one hex
// scanner of the system: hexDecode, the URL percent-decoder and the model's lenient hex texts
// are built on it.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Strict decoding of an even number of hexadecimal digits (either case); none otherwise.
std::optional<Data> hexDecode(std::string_view text);

} // namespace qx::crypto
