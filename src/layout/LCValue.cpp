/*
 * Builds the tagged values that the constraint steps accept: a constructor or factory sets a kind
 * together with the payload that kind uses. The encoding_ string serves two purposes, as the type
 * encoding of numbers and boxed structs and as the name of a plain object. LCBoxValueFromEncoding
 * chooses a target type from an encoding string; for numbers it goes through numberAs, which
 * narrows the argument and lets the arithmetic constructor record kind, value and encoding.
 */
#include "layout/LCValue.h"

#include "platform/foundation/NumberText.h"

#include <QWidget>

#include <optional>

// A null view gives kind None, so it reads the same as a default-constructed value.
LCValue::LCValue(QWidget* view) : kind_(view ? Kind::View : Kind::None), view_(view) {}

// kind_ is declared before attribute_, so the pointer is tested before it is moved from.
LCValue::LCValue(LCViewAttributePtr attribute)
    : kind_(attribute ? Kind::ViewAttribute : Kind::None), attribute_(std::move(attribute)) {}

LCValue::LCValue(QPointF point) : kind_(Kind::Point), encoding_("{CGPoint=dd}"), point_(point) {}

LCValue::LCValue(QSizeF size) : kind_(Kind::Size), encoding_("{CGSize=dd}"), size_(size) {}

LCValue::LCValue(LCEdgeInsets insets)
    : kind_(Kind::EdgeInsets), encoding_("{NSEdgeInsets=dddd}"), insets_(insets) {}

LCValue::LCValue(std::vector<LCValue> list) : kind_(Kind::List), list_(std::move(list)) {}

LCValue LCValue::object(std::string name) {
    LCValue v;
    v.kind_ = Kind::Object;
    v.encoding_ = std::move(name);
    return v;
}

LCValue LCValue::boxed(std::string encoding) {
    LCValue v;
    v.kind_ = Kind::Boxed;
    v.encoding_ = std::move(encoding);
    return v;
}

// The encoding is stored as given and the value is not narrowed to it: number("i", 2.5) keeps 2.5.
LCValue LCValue::number(std::string encoding, double value) {
    LCValue v;
    v.kind_ = Kind::Number;
    v.encoding_ = std::move(encoding);
    v.number_ = value;
    return v;
}

bool LCValue::isBoxedValue() const {
    return kind_ == Kind::Number || kind_ == Kind::Point || kind_ == Kind::Size ||
           kind_ == Kind::EdgeInsets || kind_ == Kind::Boxed;
}

namespace {

// The argument as a number of the encoding's C type (narrowed as the call would).
// A double outside an integer type's range saturates first (the plain cast is undefined).
template <class T> std::optional<LCValue> numberAs(const LCBoxArgument& argument) {
    // Tested against zero directly instead of passing through an integer, so 0.5 boxes as true.
    if constexpr (std::is_same_v<T, bool>) {
        if (auto* v = std::get_if<double>(&argument)) return LCValue(*v != 0);
        if (auto* i = std::get_if<std::int64_t>(&argument)) return LCValue(*i != 0);
        if (auto* u = std::get_if<std::uint64_t>(&argument)) return LCValue(*u != 0);
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto* v = std::get_if<double>(&argument)) return LCValue(T(*v));
        if (auto* i = std::get_if<std::int64_t>(&argument)) return LCValue(T(*i));
        if (auto* u = std::get_if<std::uint64_t>(&argument)) return LCValue(T(*u));
        return std::nullopt;
    } else {
        // Two steps: saturate to 64 bits, then keep the low bits of the target type, so 300.0 as
        // "c" becomes 300 - 256 = 44. Unsigned 64-bit has its own path because its upper half does
        // not fit in a signed integer.
        if (auto* v = std::get_if<double>(&argument)) {
            if constexpr (std::is_same_v<T, std::uint64_t>)
                return LCValue(T(qx::numtext::saturatedUInt64(*v)));
            else
                return LCValue(T(qx::numtext::saturatedInt64(*v)));
        }
        if (auto* i = std::get_if<std::int64_t>(&argument)) return LCValue(T(*i));
        if (auto* u = std::get_if<std::uint64_t>(&argument)) return LCValue(T(*u));
        return std::nullopt;
    }
}

} // namespace

// The numeric encodings look only at the three raw number alternatives, so an LCValue that already
// holds a number gives None for "d"; it passes through only under "@".
LCValue LCBoxValueFromEncoding(std::string_view e, const LCBoxArgument& argument) {
    std::optional<LCValue> out;
    if (e == "@") {
        if (auto* v = std::get_if<LCValue>(&argument)) out = *v;
    } else if (e == "{CGPoint=dd}") {
        if (auto* p = std::get_if<QPointF>(&argument)) out = LCValue(*p);
    } else if (e == "{CGSize=dd}") {
        if (auto* s = std::get_if<QSizeF>(&argument)) out = LCValue(*s);
    } else if (e == "{NSEdgeInsets=dddd}") {
        if (auto* i = std::get_if<LCEdgeInsets>(&argument)) out = LCValue(*i);
    } else if (e == "d") {
        out = numberAs<double>(argument);
    } else if (e == "f") {
        out = numberAs<float>(argument);
    } else if (e == "i") {
        out = numberAs<std::int32_t>(argument);
    } else if (e == "q") {
        out = numberAs<std::int64_t>(argument);
    } else if (e == "s") {
        out = numberAs<std::int16_t>(argument);
    } else if (e == "c") {
        out = numberAs<std::int8_t>(argument);
    } else if (e == "B") {
        out = numberAs<bool>(argument);
    } else if (e == "C") {
        out = numberAs<std::uint8_t>(argument);
    } else if (e == "I") {
        out = numberAs<std::uint32_t>(argument);
    } else if (e == "Q") {
        out = numberAs<std::uint64_t>(argument);
    } else if (e == "S") {
        out = numberAs<std::uint16_t>(argument);
    }
    return out.value_or(LCValue());
}

LCValue LCBoxObjectValue(std::string_view, LCValue object) {
    return object;
}
