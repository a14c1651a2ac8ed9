#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

// Numbers as stored in the database: their plain text, and back. Stateless, so safe on any
// thread without a lock.
class DBNumberFormatter {
public:
    // "42" for an integer number, "3.5" (the shortest form) for a double; a double written
    // with an exponent always holds a point ("1.0e+300"), and non-finite ones are "inf",
    // "-inf" and "nan", so every text reads back as the same number.
    std::string stringFromNumber(const qx::Number& number) const;
    // A double when the text holds "." or is "inf", "-inf" or "nan"; otherwise a 64-bit
    // integer from its leading digits ("1e5" -> 1), unsigned when positive and above INT64_MAX,
    // saturating beyond 64 bits. Text that is not a number gives 0.
    qx::Number numberFromString(std::string_view text) const;
};
