#pragma once
#include <QColor>
#include <QWidget>

#include <optional>

// Styling of any widget: background colour, corner radius and a one-point border. The values
// are kept on the widget itself (dynamic properties "backColor", "cornerRadius",
// "borderColor"), so they live and die with it.
class QXView {
public:
    static void setBackColor(QWidget* view, const QColor& color);
    static std::optional<QColor> backColor(const QWidget* view);
    // Rounds the corners and clips the content to them; kept up to date on resize.
    static void setRadius(QWidget* view, double radius);
    // A border of width 1 in the colour, drawn above the content; clips as setRadius does.
    static void setBorderColor(QWidget* view, const QColor& color);
};
