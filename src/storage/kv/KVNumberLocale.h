#pragma once
#include "platform/runtime/ClassInfo.h"

#include <cstdint>
#include <optional>
#include <string>

// Number texts read by the key-value mapping: plain ("3.5"), or written with the separators
// of the locale a class names through its kv_numberLocale hook ("3,5" under "de_DE").
class KVNumberLocale {
public:
    // A decimal number read from text.
    struct Decimal {
        double value = 0;
        std::optional<std::int64_t> integer;          // set when the text is an integer that fits
        std::optional<std::uint64_t> unsignedInteger; // or else one that fits 64 bits unsigned
    };

    // The locale the class (or its nearest superclass) names; none without the hook or when
    // it names the empty text.
    static std::optional<std::string> kv_numberLocale(const qx::runtime::ClassInfo& cls);

    // The number at the start of text as the platform's decimal reader takes it: leading
    // blanks, a sign, digits with a fraction and exponent; the rest is ignored. With a locale,
    // its decimal and grouping separators are the ones read. None when no digit comes first.
    static std::optional<Decimal> parseDecimal(const std::string& text,
                                               const std::optional<std::string>& localeId);
};
