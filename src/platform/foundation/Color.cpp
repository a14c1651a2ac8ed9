/*
 * Turns RGBA colours into text and back. The description uses the shortest numbers, while the
 * comma form has three fixed decimals, so a colour read back from it can differ from the original
 * after the third decimal. Parsing accepts finite numbers outside 0...1 as they are.
 */
#include "platform/foundation/Color.h"

#include "platform/foundation/NumberText.h"

#include <cmath>

namespace qx {

std::string ColorObject::description() const {
    using numtext::formatShortest;
    return "sRGB IEEE RGB colorspace " + formatShortest(color.red) + " " +
           formatShortest(color.green) + " " + formatShortest(color.blue) + " " +
           formatShortest(color.alpha);
}

bool ColorObject::isEqual(const Object& other) const {
    auto o = dynamic_cast<const ColorObject*>(&other);
    return o && o->color == color;
}

std::string stringFromColor(const Color& color) {
    using numtext::formatFixed;
    return formatFixed(color.red, 3) + "," + formatFixed(color.green, 3) + "," +
           formatFixed(color.blue, 3) + "," + formatFixed(color.alpha, 3);
}

// Each round reads up to the next comma and cuts that part off. "1,0,0" fails because the third
// part has no comma after it; in "1,0,0,1,9" the loop ends after four parts, so the 9 is never
// read.
std::optional<Color> colorFromString(std::string_view text) {
    double parts[4];
    for (double& part : parts) {
        std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        auto value = numtext::parseDouble(piece);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        part = *value;
        if (comma == std::string_view::npos) {
            if (&part != &parts[3]) return std::nullopt;
            text = {};
        } else {
            text.remove_prefix(comma + 1);
        }
    }
    return Color{parts[0], parts[1], parts[2], parts[3]};
}

} // namespace qx
