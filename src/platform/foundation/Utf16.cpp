#include "platform/foundation/Utf16.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qx::utf16 {

namespace {
icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string toString(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Decodes the code point at bytes[i] and moves i past it. A malformed sequence (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a value past U+10FFFF) moves i
// by one byte and gives none, so the caller can keep that byte as it is.
std::optional<char32_t> decodeUtf8(std::string_view bytes, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    std::size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                         : first >= 0xE0 && first <= 0xEF ? 3
                         : first >= 0xF0 && first <= 0xF4 ? 4
                                                          : 0;
    if (length == 0 || bytes.size() - i < length) {
        ++i;
        return std::nullopt;
    }
    char32_t c = first & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    bool valid = length == 2 || (length == 3 && c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) ||
                 (length == 4 && c >= 0x10000 && c <= 0x10FFFF);
    if (!valid) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return c;
}
} // namespace

std::size_t length(std::string_view utf8) {
    // Count directly: code points above U+FFFF take two UTF-16 units.
    std::size_t n = 0;
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto len = static_cast<int32_t>(utf8.size());
    while (i < len) {
        UChar32 c;
        U8_NEXT(bytes, i, len, c);
        n += (c > 0xFFFF) ? 2 : 1;
    }
    return n;
}

std::u16string toUtf16(std::string_view utf8) {
    icu::UnicodeString u = fromUtf8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()),
                          static_cast<std::size_t>(u.length()));
}

std::string toUtf8(std::u16string_view s) {
    return toString(icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())));
}

std::string substring(std::string_view utf8, std::size_t location, std::size_t len) {
    icu::UnicodeString u = fromUtf8(utf8);
    auto total = static_cast<std::size_t>(u.length());
    if (location >= total) return {};
    len = std::min(len, total - location);
    return toString(u.tempSubString(static_cast<int32_t>(location), static_cast<int32_t>(len)));
}

std::string substringFrom(std::string_view utf8, std::size_t location) {
    return substring(utf8, location, std::string_view::npos);
}

std::string substringTo(std::string_view utf8, std::size_t location) {
    return substring(utf8, 0, location);
}

std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from) {
    icu::UnicodeString h = fromUtf8(haystack);
    icu::UnicodeString n = fromUtf8(needle);
    if (from > static_cast<std::size_t>(h.length())) return std::nullopt;
    int32_t at = h.indexOf(n, static_cast<int32_t>(from));
    if (at < 0) return std::nullopt;
    return static_cast<std::size_t>(at);
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (!decodeUtf8(bytes, i)) return false;
    return true;
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    // Byte offsets of the first and past the last code point that is not white space; a
    // malformed byte is not white space, so it is kept.
    std::size_t begin = utf8.size(), end = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        std::optional<char32_t> c = decodeUtf8(utf8, i);
        if (c && u_isUWhiteSpace(static_cast<UChar32>(*c))) continue;
        if (begin == utf8.size()) begin = start;
        end = i;
    }
    return begin < end ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

} // namespace qx::utf16
