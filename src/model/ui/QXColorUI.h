#pragma once
#include "model/QXColor.h"

#include <QColor>

#include <string_view>

// The model's colours as toolkit colours.
class QXColorUI {
public:
    static QColor toQColor(const QXColor& c) {
        return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
    }
    static QXColor fromQColor(const QColor& c) {
        return QXColor{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
    }
    // Six hex digits, optionally after "#" or "0X"; black for anything else.
    static QColor hexStringToColor(std::string_view text) {
        return toQColor(QXColor::hexStringToColor(text));
    }
    static QColor colorWithHexString(std::string_view text, double alpha) {
        return toQColor(QXColor::colorWithHexString(text, alpha));
    }
};
