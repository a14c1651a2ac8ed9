#pragma once
#include <QPoint>
#include <QRect>

#include <functional>

class QMouseEvent;
class QWidget;

// Moves a frameless top-level window by a drag on its background, or resizes it by a drag that
// starts on its edges, with the left button.
//
// The window system is asked to move the window only once the pointer has gone the platform's
// drag distance with the left button still held. Asked at the press, a quick click (its
// release made before the window manager took the pointer) left some window managers moving
// the window after the pointer with no button held, until the next click.
// Where the window system does not move windows itself (no window manager), the drag is
// followed here: it ends at the left button's release, or at the first move that arrives
// without the left button held (a release that went elsewhere).
class QXWindowDrag {
public:
    // Asks the window system to move (no edges) or resize (edges) `window` and answers whether
    // it does. By default the window's startSystemMove / startSystemResize.
    using SystemDrag = std::function<bool(QWidget* window, Qt::Edges edges)>;

    explicit QXWindowDrag(QWidget* window);
    void setSystemDrag(SystemDrag drag) { systemDrag_ = std::move(drag); }

    // The window's mouse events. Each answers whether the event belonged to the drag (it is
    // accepted then). `edges`: the edges the press resizes, none to move.
    bool press(QMouseEvent* event, Qt::Edges edges = {});
    bool move(QMouseEvent* event);
    bool release(QMouseEvent* event);

    // A press waiting for the drag distance, or a drag followed here.
    bool active() const { return state_ != State::Idle; }

private:
    enum class State { Idle, Pressed, Following };
    void follow(QPoint global);

    QWidget* window_;
    SystemDrag systemDrag_;
    State state_ = State::Idle;
    Qt::Edges edges_;
    QPoint startGlobal_;
    QPoint startPos_;     // with the frame, for a move
    QRect startGeometry_; // inside the frame, for a resize
};
