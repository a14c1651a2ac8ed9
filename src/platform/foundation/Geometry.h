#pragma once
#include "platform/foundation/Object.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qx {

// The platform's geometry structures (coordinates as doubles) and its range of indexes.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};
struct Range {
    std::uint64_t location = 0, length = 0;
    bool operator==(const Range&) const = default;
};

// A boxed structure held by a Value (the platform's "NSValue" of a rectangle, point, size or
// range).
class StructValue final : public Object {
public:
    using Held = std::variant<Rect, Point, Size, Range>;
    explicit StructValue(Held value) : value(value) {}
    const Held value;

    std::string className() const override { return "NSValue"; }
    // "NSRect: {{0, 0}, {10, 20}}", "NSPoint: {1, 2}", "NSSize: ...", "NSRange: ...".
    std::string description() const override;
    bool isEqual(const Object& other) const override;
};

// The platform's standard texts: "{{x, y}, {w, h}}", "{x, y}", "{w, h}", "{location, length}".
// Numbers use the shortest text that reads back the same, whatever the process locale.
std::string stringFromRect(const Rect& rect);
std::string stringFromPoint(const Point& point);
std::string stringFromSize(const Size& size);
std::string stringFromRange(const Range& range);

// The reverse, as lenient as the platform: the numbers found in the text are taken in order
// and missing ones are 0, so a text without numbers gives the zero structure. Range parts
// that are negative or fractional are cut to the whole number at or above 0.
Rect rectFromString(std::string_view text);
Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
Range rangeFromString(std::string_view text);

} // namespace qx
