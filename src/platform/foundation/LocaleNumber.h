#pragma once
#include "platform/foundation/NumberText.h"

#include <string>
#include <string_view>

namespace qx {

// The symbols a locale writes numbers with, in UTF-8 ("de_DE": "," and ".").
struct NumberSymbols {
    std::string decimal = ".";
    std::string grouping; // empty: numbers are read without grouping
    std::string minus = "-";
    std::string plus = "+";
};

// Number texts written the way a named locale writes them ("1.234,5" under "de_DE"). Only the
// locale id given decides; the process locale never matters.
class LocaleNumber {
public:
    // The symbols of a locale id such as "de_DE" or "fr-CH" (ICU's data, cached per id). The
    // empty id stands for plain numbers: "." and no grouping. An id ICU has no data for gets
    // the root locale's symbols ("." and ","); one ICU cannot open at all the plain ones.
    static NumberSymbols symbols(std::string_view localeId);

    // Reads the number at the start of text: leading blanks, a sign (ASCII or the locale's),
    // digits whose groups of three may be parted by the grouping separator, the decimal
    // separator with fraction digits, and an exponent ("e5"). A separator that does not part
    // a group of three ends the number. The result is numtext's, with length counted in
    // characters of text (0 when no digit comes first; "inf" and "nan" are not numbers here).
    static numtext::NumberScan scanNumber(std::string_view text, const NumberSymbols& symbols);
    static numtext::NumberScan scanNumber(std::string_view text, std::string_view localeId) {
        return scanNumber(text, symbols(localeId));
    }
};

} // namespace qx
