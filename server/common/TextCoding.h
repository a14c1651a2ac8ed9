#pragma once
// Byte-to-text codings both servers need: hexadecimal digits, URL percent-escapes and markup
// escapes. Plain ASCII arithmetic, never the process locale.
#include <optional>
#include <string>
#include <string_view>

namespace qx::server {

// The value of one hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char c);

// Two hexadecimal digits per byte.
std::string lowerHex(std::string_view bytes);
std::string upperHex(std::string_view bytes);

// Appends "%XX" (upper-case digits) for one byte.
void appendPercentEscape(std::string& out, unsigned char byte);

// Decodes %XX escapes; "+" stays a plus sign. Nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The text with & < > " ' written as entities, fit for XML and HTML text and attribute values.
std::string markupEscaped(std::string_view text);
// The same, appended to `out`.
void appendMarkupEscaped(std::string& out, std::string_view text);

} // namespace qx::server
