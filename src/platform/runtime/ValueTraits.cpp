/*
 * Converts a Value to a scalar in two steps: numberSource sorts a number or text into signed,
 * unsigned or real, then a reader fits that to the target type. Integers keep their own 64-bit
 * field because a double cannot hold all of them exactly. Only the field matching kind is
 * meaningful.
 */
#include "platform/runtime/ValueTraits.h"

#include "platform/foundation/NumberText.h"

#include <cmath>

namespace qx::runtime::detail {

namespace {

NumberSource fromText(std::string_view text) {
    NumberSource n;
    auto scan = numtext::scanNumber(text);
    // Text without a number is still a source, signed 0, so the member is set to 0 rather than
    // left unchanged.
    if (scan.length == 0) return n;
    if (auto i = numtext::exactInt64(scan)) {
        n.i = *i;
        return n;
    }
    if (auto u = numtext::exactUInt64(scan)) {
        n.kind = NumberSource::Kind::Unsigned;
        n.u = *u;
        return n;
    }
    n.kind = NumberSource::Kind::Real;
    n.d = scan.value;
    return n;
}
} // namespace

std::optional<NumberSource> numberSource(const Value& v) {
    NumberSource n;
    if (auto number = v.number()) {
        if (number->isFloatingPoint()) {
            n.kind = NumberSource::Kind::Real;
            n.d = number->doubleValue();
        } else if (number->isUnsigned()) {
            n.kind = NumberSource::Kind::Unsigned;
            n.u = number->uint64Value();
        } else {
            n.i = number->int64Value();
        }
        return n;
    }
    if (auto s = v.string()) return fromText(*s);
    return std::nullopt;
}

std::int64_t saturatedSigned(const NumberSource& n, std::int64_t min, std::int64_t max) {
    switch (n.kind) {
    case NumberSource::Kind::Signed:
        return n.i < min ? min : n.i > max ? max : n.i;
    case NumberSource::Kind::Unsigned:
        // Compared as unsigned, so the cast below cannot overflow: 300 with max 127 gives 127.
        return n.u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(n.u);
    case NumberSource::Kind::Real:
        break;
    }
    std::int64_t wide = numtext::saturatedInt64(n.d);
    return wide < min ? min : wide > max ? max : wide;
}

std::uint64_t saturatedUnsigned(const NumberSource& n, std::uint64_t max) {
    switch (n.kind) {
    case NumberSource::Kind::Signed:
        // Must precede the cast, which would turn -1 into a huge value and yield max instead of 0.
        if (n.i < 0) return 0;
        return static_cast<std::uint64_t>(n.i) > max ? max : static_cast<std::uint64_t>(n.i);
    case NumberSource::Kind::Unsigned:
        return n.u > max ? max : n.u;
    case NumberSource::Kind::Real:
        break;
    }
    std::uint64_t wide = numtext::saturatedUInt64(n.d);
    return wide > max ? max : wide;
}

double asDouble(const NumberSource& n) {
    switch (n.kind) {
    case NumberSource::Kind::Signed:
        return static_cast<double>(n.i);
    case NumberSource::Kind::Unsigned:
        return static_cast<double>(n.u);
    case NumberSource::Kind::Real:
        break;
    }
    return n.d;
}

bool asBool(const NumberSource& n) {
    switch (n.kind) {
    case NumberSource::Kind::Signed:
        return n.i != 0;
    case NumberSource::Kind::Unsigned:
        return n.u != 0;
    case NumberSource::Kind::Real:
        break;
    }
    // NaN compares unequal to 0, so it needs its own test to read false. No cutting happens here:
    // 0.5 is true, though an integer property would get 0.
    return n.d != 0 && !std::isnan(n.d);
}

} // namespace qx::runtime::detail
