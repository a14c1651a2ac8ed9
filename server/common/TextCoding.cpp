/*
 * Turns bytes into hexadecimal, percent-escaped or markup-escaped text, and reads percent escapes
 * back. The two hex writers share one loop and differ only in their digit table; the percent
 * escapes use the upper-case table for writing and accept either case when reading. No state is
 * kept between calls.
 */
#include "TextCoding.h"

namespace qx::server {

namespace {
constexpr std::string_view kLowerDigits = "0123456789abcdef";
constexpr std::string_view kUpperDigits = "0123456789ABCDEF";

std::string hexWith(std::string_view digits, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned so that bytes from 0x80 up give a table index of 0 to 15 and
    // not a negative one: 0xAF gives 10 and 15, "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
} // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lowerHex(std::string_view bytes) {
    return hexWith(kLowerDigits, bytes);
}

std::string upperHex(std::string_view bytes) {
    return hexWith(kUpperDigits, bytes);
}

void appendPercentEscape(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kUpperDigits[byte >> 4]);
    out.push_back(kUpperDigits[byte & 15]);
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign: "%4" fails here with 0 + 2 >= 2, while
        // "%41" passes and gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
        // Steps over the two digits; the loop's own increment steps over the percent sign. Decoded
        // output is not scanned again, so "%2541" gives "%41".
        i += 2;
    }
    return out;
}

std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendMarkupEscaped(out, text);
    return out;
}

void appendMarkupEscaped(std::string& out, std::string_view text) {
    // Each input character is looked at once, so the ampersands of the entities written here are
    // not escaped again. Text that is already escaped does get a second layer: "&lt;" becomes
    // "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
}

} // namespace qx::server
