/*
 * Enlarges a body buffer in steps that respect a memory bound.
 */
#include "platform/net/BodyGrowth.h"

#include <algorithm>

namespace qx {

void reserveBodyWithinBound(Data& body, std::size_t needed, std::size_t bound) {
    const std::size_t capacity = body.capacity();
    if (needed <= capacity) return;
    std::size_t grown = std::max(needed, capacity > bound ? needed : capacity * 2);
    // With 100 held, 101 needed and a bound of 256, doubling gives 200, over 128, so 256 is
    // reserved.
    if (grown > bound / 2) grown = std::max(needed, bound);
    body.reserve(grown);
}

} // namespace qx
