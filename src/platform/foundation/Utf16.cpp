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
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto len = static_cast<int32_t>(bytes.size());
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    icu::UnicodeString u = fromUtf8(utf8);
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start)))
        start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    return toString(u.tempSubString(start, end - start));
}

} // namespace qx::utf16
