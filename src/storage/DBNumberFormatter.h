#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

// Numbers as stored in the database: their plain text, and back. Stateless, so safe on any
// thread without a lock.
class DBNumberFormatter {
public:
    // "42" for an integer number, "3.5" (the shortest form) for a double.
    std::string stringFromNumber(const qx::Number& number) const;
    // A double when the text holds "."; otherwise a 64-bit integer from its leading digits
    // ("1e5" -> 1). Text that is not a number gives 0.
    qx::Number numberFromString(std::string_view text) const;
};
