#pragma once
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <QWidget>

class LCViewAttribute;
using LCViewAttributePtr = std::shared_ptr<LCViewAttribute>;

// Edge insets: top, left, bottom, right.
struct LCEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const LCEdgeInsets&, const LCEdgeInsets&) = default;
};

// The one value the chain's relation and constant steps take: a view, a view attribute, a
// number (with the type encoding it was boxed from), a boxed point, size or edge insets, a
// list of values, or some other object (which the steps ignore). Converts implicitly from
// each of those, so `equalTo(view)`, `equalTo(10)` and `equalTo(QSizeF(4, 5))` all read.
class LCValue {
public:
    enum class Kind {
        None,
        View,
        ViewAttribute,
        Number,
        Point,
        Size,
        EdgeInsets,
        Boxed,
        List,
        Object
    };

    LCValue() = default;
    LCValue(QWidget* view);
    LCValue(LCViewAttributePtr attribute);
    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> LCValue(T number) {
        setNumber(number);
    }
    LCValue(QPointF point);
    LCValue(QSizeF size);
    LCValue(LCEdgeInsets insets);
    LCValue(std::vector<LCValue> list);
    LCValue(std::initializer_list<LCValue> list) : LCValue(std::vector<LCValue>(list)) {}
    // Some other object, named for descriptions (a text, a date...): the steps ignore it.
    static LCValue object(std::string name);
    // A boxed value of any type encoding (encodings other than the point, size and insets
    // ones are ignored by the constant step).
    static LCValue boxed(std::string encoding);
    static LCValue number(std::string encoding, double value);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }
    // Boxed values are numbers, points, sizes, insets and other encodings.
    bool isBoxedValue() const;
    const std::string& objCType() const { return encoding_; }

    QWidget* view() const { return view_; }
    const LCViewAttributePtr& viewAttribute() const { return attribute_; }
    double doubleValue() const { return number_; }
    QPointF pointValue() const { return point_; }
    QSizeF sizeValue() const { return size_; }
    LCEdgeInsets edgeInsetsValue() const { return insets_; }
    const std::vector<LCValue>& list() const { return list_; }
    const std::string& objectName() const { return encoding_; }

private:
    template <class T> void setNumber(T n);
    Kind kind_ = Kind::None;
    std::string encoding_;
    QPointer<QWidget> view_;
    LCViewAttributePtr attribute_;
    double number_ = 0;
    QPointF point_;
    QSizeF size_;
    LCEdgeInsets insets_;
    std::vector<LCValue> list_;
};

// The argument of the boxing helper: one value of the type the encoding names.
using LCBoxArgument =
    std::variant<LCValue, QPointF, QSizeF, LCEdgeInsets, double, std::int64_t, std::uint64_t>;

// Boxes one argument by its type encoding ("@", "{CGPoint=dd}", "{CGSize=dd}",
// "{NSEdgeInsets=dddd}", "d", "f", "i", "q", "s", "c", "B", "C", "I", "Q", "S"); any other
// encoding, or an argument of the wrong kind for it, gives no value (kind None).
LCValue LCBoxValueFromEncoding(std::string_view encoding, const LCBoxArgument& argument);
// The object case: answers the object unchanged.
LCValue LCBoxObjectValue(std::string_view encoding, LCValue object);

// Boxes a plain argument by its compile-time type, as the convenience forms do.
template <class T> LCValue LCBoxValue(const T& value) {
    return LCValue(value);
}

template <class T> void LCValue::setNumber(T n) {
    kind_ = Kind::Number;
    number_ = double(n);
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        encoding_ = "B";
    else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, long double>)
        encoding_ = "d";
    else if constexpr (std::is_same_v<U, float>)
        encoding_ = "f";
    else if constexpr (std::is_signed_v<U> && sizeof(U) == 1)
        encoding_ = "c";
    else if constexpr (std::is_signed_v<U> && sizeof(U) == 2)
        encoding_ = "s";
    else if constexpr (std::is_signed_v<U> && sizeof(U) == 4)
        encoding_ = "i";
    else if constexpr (std::is_signed_v<U>)
        encoding_ = "q";
    else if constexpr (sizeof(U) == 1)
        encoding_ = "C";
    else if constexpr (sizeof(U) == 2)
        encoding_ = "S";
    else if constexpr (sizeof(U) == 4)
        encoding_ = "I";
    else
        encoding_ = "Q";
}
