#pragma once
#include <QColor>

// Contrast between a text colour and its background, as the accessibility guidelines measure it
// (relative luminance, 1:1 to 21:1), and a theme colour made readable on a background.
namespace QXTextContrast {

double ratio(const QColor& text, const QColor& background);

// `text` with its hue and saturation kept, its lightness moved away from the background's
// (darker on a light background, lighter on a dark one) until its contrast reaches `minimum`;
// `text` itself when it already does.
QColor readableOn(const QColor& text, const QColor& background, double minimum);

} // namespace QXTextContrast
