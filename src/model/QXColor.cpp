/*
 * Turns colour texts, numbers and random draws into plain colour values. Both text entry points
 * share one parser that reports failure as none, and they differ only in the fallback: one gives
 * opaque black, the other the clear colour. The packed-number form splits its value into bytes and
 * hands them to the per-byte form.
 */
#include "model/QXColor.h"

#include "platform/crypto/Random.h"
#include "platform/foundation/Utf16.h"

#include <optional>
#include <string>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A scanner's hex number: as many leading hex digits as the pair has; none reads 0.
unsigned scanPair(std::string_view pair) {
    unsigned v = 0;
    for (char c : pair) {
        int d = hexDigit(c);
        // Stopping here keeps the digits read so far: "1G" gives 1 and "G1" gives 0, so a bad
        // digit does not make the parse fail.
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

std::optional<QXColor> parse(std::string_view text, double alpha) {
    std::string s = qx::utf16::trimWhitespaceAndNewlines(text);
    // Upper-casing comes first because the prefix test and hexDigit know capitals only.
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (s.size() < 6) return std::nullopt;
    if (s.rfind("0X", 0) == 0) s.erase(0, 2);
    if (s.rfind("#", 0) == 0) s.erase(0, 1);
    if (s.size() != 6) return std::nullopt;
    // Single precision, then widened, as the components are computed.
    auto component = [&](std::size_t at) {
        // "#ff8000" arrives here as "FF8000" and gives 255/255, 128/255 and 0/255.
        return static_cast<double>(static_cast<float>(scanPair(std::string_view(s).substr(at, 2))) /
                                   255.0f);
    };
    return QXColor{component(0), component(2), component(4), alpha};
}

} // namespace

QXColor QXColor::hexStringToColor(std::string_view text) {
    return parse(text, 1.0).value_or(black());
}

QXColor QXColor::colorWithHexString(std::string_view text, double alpha) {
    return parse(text, alpha).value_or(clear());
}

QXColor QXColor::randomColor() {
    // The remainder is at most 254, so a component stays just below 1.
    auto c = [] { return static_cast<double>(qx::crypto::randomUInt32() % 255) / 255.0; };
    return QXColor{c(), c(), c(), 1.0};
}

QXColor QXColor::colorWithHex(unsigned value) {
    return colorWithRed((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QXColor QXColor::colorWithRed(unsigned red, unsigned green, unsigned blue) {
    return QXColor{(red & 0xff) / 255.0, (green & 0xff) / 255.0, (blue & 0xff) / 255.0, 1.0};
}
