#pragma once
#include "model/ui/QXColorUI.h"

#include <QColor>

// The colours the widgets share: the application's theme colour (the colour asset
// "theme_color") and the text greys.
struct QXWidgetColors {
    static QColor themeColor() { return QXColorUI::hexStringToColor("#6F85FF"); }
    static QColor text() { return QXColorUI::hexStringToColor("#333333"); }
    static QColor secondaryText() { return QXColorUI::hexStringToColor("#666666"); }
    static QColor placeholder() { return QXColorUI::hexStringToColor("#999999"); }
    static QColor border() { return QXColorUI::hexStringToColor("#E8E8E8"); }
};
