#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qx::utf16 {

// String helpers that count and index in UTF-16 code units, as the system's texts do:
// "便签" has length 2, an emoji outside the basic plane length 2.
std::size_t length(std::string_view utf8);
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// The text between UTF-16 offsets [location, location + len), clamped to the string.
std::string substring(std::string_view utf8, std::size_t location, std::size_t len);
std::string substringFrom(std::string_view utf8, std::size_t location);
std::string substringTo(std::string_view utf8, std::size_t location);
// UTF-16 offset of the first occurrence of needle at or after from, or none.
std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from = 0);
// True when the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// Trims Unicode's white space (spaces, tabs, line breaks of every kind, U+00A0, U+3000...) at
// both ends. Every other byte stays as it is: malformed UTF-8 is neither trimmed nor replaced.
std::string trimWhitespaceAndNewlines(std::string_view utf8);

} // namespace qx::utf16
