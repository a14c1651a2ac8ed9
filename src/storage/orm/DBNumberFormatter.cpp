#include "storage/orm/DBNumberFormatter.h"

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
    auto scan = qx::numtext::scanInteger(text);
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!scan.negative && !scan.magnitudeOverflow && scan.magnitude > max)
        return qx::Number::uint64(scan.magnitude);
    return qx::Number::int64(qx::numtext::saturatedInt64(scan));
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
