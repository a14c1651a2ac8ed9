/*
 * Measures contrast by linearising the sRGB channels, weighting them into one luminance per colour
 * and comparing the two; the search for a readable colour repeats that measurement while it shifts
 * the text's HSL lightness.
 */
#include "widgets/QXTextContrast.h"

#include <algorithm>
#include <cmath>

namespace {
double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}
} // namespace

namespace QXTextContrast {

double ratio(const QColor& text, const QColor& background) {
    const double a = luminance(text), b = luminance(background);
    // The lighter colour goes on top, so swapping the arguments changes nothing. Black and white
    // give 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readableOn(const QColor& text, const QColor& background, double minimum) {
    if (!text.isValid() || !background.isValid() || ratio(text, background) >= minimum) return text;
    // At luminance 0.18 both ends are about equal: black text gives 0.23 / 0.05 = 4.6, white text
    // 1.05 / 0.23 = 4.57.
    const bool darken = luminance(background) > 0.18; // mid grey: the side with more room
    const QColor hsl = text.toHsl();
    const float hue = hsl.hslHueF(), saturation = hsl.hslSaturationF();
    float lightness = hsl.lightnessF();
    QColor result = text;
    // Hundredth steps of lightness: at most a hundred tries, and the first that reads is kept.
    while (ratio(result, background) < minimum) {
        lightness = darken ? lightness - 0.01f : lightness + 0.01f;
        // Ends the search when lightness runs out, so a minimum the background cannot offer still
        // gets an answer.
        if (lightness <= 0.0f || lightness >= 1.0f)
            return darken ? QColor(Qt::black) : QColor(Qt::white);
        result = QColor::fromHslF(hue, saturation, lightness, text.alphaF());
    }
    return result.toRgb();
}

} // namespace QXTextContrast
