#pragma once
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <cstdlib>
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

// Reads a number from a value that is a number, or from text the way the platform's string
// number readers do (leading blanks, sign, digits; anything else ends the number).
inline bool numberFrom(const Value& v, double& d, std::int64_t& i, bool& isInt) {
    if (auto n = v.number()) {
        isInt = !n->isFloatingPoint();
        i = n->int64Value();
        d = n->doubleValue();
        return true;
    }
    if (auto s = v.string()) {
        const char* text = s->c_str();
        char* end = nullptr;
        d = std::strtod(text, &end);
        i = std::strtoll(text, nullptr, 10);
        isInt = end &&
                std::string_view(text, static_cast<std::size_t>(end - text)).find_first_of(".eE") ==
                    std::string_view::npos;
        if (isInt && end == text) d = 0;
        return true;
    }
    return false;
}

// A double as a 64-bit integer, saturating (NaN gives 0) instead of the undefined cast.
inline std::int64_t saturatingInt64(double d) {
    if (d != d) return 0;
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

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
        double d = 0;
        std::int64_t i = 0;
        bool isInt = true;
        if (!detail::numberFrom(v, d, i, isInt)) return false;
        if constexpr (std::is_same_v<M, bool>) {
            m = isInt ? i != 0 : d != 0;
        } else if constexpr (std::is_floating_point_v<M>) {
            m = static_cast<M>(d);
        } else if constexpr (std::is_unsigned_v<M>) {
            auto n = v.number();
            m = static_cast<M>(n && n->isUnsigned() ? n->uint64Value()
                                                    : static_cast<std::uint64_t>(i));
        } else {
            m = static_cast<M>(isInt ? i : detail::saturatingInt64(d));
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
