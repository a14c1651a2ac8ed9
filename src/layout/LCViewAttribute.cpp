/*
 * Compares and hashes by widget address and attribute number, so two attributes whose widgets are
 * gone are equal if their numbers match.
 */
#include "layout/LCViewAttribute.h"

bool LCViewAttribute::isEqual(const LCViewAttribute* other) const {
    if (other == this) return true;
    if (!other) return false;
    return other->view() == view() && other->layoutAttribute_ == layoutAttribute_;
}

std::uint64_t LCViewAttribute::hash() const {
    const auto h = std::uint64_t(reinterpret_cast<std::uintptr_t>(view()));
    return ((h << 32) | (h >> 32)) ^ std::uint64_t(layoutAttribute_);
}
