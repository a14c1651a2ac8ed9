#pragma once
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qx::runtime {

class ClassInfo;

// How a C++ member type maps to a property: its type code and its conversions to and from
// Value. fromValue answers false (member unchanged) for a value of the wrong kind.
template <class M, class = void> struct ValueTraits;

namespace detail {
// Setting nil into a scalar property only logs, as the platform's key-value coding does.
inline void logNilIntoScalar() {
    Log::write("nil 这种设置到了 int 等基础类型中");
}

// A number as a value holds it (a number, or text read the way the platform's string number
// readers do: leading blanks, sign, digits with fraction and exponent; no number reads 0):
// an exact signed or unsigned integer, or a double.
struct NumberSource {
    enum class Kind { Signed, Unsigned, Real };
    Kind kind = Kind::Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};
// None for a value that is neither a number nor text.
std::optional<NumberSource> numberSource(const Value& v);

// The one rule that puts a number into a property of narrower type, whatever its source form
// (JSON number, text, double): integers saturate to the property's range (-1 into an unsigned
// property is 0), doubles are cut toward zero first, NaN is 0.
std::int64_t saturatedSigned(const NumberSource& n, std::int64_t min, std::int64_t max);
std::uint64_t saturatedUnsigned(const NumberSource& n, std::uint64_t max);
double asDouble(const NumberSource& n);
bool asBool(const NumberSource& n);

template <class M> constexpr char scalarCode() {
    if constexpr (std::is_same_v<M, bool>)
        return 'B';
    else if constexpr (std::is_same_v<M, char> || std::is_same_v<M, signed char>)
        return 'c';
    else if constexpr (std::is_same_v<M, unsigned char>)
        return 'C';
    else if constexpr (std::is_same_v<M, short>)
        return 's';
    else if constexpr (std::is_same_v<M, unsigned short>)
        return 'S';
    else if constexpr (std::is_same_v<M, int>)
        return 'i';
    else if constexpr (std::is_same_v<M, unsigned>)
        return 'I';
    else if constexpr (std::is_same_v<M, long> || std::is_same_v<M, long long>)
        return 'q';
    else if constexpr (std::is_same_v<M, unsigned long> || std::is_same_v<M, unsigned long long>)
        return 'Q';
    else if constexpr (std::is_same_v<M, float>)
        return 'f';
    else
        return 'd';
}
} // namespace detail

// Scalars: bool is "B"; char and signed char "c" (the platform's flag byte); the integer
// widths "s", "i", "q" and their unsigned "S", "I", "Q"; float "f"; double "d".
template <class M> struct ValueTraits<M, std::enable_if_t<std::is_arithmetic_v<M>>> {
    static std::string code() { return std::string(1, detail::scalarCode<M>()); }
    static Value toValue(const M& m) {
        constexpr char c = detail::scalarCode<M>();
        if constexpr (c == 'B')
            return Value(m);
        else if constexpr (c == 'f' || c == 'd')
            return Value(Number::real(m, c));
        else if constexpr (c == 'C' || c == 'S' || c == 'I' || c == 'Q')
            return Value(Number::uint64(static_cast<std::uint64_t>(m), c));
        else
            return Value(Number::int64(static_cast<std::int64_t>(m), c));
    }
    static bool fromValue(const Value& v, M& m) {
        if (v.isNilOrNull()) {
            detail::logNilIntoScalar();
            return false;
        }
        auto n = detail::numberSource(v);
        if (!n) return false;
        if constexpr (std::is_same_v<M, bool>) {
            m = detail::asBool(*n);
        } else if constexpr (std::is_floating_point_v<M>) {
            m = static_cast<M>(detail::asDouble(*n));
        } else if constexpr (std::is_unsigned_v<M>) {
            m = static_cast<M>(detail::saturatedUnsigned(*n, std::numeric_limits<M>::max()));
        } else {
            m = static_cast<M>(detail::saturatedSigned(*n, std::numeric_limits<M>::min(),
                                                       std::numeric_limits<M>::max()));
        }
        return true;
    }
};

// Kinds held by value that nil (or the null marker) empties: a value of another kind is refused.
template <class T, const T* (Value::*Get)() const> struct ClearedByNilTraits {
    static Value toValue(const T& m) { return Value(m); }
    static bool fromValue(const Value& v, T& m) {
        if (v.isNilOrNull()) {
            m.clear();
            return true;
        }
        const T* held = (v.*Get)();
        if (!held) return false;
        m = *held;
        return true;
    }
};

// Text: std::string is a string property that is never nil (nil sets the empty text);
// std::optional<std::string> keeps nil apart from the empty text.
template <> struct ValueTraits<std::string> : ClearedByNilTraits<std::string, &Value::string> {
    static std::string code() { return "@\"NSString\""; }
};

template <> struct ValueTraits<Array> : ClearedByNilTraits<Array, &Value::array> {
    static std::string code() { return "@\"NSArray\""; }
};

template <> struct ValueTraits<Dictionary> : ClearedByNilTraits<Dictionary, &Value::dictionary> {
    static std::string code() { return "@\"NSDictionary\""; }
};

template <> struct ValueTraits<Data> : ClearedByNilTraits<Data, &Value::data> {
    static std::string code() { return "@\"NSData\""; }
};

template <> struct ValueTraits<Value> {
    static std::string code() { return "@"; }
    static Value toValue(const Value& m) { return m; }
    static bool fromValue(const Value& v, Value& m) {
        m = v.isNull() ? Value() : v;
        return true;
    }
};

// Values that may be nil: std::optional of a string, a date, bytes or a number.
template <class T> struct OptionalCode;
template <> struct OptionalCode<std::string> {
    static std::string code() { return "@\"NSString\""; }
};
template <> struct OptionalCode<Date> {
    static std::string code() { return "@\"NSDate\""; }
};
template <> struct OptionalCode<Data> {
    static std::string code() { return "@\"NSData\""; }
};
template <> struct OptionalCode<Number> {
    static std::string code() { return "@\"NSNumber\""; }
};

template <class T>
struct ValueTraits<std::optional<T>, std::void_t<decltype(OptionalCode<T>::code())>> {
    static std::string code() { return OptionalCode<T>::code(); }
    static Value toValue(const std::optional<T>& m) { return m ? Value(*m) : Value(); }
    static bool fromValue(const Value& v, std::optional<T>& m) {
        if (v.isNilOrNull()) {
            m.reset();
            return true;
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (auto s = v.string()) return m = *s, true;
        } else if constexpr (std::is_same_v<T, Date>) {
            if (auto d = v.date()) return m = *d, true;
        } else if constexpr (std::is_same_v<T, Data>) {
            if (auto d = v.data()) return m = *d, true;
        } else {
            if (auto n = v.number()) return m = *n, true;
        }
        return false;
    }
};

// A list of texts (stored and sent as an array of strings).
template <> struct ValueTraits<std::vector<std::string>> {
    static std::string code() { return "@\"NSArray\""; }
    static Value toValue(const std::vector<std::string>& m) {
        Array a;
        a.reserve(m.size());
        for (const auto& s : m)
            a.emplace_back(s);
        return Value(std::move(a));
    }
    static bool fromValue(const Value& v, std::vector<std::string>& m) {
        if (v.isNilOrNull()) {
            m.clear();
            return true;
        }
        auto a = v.array();
        if (!a) return false;
        m.clear();
        for (const auto& e : *a)
            if (!e.isNilOrNull()) m.push_back(e.isString() ? *e.string() : e.description());
        return true;
    }
};

// Records held by reference: a nested record (@"ClassName") or an array of records.
template <class R> struct ValueTraits<std::shared_ptr<R>, std::void_t<decltype(R::qxClassName)>> {
    static std::string code() { return std::string("@\"") + R::qxClassName + "\""; }
    static Value toValue(const std::shared_ptr<R>& m) { return m ? Value(m) : Value(); }
    static bool fromValue(const Value& v, std::shared_ptr<R>& m) {
        if (v.isNilOrNull()) {
            m.reset();
            return true;
        }
        auto o = v.objectAs<R>();
        if (!o) return false;
        m = std::move(o);
        return true;
    }
};

template <class R>
struct ValueTraits<std::vector<std::shared_ptr<R>>, std::void_t<decltype(R::qxClassName)>> {
    static std::string code() { return "@\"NSArray\""; }
    static Value toValue(const std::vector<std::shared_ptr<R>>& m) {
        Array a;
        for (const auto& r : m)
            if (r) a.emplace_back(r);
        return Value(std::move(a));
    }
    static bool fromValue(const Value& v, std::vector<std::shared_ptr<R>>& m) {
        if (v.isNilOrNull()) {
            m.clear();
            return true;
        }
        auto a = v.array();
        if (!a) return false;
        m.clear();
        for (const auto& e : *a)
            if (auto r = e.objectAs<R>()) m.push_back(std::move(r));
        return true;
    }
};

} // namespace qx::runtime
