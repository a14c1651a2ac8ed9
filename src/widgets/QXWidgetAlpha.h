#pragma once

class QWidget;

// The alpha value of a child widget (Qt has opacity only for windows): a graphics opacity
// effect that is installed on first use and removed again at alpha 1, so an opaque widget
// draws directly.
class QXWidgetAlpha {
public:
    static void setAlpha(QWidget* view, double alpha);
    static double alpha(const QWidget* view);
};
