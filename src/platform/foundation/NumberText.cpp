/*
 * Text is scanned into a NumberScan that carries the double, the length read and, for plain digit
 * runs, the exact 64-bit magnitude with its sign apart. The saturating and exact conversions work
 * from that scan, so large integers do not lose digits through the double. The parse functions
 * additionally demand that the whole trimmed text was read. Formatting goes the other way through
 * std::to_chars, which, like from_chars, ignores the process locale.
 */
#include "platform/foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qx::numtext {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Exact integer value of a run of decimal digits, saturating at UINT64_MAX.
void readMagnitude(std::string_view digits, NumberScan& scan) {
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scan.magnitude);
    // On overflow from_chars leaves its target unchanged, so the maximum has to be stored by hand.
    if (ec == std::errc::result_out_of_range || ptr != digits.data() + digits.size()) {
        scan.magnitude = std::numeric_limits<std::uint64_t>::max();
        scan.magnitudeOverflow = true;
    }
}

// Length of the decimal number (digits, fraction, exponent) at the start of `s`; 0 if none.
std::size_t decimalLength(std::string_view s, bool& integral) {
    std::size_t i = 0;
    bool digits = false;
    while (i < s.size() && isDigit(s[i]))
        ++i, digits = true;
    // Stays true only for a bare run of digits: "1.5e3" and "5." both count as not integral,
    // whatever their value.
    integral = true;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        bool fraction = false;
        while (j < s.size() && isDigit(s[j]))
            ++j, fraction = true;
        // A point needs a digit on at least one side, so "." alone is no number.
        if (!digits && !fraction) return 0;
        i = j;
        integral = false;
        digits = true;
    }
    if (!digits) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is taken only when a digit follows; "2e+" has length 1.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j]))
                ++j;
            i = j;
            integral = false;
        }
    }
    return i;
}

// Where the first significant digit of a decimal text sits: positive for 1 and above, zero or
// less below 1 (saturating for absurd exponents). Only used to tell overflow from underflow.
long long decimalOrder(std::string_view number) {
    long long order = 0;
    bool significant = false, afterPoint = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        char c = number[i];
        if (c == '.') {
            afterPoint = true;
        } else if (!significant && c == '0') {
            // Zeros right after the point lower the order: "0.001" gives -2, "0.5" gives 0 and
            // "123" gives 3.
            if (afterPoint) --order;
        } else {
            significant = true;
            if (!afterPoint) ++order;
        }
    }
    if (i < number.size()) {
        // Digits stop being added once the exponent reaches a billion, which keeps it below 10^10
        // and the sum far from overflow. "1e400" ends at 1 + 400 = 401.
        long long exponent = 0;
        bool negative = false;
        for (++i; i < number.size(); ++i) {
            if (number[i] == '-')
                negative = true;
            else if (isDigit(number[i]) && exponent < 1'000'000'000)
                exponent = exponent * 10 + (number[i] - '0');
        }
        order += negative ? -exponent : exponent;
    }
    return order;
}

// Setting bit 0x20 lowers ASCII letters, so `word` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((s[i] | 0x20) != word[i]) return false;
    return true;
}

} // namespace

NumberScan scanNumber(std::string_view text) {
    NumberScan scan;
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    std::size_t body = start;
    // The sign is taken off here because from_chars accepts no '+' and the magnitude must be
    // unsigned. Multiplying it back in keeps "-0" as negative zero.
    if (body < text.size() && (text[body] == '+' || text[body] == '-')) {
        scan.negative = text[body] == '-';
        ++body;
    }
    std::string_view rest = text.substr(body);
    double sign = scan.negative ? -1.0 : 1.0;
    if (startsWithNoCase(rest, "inf")) {
        scan.value = sign * std::numeric_limits<double>::infinity();
        // The length counts from the start of the text, blanks and sign included. "infinite"
        // matches just its first three letters.
        scan.length = body + (startsWithNoCase(rest, "infinity") ? 8 : 3);
        return scan;
    }
    if (startsWithNoCase(rest, "nan")) {
        scan.value = std::numeric_limits<double>::quiet_NaN();
        scan.length = body + 3;
        return scan;
    }
    bool integral = false;
    std::size_t length = decimalLength(rest, integral);
    // A fresh scan is returned so that a sign already noted does not leak into the "no number"
    // result.
    if (length == 0) return NumberScan{};
    std::string_view number = rest.substr(0, length);
    double magnitude = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), magnitude,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives zero, as strtod does.
        magnitude = decimalOrder(number) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != number.data() + number.size()) {
        // ".5" and "5." are numbers to strtod; from_chars wants a digit before the point.
        std::string padded = "0" + std::string(number);
        // "5." is tried again as "05.0" and ".5" as "0.5", which leaves the value unchanged.
        if (padded.back() == '.') padded += '0';
        std::from_chars(padded.data(), padded.data() + padded.size(), magnitude,
                        std::chars_format::general);
    }
    scan.value = sign * magnitude;
    scan.length = body + length;
    scan.integral = integral;
    if (integral) readMagnitude(number, scan);
    return scan;
}

// Cuts the text after the leading digits before scanning, so "12.7" reads as 12, "3e5" as 3, and
// "inf" as no number.
NumberScan scanInteger(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && isBlank(text[end]))
        ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return scanNumber(text.substr(0, end));
}

std::int64_t saturatedInt64(const NumberScan& scan) {
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
    if (scan.length == 0) return 0;
    // Uses the exact magnitude: 9007199254740993 would come back as ...992 through the double.
    if (scan.integral) {
        if (!scan.negative)
            return scan.magnitude > maxPositive ? std::numeric_limits<std::int64_t>::max()
                                                : static_cast<std::int64_t>(scan.magnitude);
        // A magnitude of 2^63 lands here too, where the minimum is its exact value; the negation
        // below therefore cannot overflow.
        if (scan.magnitude > maxPositive) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(scan.magnitude);
    }
    // Fractions and exponents go through the double and are cut toward zero, so "-2.9" gives -2.
    return saturatedInt64(scan.value);
}

std::int64_t saturatedInt64(double value) {
    if (std::isnan(value)) return 0;
    // Compares with 2^63 because INT64_MAX has no exact double. NaN is handled first, since it
    // would pass both range tests and reach the cast.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::uint64_t saturatedUInt64(double value) {
    // Negative values clamp to 0 instead of wrapping.
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::optional<double> parseDouble(std::string_view text) {
    text = trimmed(text);
    NumberScan scan = scanNumber(text);
    // Trailing blanks were trimmed beforehand because the scan does not skip them; any other
    // leftover, as in "1.5x", gives none.
    if (scan.length == 0 || scan.length != text.size()) return std::nullopt;
    return scan.value;
}

std::optional<std::int64_t> exactInt64(const NumberScan& scan) {
    if (scan.length == 0 || !scan.integral || scan.magnitudeOverflow) return std::nullopt;
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
    if (!scan.negative) {
        if (scan.magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(scan.magnitude);
    }
    // The negative range reaches one further than the positive. That last magnitude, 2^63, is
    // answered with the constant because negating it as an int64 would overflow.
    if (scan.magnitude > maxPositive + 1) return std::nullopt;
    return scan.magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(scan.magnitude);
}

std::optional<std::uint64_t> exactUInt64(const NumberScan& scan) {
    if (scan.length == 0 || !scan.integral || scan.magnitudeOverflow) return std::nullopt;
    // "-0" is accepted as 0, while "-1" gives none.
    if (scan.negative && scan.magnitude != 0) return std::nullopt;
    return scan.magnitude;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    text = trimmed(text);
    NumberScan scan = scanNumber(text);
    // Empty text passes this test with 0 equal to 0 and is turned down by exactInt64 instead.
    if (scan.length != text.size()) return std::nullopt;
    return exactInt64(scan);
}

std::optional<std::uint64_t> parseUInt64(std::string_view text) {
    text = trimmed(text);
    NumberScan scan = scanNumber(text);
    // As in parseInt64, empty text gets past this and is refused by the exact conversion.
    if (scan.length != text.size()) return std::nullopt;
    return exactUInt64(scan);
}

std::string formatInteger(std::int64_t value) {
    // The longest result, the int64 minimum, takes 20 characters. There is no terminator, so the
    // string is built from the end pointer.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

namespace {
// The type parameter matters: shortest digits are chosen to read back as that same type, so a
// float must not be widened to double on the way.
template <class F> std::string shortest(F value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

std::string formatWith(double value, std::chars_format format, int precision) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so 330 leaves room for sign, point and
    // exponent, and `precision` covers the requested digits. Callers must pass a precision that is
    // not negative.
    std::string buf(static_cast<std::size_t>(330 + precision), '\0');
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, format, precision);
    if (ec != std::errc()) return {};
    buf.resize(static_cast<std::size_t>(ptr - buf.data()));
    return buf;
}
} // namespace

std::string formatShortest(double value) {
    return shortest(value);
}
std::string formatShortest(float value) {
    return shortest(value);
}

std::string formatFixed(double value, int decimals) {
    // A negative count is read as 0, so 1.75 with -3 gives "2".
    return formatWith(value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
}

std::string formatGeneral(double value, int significant) {
    // At least one significant digit is kept. 1234567 with 3 gives "1.23e+06", as printf's %g
    // would.
    return formatWith(value, std::chars_format::general, significant <= 0 ? 1 : significant);
}

} // namespace qx::numtext
