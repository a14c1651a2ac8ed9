#pragma once
#include <optional>
#include <string>
#include <string_view>

// Text helpers of the key-value mapping (ASCII letters are handled one byte at a time).
namespace KVString {

// userName -> user_name, URL -> _u_r_l.
std::string kv_underlineFromCamel(std::string_view text);
// user_name -> userName; empty pieces add nothing, so a leading "_" upper-cases the next piece.
std::string kv_camelFromUnderline(std::string_view text);
std::string kv_firstCharLower(std::string_view text);
std::string kv_firstCharUpper(std::string_view text);
// One 32-bit integer with optional sign and surrounding white space, nothing else.
bool kv_isPureInt(std::string_view text);
// The text with every character that is illegal in a URL percent-escaped (UTF-8), except
// "!$&'()*+,-./:;=?@_~%#[]", which stay; none when the result is still no valid URL.
std::optional<std::string> kv_url(std::string_view text);

} // namespace KVString
