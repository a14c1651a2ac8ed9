/*
 * A number keeps the type letter it was made with, and that letter decides which stored field the
 * conversions read. Conversions from floating point clamp or special-case what the target cannot
 * hold, and equality compares by value across types.
 */
#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qx {

Number Number::boolean(bool v) {
    Number n;
    n.type_ = 'c';
    // The flag marks a boolean, since int64() can be given the letter 'c' too.
    n.boolean_ = true;
    n.i_ = v ? 1 : 0;
    return n;
}

Number Number::int64(std::int64_t v, char type) {
    Number n;
    n.type_ = type;
    n.i_ = v;
    return n;
}

Number Number::uint64(std::uint64_t v, char type) {
    Number n;
    n.type_ = type;
    n.u_ = v;
    return n;
}

Number Number::real(double v, char type) {
    Number n;
    n.type_ = type;
    // Rounds to float precision at creation, so the stored value is what a float would hold.
    n.d_ = type == 'f' ? static_cast<double>(static_cast<float>(v)) : v;
    return n;
}

std::int64_t Number::int64Value() const {
    if (isFloatingPoint()) {
        // Out-of-range doubles saturate instead of invoking undefined behaviour.
        if (std::isnan(d_)) return 0;
        // The bound is 2^63, the first double past the int64 range; the cast below is defined only
        // under it.
        if (d_ >= 9.2233720368547758e18) return INT64_MAX;
        if (d_ <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(d_);
    }
    return i_;
}

std::uint64_t Number::uint64Value() const {
    if (isFloatingPoint()) {
        // NaN and anything above -1 up to 0 give 0. From -1 down the value goes through int64 and
        // wraps, so -1.0 gives UINT64_MAX.
        if (std::isnan(d_) || d_ <= 0)
            return d_ <= -1 ? static_cast<std::uint64_t>(int64Value()) : 0;
        if (d_ >= 1.8446744073709552e19) return UINT64_MAX;
        return static_cast<std::uint64_t>(d_);
    }
    return u_;
}

double Number::doubleValue() const {
    if (isFloatingPoint()) return d_;
    if (isUnsigned()) return static_cast<double>(u_);
    return static_cast<double>(i_);
}

bool Number::boolValue() const {
    if (isFloatingPoint()) return d_ != 0;
    return i_ != 0;
}

std::string Number::stringValue() const {
    if (isFloatingPoint()) {
        if (std::isnan(d_)) return "nan";
        if (std::isinf(d_)) return d_ > 0 ? "inf" : "-inf";
        char buf[64];
        // Printing as float gives the shortest text for that type: 0.1f prints "0.1", not
        // "0.10000000149011612".
        auto res = type_ == 'f' ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d_))
                                : std::to_chars(buf, buf + sizeof buf, d_);
        return std::string(buf, res.ptr);
    }
    if (isUnsigned()) return std::to_string(u_);
    return std::to_string(i_);
}

bool Number::operator==(const Number& other) const {
    // One floating-point side makes both compare as doubles, so integers beyond 2^53 may be
    // rounded first.
    if (isFloatingPoint() || other.isFloatingPoint()) return doubleValue() == other.doubleValue();
    if (isUnsigned() != other.isUnsigned()) {
        const Number& s = isUnsigned() ? other : *this;
        const Number& u = isUnsigned() ? *this : other;
        // Without the sign test, -1 would equal UINT64_MAX after the cast.
        return s.i_ >= 0 && static_cast<std::uint64_t>(s.i_) == u.u_;
    }
    return i_ == other.i_;
}

} // namespace qx
