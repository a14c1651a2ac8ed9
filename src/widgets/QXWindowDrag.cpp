/*
 * Turns the left-button press, moves and release on a window into a window move or an edge resize.
 * The press records where the pointer and the window were; a move past the drag distance offers
 * the drag to the window system, and if that declines, the window is repositioned here until the
 * release. The calls share one state, so a move or release without an accepted press before it
 * answers false and changes nothing.
 */
#include "widgets/QXWindowDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

bool startSystemDrag(QWidget* window, Qt::Edges edges) {
    QWindow* handle = window->windowHandle();
    // Without a native window there is nothing to ask, and the caller falls back to following the
    // pointer.
    if (!handle) return false;
    return edges ? handle->startSystemResize(edges) : handle->startSystemMove();
}

} // namespace

QXWindowDrag::QXWindowDrag(QWidget* window) : window_(window), systemDrag_(startSystemDrag) {}

bool QXWindowDrag::press(QMouseEvent* event, Qt::Edges edges) {
    if (event->button() != Qt::LeftButton) return false;
    event->accept();
    state_ = State::Pressed;
    edges_ = edges;
    startGlobal_ = event->globalPosition().toPoint();
    startPos_ = window_->pos();
    startGeometry_ = window_->geometry();
    return true;
}

bool QXWindowDrag::move(QMouseEvent* event) {
    if (state_ == State::Idle) return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: nothing follows a pointer whose button is up.
        state_ = State::Idle;
        return false;
    }
    event->accept();
    const QPoint global = event->globalPosition().toPoint();
    if (state_ == State::Pressed) {
        if ((global - startGlobal_).manhattanLength() < QApplication::startDragDistance())
            return true;
        // The window catches up with the pointer first, so the point pressed stays under it.
        follow(global);
        if (systemDrag_ && systemDrag_(window_, edges_)) {
            // The window system has the pointer now; its release does not come here.
            state_ = State::Idle;
            return true;
        }
        state_ = State::Following;
    }
    follow(global);
    return true;
}

bool QXWindowDrag::release(QMouseEvent* event) {
    if (state_ == State::Idle || event->button() != Qt::LeftButton) return false;
    state_ = State::Idle;
    event->accept();
    return true;
}

void QXWindowDrag::follow(QPoint global) {
    // Measured from the press, not from the last move, so clamping leaves no error behind when the
    // pointer comes back.
    const QPoint delta = global - startGlobal_;
    if (!edges_) {
        window_->move(startPos_ + delta);
        return;
    }
    QRect g = startGeometry_;
    const QSize least = window_->minimumSize();
    // The dragged edge stops at the minimum size and the opposite one stays put. QRect's right()
    // is left + width - 1: with right 299 and least width 100, left stops at 200.
    if (edges_ & Qt::LeftEdge)
        g.setLeft(std::min(g.left() + delta.x(), g.right() - least.width() + 1));
    if (edges_ & Qt::RightEdge)
        g.setRight(std::max(g.right() + delta.x(), g.left() + least.width() - 1));
    if (edges_ & Qt::TopEdge)
        g.setTop(std::min(g.top() + delta.y(), g.bottom() - least.height() + 1));
    if (edges_ & Qt::BottomEdge)
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + least.height() - 1));
    window_->setGeometry(g);
}
