#include "storage/DBNumberFormatter.h"

#include "platform/foundation/NumberText.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The whole text is one of the words the writer uses for non-finite doubles.
bool isNonFiniteWord(std::string_view text) {
    auto scan = qx::numtext::scanNumber(text);
    if (scan.length == 0 || scan.integral || std::isfinite(scan.value)) return false;
    return qx::numtext::parseDouble(text).has_value();
}

// An integer from the leading digits (blanks and a sign first), saturating to the signed 64-bit
// range; a value above INT64_MAX that fits 64 bits stays exact as an unsigned number.
qx::Number leadingInteger(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && (text[end] == ' ' || (text[end] >= '\t' && text[end] <= '\r')))
        ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    auto scan = qx::numtext::scanNumber(text.substr(0, end));
    if (scan.length == 0) return qx::Number::int64(0);
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (scan.negative) {
        if (scan.magnitude > max + 1)
            return qx::Number::int64(std::numeric_limits<std::int64_t>::min());
        return qx::Number::int64(static_cast<std::int64_t>(0 - scan.magnitude));
    }
    if (scan.magnitudeOverflow) return qx::Number::int64(std::numeric_limits<std::int64_t>::max());
    if (scan.magnitude > max) return qx::Number::uint64(scan.magnitude);
    return qx::Number::int64(static_cast<std::int64_t>(scan.magnitude));
}

} // namespace

std::string DBNumberFormatter::stringFromNumber(const qx::Number& number) const {
    std::string text = number.stringValue();
    // A double written with an exponent and no point ("1e+300") would read back as the integer
    // of its leading digits; "1.0e+300" reads back as the same double.
    if (number.isFloatingPoint() && text.find('.') == std::string::npos) {
        auto e = text.find('e');
        if (e != std::string::npos) text.insert(e, ".0");
    }
    return text;
}

qx::Number DBNumberFormatter::numberFromString(std::string_view text) const {
    if (text.find('.') != std::string_view::npos || isNonFiniteWord(text)) {
        auto scan = qx::numtext::scanNumber(text);
        return qx::Number::real(scan.length ? scan.value : 0);
    }
    return leadingInteger(text);
}
