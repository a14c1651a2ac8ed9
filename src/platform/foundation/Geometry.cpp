/*
 * Writes points, sizes, rectangles and ranges as brace texts and reads them back. Reading ignores
 * the braces: numbersIn() collects the first two or four numbers wherever they stand, and the
 * callers assign them by position. StructValue uses the same writers for its description.
 */
#include "platform/foundation/Geometry.h"

#include "platform/foundation/NumberText.h"

#include <array>
#include <cmath>

namespace qx {
namespace {

using numtext::formatShortest;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when a decimal number (not inf/nan) starts at text[i]: a digit, or a sign or point
// followed by one.
bool numberStartsAt(std::string_view text, std::size_t i) {
    // The caller guarantees that i is inside the text; later positions are checked here. "-.5"
    // passes with j two further on, while a lone "-" at the end and words like "inf" do not.
    if (isDigit(text[i])) return true;
    std::size_t j = i;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (j < text.size() && text[j] == '.') ++j;
    return j != i && j < text.size() && isDigit(text[j]);
}

// The first N numbers of the text in order, missing ones 0.
template <std::size_t N> std::array<numtext::NumberScan, N> numbersIn(std::string_view text) {
    // Value initialisation zeroes the array, which is what makes missing numbers 0.
    std::array<numtext::NumberScan, N> out{};
    std::size_t found = 0, i = 0;
    while (found < N && i < text.size()) {
        if (!numberStartsAt(text, i)) {
            ++i;
            continue;
        }
        numtext::NumberScan scan = numtext::scanNumber(text.substr(i));
        if (scan.length == 0) {
            ++i;
            continue;
        }
        out[found++] = scan;
        // Jumps over the whole number so its later digits are not read as another. In "{10, 20}"
        // the scan at 1 has length 2, the search goes on at 3 and finds 20 at 5.
        i += scan.length;
    }
    return out;
}

// Integers use the exact magnitude, since a double loses digits above 2^53. Fractions are cut, so
// 2.9 gives 2, and negative numbers give 0.
std::uint64_t wholeNumber(const numtext::NumberScan& scan) {
    if (scan.integral) return scan.negative ? 0 : scan.magnitude;
    if (!(scan.value > 0)) return 0; // negative, zero or NaN
    // As a double this constant is 2^64. Converting a value that large to uint64_t is undefined
    // behaviour, so it is capped before the cast.
    if (scan.value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(scan.value);
}

std::string pair(const std::string& a, const std::string& b) {
    return "{" + a + ", " + b + "}";
}

} // namespace

std::string stringFromPoint(const Point& p) {
    return pair(formatShortest(p.x), formatShortest(p.y));
}
std::string stringFromSize(const Size& s) {
    return pair(formatShortest(s.width), formatShortest(s.height));
}
std::string stringFromRect(const Rect& r) {
    // Nesting the two pairs gives the double braces: "{0, 0}" and "{10, 20}" become "{{0, 0}, {10,
    // 20}}".
    return pair(stringFromPoint(r.origin), stringFromSize(r.size));
}
std::string stringFromRange(const Range& r) {
    return pair(std::to_string(r.location), std::to_string(r.length));
}

Point pointFromString(std::string_view text) {
    auto n = numbersIn<2>(text);
    return {n[0].value, n[1].value};
}
Size sizeFromString(std::string_view text) {
    auto n = numbersIn<2>(text);
    return {n[0].value, n[1].value};
}
// The four numbers are taken flat as x, y, width, height. With only "{5, 6}" the origin is set and
// the size stays zero.
Rect rectFromString(std::string_view text) {
    auto n = numbersIn<4>(text);
    return {{n[0].value, n[1].value}, {n[2].value, n[3].value}};
}
Range rangeFromString(std::string_view text) {
    auto n = numbersIn<2>(text);
    return {wholeNumber(n[0]), wholeNumber(n[1])};
}

std::string StructValue::description() const {
    struct Describe {
        std::string operator()(const Rect& r) const { return "NSRect: " + stringFromRect(r); }
        std::string operator()(const Point& p) const { return "NSPoint: " + stringFromPoint(p); }
        std::string operator()(const Size& s) const { return "NSSize: " + stringFromSize(s); }
        std::string operator()(const Range& r) const { return "NSRange: " + stringFromRange(r); }
    };
    // A new alternative in Held needs an overload in Describe, or this does not compile.
    return std::visit(Describe{}, value);
}

bool StructValue::isEqual(const Object& other) const {
    auto o = dynamic_cast<const StructValue*>(&other);
    // Variants compare the held type first, so a point {1, 2} never equals a size {1, 2}.
    return o && o->value == value;
}

} // namespace qx
