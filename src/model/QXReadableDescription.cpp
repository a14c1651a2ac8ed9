#include "model/QXReadableDescription.h"

#include "platform/foundation/Transliteration.h"

std::string QXReadableDescription::stringByReplaceUnicode(std::string_view text) {
    std::string s(text);
    for (std::size_t pos = 0; (pos = s.find("\\U", pos)) != std::string::npos; pos += 2)
        s[pos + 1] = 'u';
    if (s.find("\\u") == std::string::npos) return s;
    // The reverse of "Any-Hex/Java": "\uXXXX" escapes to characters (pairs of escaped
    // surrogates join).
    return qx::transliterate("Hex-Any/Java", s).value_or(s);
}

std::string QXReadableDescription::description(const qx::Value& value) {
    return stringByReplaceUnicode(value.description());
}
