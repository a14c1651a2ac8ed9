/*
 * Converts names between camel case and underscores, changes the case of a first letter, checks a
 * text for integer form and escapes URLs. The functions keep no state and return new text, leaving
 * their input alone.
 */
#include "storage/kv/KVString.h"

#include "platform/net/URL.h"

#include <cctype>

namespace KVString {

namespace {
// The cast matters because tolower is undefined for negative values other than EOF, which bytes of
// non-ASCII text can be where char is signed.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

std::string kv_underlineFromCamel(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        char l = lower(c);
        // A character that lower-casing changes is a capital, so digits, underscores and small
        // letters pass through without a separator.
        if (l != c) out += '_';
        out += l;
    }
    return out;
}

std::string kv_camelFromUnderline(std::string_view text) {
    if (text.empty()) return {};
    std::string out;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t end = text.find('_', start);
        std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The first piece keeps its case. For "_u_r_l" it is empty, and the pieces u, r and l then
        // give "URL", which undoes kv_underlineFromCamel.
        if (first) {
            out += piece;
            first = false;
        } else if (!piece.empty()) {
            out += upper(piece[0]);
            out += piece.substr(1);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string kv_firstCharLower(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = lower(out[0]);
    return out;
}

std::string kv_firstCharUpper(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = upper(out[0]);
    return out;
}

bool kv_isPureInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    // Rejects an empty text, blanks alone or a bare sign, since none of them has a digit.
    if (digits == 0) return false;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    // Anything left over fails the test: " +12 " is read to its end, while "1 2" stops at the 2
    // and "3.5" at the dot.
    return i == text.size();
}

std::optional<std::string> kv_url(std::string_view text) {
    // Keeping "%" leaves an already escaped "a%20b" as it is instead of making it "a%2520b". In
    // return a bare percent sign, as in "100%", is not escaped and the check below answers none.
    std::string out = qx::percentEncode(text, "!$&'()*+,-./:;=?@_~%#[]");
    // Still invalid: a "%" not followed by two hexadecimal digits, or a second "#".
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == '%' &&
            (i + 2 >= out.size() || !std::isxdigit(static_cast<unsigned char>(out[i + 1])) ||
             !std::isxdigit(static_cast<unsigned char>(out[i + 2]))))
            return std::nullopt;
    if (auto h = out.find('#'); h != std::string::npos && out.find('#', h + 1) != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace KVString
