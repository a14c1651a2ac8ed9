#pragma once
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;
class QFrame;

namespace qx::ui {

// A pop-over: a small window anchored to a rectangle of a view. A transient pop-over closes
// when the user clicks outside it (or presses Escape); an application-defined one only when
// told. didClose runs once per showing, however it closed.
class Popover {
public:
    enum class Edge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 }; // preferred side of the anchor
    enum class Behavior { ApplicationDefined, Transient };

    Popover();
    ~Popover();
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    // Takes ownership of the content view.
    void setContentView(QWidget* content);
    QWidget* contentView() const;
    void setBehavior(Behavior behavior) { behavior_ = behavior; }
    Behavior behavior() const { return behavior_; }
    void setDidClose(std::function<void()> didClose) { didClose_ = std::move(didClose); }

    // Shows the pop-over next to `rect` (in `view`'s coordinates; an empty rect means the
    // whole view) on the preferred edge (MaxY is below the anchor in flipped coordinates);
    // flips to the opposite edge when the preferred side has no room on the screen.
    void showRelativeToRect(QRect rect, QWidget* view, Edge preferredEdge);
    void close();
    bool isShown() const;
    // The pop-over's window (for tests and styling).
    QWidget* window() const;

private:
    void closed();
    class Frame;
    QPointer<QFrame> frame_;
    QPointer<QWidget> content_;
    Behavior behavior_ = Behavior::Transient;
    std::function<void()> didClose_;
    bool shown_ = false;
};

} // namespace qx::ui
