#pragma once
#include <QPointF>
#include <QRectF>

class QWidget;

namespace qx::ui {

// Flipped and unflipped coordinates. Qt's views are flipped (origin top-left, y grows down);
// an unflipped view has its origin bottom-left with y growing up. Views are flipped unless
// marked otherwise; the conversions take the height of the view the values are in.
class Coordinates {
public:
    static bool isFlipped(const QWidget* view);
    static void setFlipped(QWidget* view, bool flipped);
    // Between the two systems of a space of the given height (the conversion is its own inverse).
    static QPointF flipPoint(QPointF point, double height);
    static QRectF flipRect(QRectF rect, double height);
    // A point/rect in `view`'s own coordinates (unflipped when the view is) to Qt's
    // coordinates of the view, and back.
    static QPointF toQt(const QWidget* view, QPointF point);
    static QRectF toQt(const QWidget* view, QRectF rect);
    static QPointF fromQt(const QWidget* view, QPointF point);
    static QRectF fromQt(const QWidget* view, QRectF rect);
    // The view's frame in its superview's coordinates, in the superview's system.
    static QRectF frame(const QWidget* view);
    static void setFrame(QWidget* view, QRectF frame);
};

} // namespace qx::ui
