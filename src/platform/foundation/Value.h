#pragma once
#include "platform/foundation/Color.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qx {

struct Error;
class Value;
class Dictionary;
using Array = std::vector<Value>;

// A number that remembers the type it was made with, as the type codes of the runtime name
// them: 'c' (char; also every boolean number), 'C', 's', 'S', 'i', 'I', 'q', 'Q', 'f', 'd'.
class Number {
public:
    static Number boolean(bool v);
    static Number int64(std::int64_t v, char type = 'q');
    static Number uint64(std::uint64_t v, char type = 'Q');
    static Number real(double v, char type = 'd');

    char typeCode() const { return type_; }
    bool isBoolean() const { return boolean_; }
    bool isFloatingPoint() const { return type_ == 'f' || type_ == 'd'; }
    bool isUnsigned() const { return type_ == 'C' || type_ == 'S' || type_ == 'I' || type_ == 'Q'; }

    std::int64_t int64Value() const;
    std::uint64_t uint64Value() const;
    std::int32_t intValue() const { return static_cast<std::int32_t>(int64Value()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    bool boolValue() const;
    // The plain text form: "1"/"0" for booleans, "42", "3.5" (shortest round-trip form).
    std::string stringValue() const;

    // Numeric equality, across types ("1" == 1.0).
    bool operator==(const Number& other) const;

private:
    char type_ = 'q';
    bool boolean_ = false;
    union {
        std::int64_t i_;
        std::uint64_t u_;
        double d_;
    };

public:
    Number() : i_(0) {}
};

// Limits for parsing outside JSON: anything deeper or larger is refused with an error.
struct JsonLimits {
    std::size_t maxDepth = 512;
    std::size_t maxBytes = 64u * 1024u * 1024u;
};

// The dynamic value: nil, the null marker, number, string, bytes, date, array, dictionary
// (insertion-ordered) or a shared object. Arrays and dictionaries have value semantics
// (copied on write); objects are shared references.
class Value {
public:
    enum class Kind { Nil, Null, Number, String, Data, Date, Array, Dictionary, Object };
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(Number::boolean(v)) {}
    Value(int v) : v_(Number::int64(v)) {}
    Value(long v) : v_(Number::int64(v)) {}
    Value(long long v) : v_(Number::int64(v)) {}
    Value(unsigned v) : v_(Number::uint64(v)) {}
    Value(unsigned long v) : v_(Number::uint64(v)) {}
    Value(unsigned long long v) : v_(Number::uint64(v)) {}
    Value(double v) : v_(Number::real(v)) {}
    Value(float v) : v_(Number::real(v, 'f')) {}
    Value(Number n) : v_(n) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a);
    Value(Dictionary d);
    Value(std::shared_ptr<Object> o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}
    // A colour or a boxed structure: a shared object of the platform's colour or value class.
    Value(const Color& color);
    Value(const Rect& rect);
    Value(const Point& point);
    Value(const Size& size);
    Value(const Range& range);

    static Value null() {
        Value v;
        v.v_ = NullTag{};
        return v;
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNil() const { return kind() == Kind::Nil; }
    bool isNull() const { return kind() == Kind::Null; }
    // Nil or the null marker.
    bool isNilOrNull() const { return isNil() || isNull(); }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isObject() const { return kind() == Kind::Object; }

    // Typed access: nullptr when the value is of another kind.
    const Number* number() const { return std::get_if<Number>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }
    const Date* date() const { return std::get_if<Date>(&v_); }
    const Array* array() const;
    const Dictionary* dictionary() const;
    const std::shared_ptr<Object>* object() const {
        return std::get_if<std::shared_ptr<Object>>(&v_);
    }
    template <class T> std::shared_ptr<T> objectAs() const {
        auto o = object();
        return o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
    }
    // The colour or boxed structure held; none for any other value (a boxed point is no rect).
    std::optional<Color> colorValue() const;
    std::optional<Rect> rectValue() const;
    std::optional<Point> pointValue() const;
    std::optional<Size> sizeValue() const;
    std::optional<Range> rangeValue() const;
    // Mutable access to a container held by this value (detached from other copies first).
    Array* mutableArray();
    Dictionary* mutableDictionary();

    // Lenient readers used where a number or a text is expected.
    std::string stringOr(std::string fallback = {}) const;
    std::int64_t int64Or(std::int64_t fallback = 0) const;
    double doubleOr(double fallback = 0) const;
    bool boolOr(bool fallback = false) const;

    // Element access; a nil value when absent or when this is no container.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    // Elements of an array or entries of a dictionary; 0 otherwise.
    std::size_t count() const;

    // The text form: a string itself, a number's plain text, "<null>" for the null marker,
    // a date as "yyyy-MM-dd HH:mm:ss +0000", and the property-list-like form of containers.
    std::string description() const;

    bool operator==(const Value& other) const;

    // JSON: numbers keep integer vs floating point; booleans become boolean numbers.
    static std::optional<Value> fromJSON(std::string_view text, Error* error = nullptr,
                                         JsonLimits limits = {});
    static std::optional<Value> fromJSON(const Data& bytes, Error* error = nullptr,
                                         JsonLimits limits = {});
    // Fails (none plus error) for values JSON cannot hold: nil, bytes, dates, objects, or a
    // non-finite number.
    std::optional<std::string> toJSON(bool pretty = false, Error* error = nullptr) const;

private:
    using Storage =
        std::variant<std::monostate, NullTag, Number, std::string, Data, Date,
                     std::shared_ptr<Array>, std::shared_ptr<Dictionary>, std::shared_ptr<Object>>;
    Storage v_;
};

// A dictionary with string keys that keeps its insertion order (JSON objects, maps of records).
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The value for key, or a nil value.
    const Value& get(std::string_view key) const;
    // Sets a value; an existing key keeps its position.
    void set(std::string key, Value value);
    bool remove(std::string_view key);
    void clear();
    // Inserts a nil value when absent.
    Value& operator[](std::string_view key);
    std::vector<std::string> keys() const;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    bool operator==(const Dictionary& other) const;

private:
    void reindex();
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace qx
