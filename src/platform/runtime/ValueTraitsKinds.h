#pragma once
// Member types of the platform's colour, geometry and image values, as properties:
//   qx::Color / std::optional<qx::Color>   @"NSColor"
//   qx::Rect, qx::Point, qx::Size          {CGRect=...}, {CGPoint=dd}, {CGSize=dd}
//   qx::Range                              {_NSRange=QQ}
//   std::shared_ptr<qx::Image>             @"NSImage"
#include "platform/image/Image.h"
#include "platform/runtime/ValueTraits.h"

namespace qx::runtime {

template <> struct ValueTraits<Color> {
    static std::string code() { return "@\"NSColor\""; }
    static Value toValue(const Color& m) { return Value(m); }
    // nil leaves the colour as it is (logged, as for a scalar): a Color member is never nil.
    static bool fromValue(const Value& v, Color& m) {
        if (v.isNilOrNull()) {
            detail::logNilIntoScalar();
            return false;
        }
        auto c = v.colorValue();
        if (!c) return false;
        m = *c;
        return true;
    }
};

template <> struct ValueTraits<std::optional<Color>> {
    static std::string code() { return "@\"NSColor\""; }
    static Value toValue(const std::optional<Color>& m) { return m ? Value(*m) : Value(); }
    static bool fromValue(const Value& v, std::optional<Color>& m) {
        if (v.isNilOrNull()) {
            m.reset();
            return true;
        }
        auto c = v.colorValue();
        if (!c) return false;
        m = *c;
        return true;
    }
};

// Structures are values, never nil: nil only logs, as for a scalar.
template <class S, std::optional<S> (Value::*Get)() const> struct StructTraits {
    static Value toValue(const S& m) { return Value(m); }
    static bool fromValue(const Value& v, S& m) {
        if (v.isNilOrNull()) {
            detail::logNilIntoScalar();
            return false;
        }
        auto s = (v.*Get)();
        if (!s) return false;
        m = *s;
        return true;
    }
};

template <> struct ValueTraits<Rect> : StructTraits<Rect, &Value::rectValue> {
    static std::string code() { return "{CGRect={CGPoint=dd}{CGSize=dd}}"; }
};
template <> struct ValueTraits<Point> : StructTraits<Point, &Value::pointValue> {
    static std::string code() { return "{CGPoint=dd}"; }
};
template <> struct ValueTraits<Size> : StructTraits<Size, &Value::sizeValue> {
    static std::string code() { return "{CGSize=dd}"; }
};
template <> struct ValueTraits<Range> : StructTraits<Range, &Value::rangeValue> {
    static std::string code() { return "{_NSRange=QQ}"; }
};

template <> struct ValueTraits<std::shared_ptr<Image>> {
    static std::string code() { return "@\"NSImage\""; }
    static Value toValue(const std::shared_ptr<Image>& m) { return m ? Value(m) : Value(); }
    static bool fromValue(const Value& v, std::shared_ptr<Image>& m) {
        if (v.isNilOrNull()) {
            m.reset();
            return true;
        }
        auto image = v.objectAs<Image>();
        if (!image) return false;
        m = std::move(image);
        return true;
    }
};

} // namespace qx::runtime
