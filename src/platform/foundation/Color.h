#pragma once
#include "platform/foundation/Object.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx {

// An RGBA colour. Components are normally 0...1; values outside are kept, as extended-range
// colours keep them.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

// A colour held by a Value (the platform's colour class, "NSColor").
class ColorObject final : public Object {
public:
    explicit ColorObject(Color color) : color(color) {}
    const Color color;

    std::string className() const override { return "NSColor"; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
};

// "r,g,b,a" with three decimals each ("1.000,0.500,0.000,1.000"), the same under every
// process locale.
std::string stringFromColor(const Color& color);
// The first four comma-separated parts as numbers; none when there are fewer than four or
// one of them is not a finite number.
std::optional<Color> colorFromString(std::string_view text);

} // namespace qx
