/*
 * Numbers written with a locale's symbols are read by translating them into plain ASCII form and
 * passing that to numtext, so value and overflow rules stay in one place. The symbols come from
 * ICU once per locale id and are then served from a mutex-guarded cache. While translating, the
 * scan keeps its own position in the original text, because that position becomes the reported
 * length.
 */
#include "platform/foundation/LocaleNumber.h"

#include <map>
#include <mutex>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qx {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string symbolText(const icu::DecimalFormatSymbols& symbols,
                       icu::DecimalFormatSymbols::ENumberFormatSymbol which) {
    std::string out;
    symbols.getSymbol(which).toUTF8String(out);
    return out;
}

// The locale's symbols; a symbol ICU leaves empty keeps the plain one.
NumberSymbols symbolsFromICU(const std::string& localeId) {
    NumberSymbols out;
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale(localeId.c_str()), status);
    if (U_FAILURE(status)) return out;
    auto take = [&](icu::DecimalFormatSymbols::ENumberFormatSymbol which, std::string& into) {
        std::string text = symbolText(symbols, which);
        if (!text.empty()) into = std::move(text);
    };
    take(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, out.decimal);
    take(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, out.grouping);
    take(icu::DecimalFormatSymbols::kMinusSignSymbol, out.minus);
    take(icu::DecimalFormatSymbols::kPlusSignSymbol, out.plus);
    // One symbol for both roles would be ambiguous, so the decimal reading wins and grouping is
    // switched off.
    if (out.grouping == out.decimal) out.grouping.clear();
    return out;
}

bool startsWith(std::string_view text, std::size_t at, const std::string& prefix) {
    // An empty prefix matches nothing, which is how an empty grouping symbol disables grouping.
    // `at` may equal the text's size but not exceed it, or substr throws.
    return !prefix.empty() && text.substr(at, prefix.size()) == prefix;
}

// Exactly three digits at `at`, not followed by a fourth.
bool groupOfThreeAt(std::string_view text, std::size_t at) {
    if (text.size() < at + 3) return false;
    for (std::size_t k = 0; k < 3; ++k)
        if (!isDigit(text[at + k])) return false;
    return text.size() == at + 3 || !isDigit(text[at + 3]);
}

} // namespace

NumberSymbols LocaleNumber::symbols(std::string_view localeId) {
    if (localeId.empty()) return NumberSymbols{};
    static std::mutex mutex;
    static std::map<std::string, NumberSymbols, std::less<>> cache;
    // Held while ICU builds the symbols too, so each id is built once. The result is copied out
    // before the lock is released.
    std::lock_guard lock(mutex);
    auto it = cache.find(localeId);
    if (it == cache.end()) {
        std::string id(localeId);
        // Plain symbols returned after an ICU failure are cached as well, so a failing id is not
        // tried again.
        it = cache.emplace(id, symbolsFromICU(id)).first;
    }
    return it->second;
}

numtext::NumberScan LocaleNumber::scanNumber(std::string_view text, const NumberSymbols& symbols) {
    // Rewrites the number into the plain form numtext reads, then lets numtext read it.
    std::string plain;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // A locale sign that differs from ASCII can take several bytes, so the position moves by its
    // size. Minus becomes '-', plus is dropped, and ASCII signs fall to the last branch.
    if (startsWith(text, i, symbols.minus) && symbols.minus != "-") {
        plain += '-';
        i += symbols.minus.size();
    } else if (startsWith(text, i, symbols.plus) && symbols.plus != "+") {
        i += symbols.plus.size();
    } else if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        plain += text[i++];
    }
    // groupDigits counts digits since the last separator. Under "de_DE", "1.234" passes as 1 then
    // 234, "1234.567" stops after 1234 because four digits precede the separator, and "1.23" stops
    // after 1.
    std::size_t groupDigits = 0, groups = 0;
    bool digits = false;
    for (;;) {
        if (i < text.size() && isDigit(text[i])) {
            plain += text[i++];
            ++groupDigits;
            digits = true;
        } else if (digits && startsWith(text, i, symbols.grouping) &&
                   (groups == 0 ? groupDigits <= 3 : groupDigits == 3) &&
                   groupOfThreeAt(text, i + symbols.grouping.size())) {
            i += symbols.grouping.size();
            groupDigits = 0;
            ++groups;
        } else {
            break;
        }
    }
    // With "," as decimal symbol, "5," and ",5" are both taken, but a lone "," is not a number.
    if (startsWith(text, i, symbols.decimal) &&
        (digits ||
         (i + symbols.decimal.size() < text.size() && isDigit(text[i + symbols.decimal.size()])))) {
        i += symbols.decimal.size();
        plain += '.';
        while (i < text.size() && isDigit(text[i])) {
            plain += text[i++];
            digits = true;
        }
    }
    if (!digits) return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j so that "5e" or "5e+" ends before the 'e' instead of failing.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            plain.append(text.substr(i, j - i));
            i = j;
        }
    }
    numtext::NumberScan scan = numtext::scanNumber(plain);
    if (scan.length == 0) return {};
    // numtext counted characters of the rewritten text: "1.234,5" became "1234.5", 6 characters,
    // while 7 were read here.
    scan.length = i;
    return scan;
}

} // namespace qx
