/*
 * Converts points and rects between Qt's top-left system and a bottom-left one, chosen per view by
 * a dynamic property that is present only on unflipped views.
 */
#include "platform/ui/Coordinates.h"

#include <QWidget>

#include <cmath>

namespace qx::ui {
namespace {
const char* const kUnflipped = "qx_unflipped";
}

bool Coordinates::isFlipped(const QWidget* view) {
    return !view || !view->property(kUnflipped).toBool();
}

void Coordinates::setFlipped(QWidget* view, bool flipped) {
    if (view) view->setProperty(kUnflipped, flipped ? QVariant() : QVariant(true));
}

QPointF Coordinates::flipPoint(QPointF p, double height) {
    return {p.x(), height - p.y()};
}

// The rect's far edge becomes its origin: in height 100, y 10 with height 20 gives y 70.
QRectF Coordinates::flipRect(QRectF r, double height) {
    return {r.x(), height - r.y() - r.height(), r.width(), r.height()};
}

QPointF Coordinates::toQt(const QWidget* view, QPointF p) {
    return isFlipped(view) ? p : flipPoint(p, view->height());
}

QRectF Coordinates::toQt(const QWidget* view, QRectF r) {
    return isFlipped(view) ? r : flipRect(r, view->height());
}

QPointF Coordinates::fromQt(const QWidget* view, QPointF p) {
    return toQt(view, p);
}
QRectF Coordinates::fromQt(const QWidget* view, QRectF r) {
    return toQt(view, r);
}

QRectF Coordinates::frame(const QWidget* view) {
    if (!view) return {};
    const QRectF qt(view->geometry());
    return view->parentWidget() ? fromQt(view->parentWidget(), qt) : qt;
}

void Coordinates::setFrame(QWidget* view, QRectF frame) {
    if (!view) return;
    // The flip uses the superview's height at this moment; a later resize of it does not move the
    // view.
    const QRectF qt = view->parentWidget() ? toQt(view->parentWidget(), frame) : frame;
    // Edges are rounded, not the size, so views sharing a fractional edge still meet: left 10.4
    // and right 20.6 give x 10, width 11.
    const int x = int(std::lround(qt.left())), y = int(std::lround(qt.top()));
    view->setGeometry(x, y, int(std::lround(qt.right())) - x, int(std::lround(qt.bottom())) - y);
}

} // namespace qx::ui
