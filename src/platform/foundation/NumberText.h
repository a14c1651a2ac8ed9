#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers to and from text, the same under every process locale ("3.5" is three and a half
// under de_DE too). Every reader and writer of numeric text in the system goes through here;
// nothing calls strtod, printf's %f or a stream's locale for numbers.
namespace qx::numtext {

// What scanNumber found at the start of a text.
struct NumberScan {
    std::size_t length = 0; // characters read, leading blanks included; 0 = no number there
    bool integral = false;  // digits only: no fraction, no exponent, not inf/nan
    double value = 0;       // nearest double; ±inf when the text overflows a double
    // For integral texts, the exact integer as sign and magnitude; a magnitude beyond 2^64-1
    // sets magnitudeOverflow (magnitude is then UINT64_MAX).
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool magnitudeOverflow = false;
};

// Reads the longest number at the start of `text` as C's strtod does in the "C" locale:
// leading ASCII blanks, an optional sign, digits with an optional '.' fraction and exponent,
// or "inf"/"infinity"/"nan". Hexadecimal floating texts are not numbers here. Never throws.
NumberScan scanNumber(std::string_view text);

// Reads the integer at the start of `text` as C's strtoll does: leading ASCII blanks, an
// optional sign, decimal digits; whatever follows the digits ends it ("1e5" reads 1, "3.9"
// reads 3). A found number is always integral.
NumberScan scanInteger(std::string_view text);
// The number a scan found, saturated to the signed 64-bit range (NaN and no number give 0;
// a fraction is cut toward zero).
std::int64_t saturatedInt64(const NumberScan& scan);
// The exact integer of an integral scan when it fits the type; none otherwise (a fraction, an
// exponent, a magnitude out of range, a negative number for the unsigned one).
std::optional<std::int64_t> exactInt64(const NumberScan& scan);
std::optional<std::uint64_t> exactUInt64(const NumberScan& scan);
// A double cut toward zero and saturated to the 64-bit range (NaN gives 0), never the
// undefined cast.
std::int64_t saturatedInt64(double value);
std::uint64_t saturatedUInt64(double value);

// The whole text (surrounding ASCII blanks allowed) as a double, or nullopt.
std::optional<double> parseDouble(std::string_view text);
// The whole text (surrounding ASCII blanks allowed) as an integer that fits, or nullopt.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);

// The shortest text that reads back as the same double ("0.1", "1e+300", "inf", "nan").
std::string formatShortest(double value);
std::string formatShortest(float value);
// A whole number in decimal digits, with "-" when negative ("-42").
std::string formatInteger(std::int64_t value);
// printf's "%.<decimals>f" in the "C" locale ("1.5", "-0.250").
std::string formatFixed(double value, int decimals);
// printf's "%.<significant>g" in the "C" locale ("0.9", "1e+20").
std::string formatGeneral(double value, int significant);

} // namespace qx::numtext
