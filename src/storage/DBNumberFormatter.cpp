#include "storage/DBNumberFormatter.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Leading white space and an optional sign, the way string-to-number conversions of the
// platform read text; the rest is parsed from where the digits start.
std::string_view skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
        ++i;
    return text.substr(i);
}

double leadingDouble(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    // from_chars ignores the process locale, so "3.5" parses the same under any LC_NUMERIC.
    auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return 0;
    return negative ? -value : value;
}

std::int64_t leadingInteger(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (result.ec == std::errc::invalid_argument) return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (result.ec == std::errc::result_out_of_range || magnitude > max + (negative ? 1 : 0))
        return negative ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

} // namespace

std::string DBNumberFormatter::stringFromNumber(const qx::Number& number) const {
    return number.stringValue();
}

qx::Number DBNumberFormatter::numberFromString(std::string_view text) const {
    if (text.find('.') != std::string_view::npos) return qx::Number::real(leadingDouble(text));
    return qx::Number::int64(leadingInteger(text));
}
