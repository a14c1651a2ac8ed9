/*
 * Filters the mouse releases of a list's viewport and turns a left release on a valid row into one
 * callback. Row rectangle and point are both in viewport coordinates.
 */
#include "screens/account/QXRowClicks.h"

#include <QAbstractItemView>
#include <QMouseEvent>

void QXRowClicks::install(QAbstractItemView* view, Clicked clicked) {
    new QXRowClicks(view, std::move(clicked));
}

QXRowClicks::QXRowClicks(QAbstractItemView* view, Clicked clicked)
    : QObject(view), view_(view), clicked_(std::move(clicked)) {
    view->viewport()->installEventFilter(this);
}

bool QXRowClicks::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    const QModelIndex index = view_->indexAt(at);
    if (!index.isValid()) return false;
    clicked_(index, view_->visualRect(index), at);
    // The release is consumed here; the false returns above leave it to the view.
    return true;
}
