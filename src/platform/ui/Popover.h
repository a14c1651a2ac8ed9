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
//
// Its look: a white panel with a thin grey edge (kEdgeColour, one pixel). Its place: on the
// preferred side of the anchor, on the other side when the preferred one has no room in the
// anchor's window (or on the screen), and never past the window's sides (kWindowMargin in from
// them) when the window is wide or tall enough to hold it.
class Popover {
public:
    enum class Edge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 }; // preferred side of the anchor
    enum class Behavior { ApplicationDefined, Transient };
    static constexpr int kWindowMargin = 8;
    static constexpr const char* kEdgeColour = "#DCDDE0";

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
    // Sizes the shown pop-over to its content as it is now (a content that grew or shrank) and
    // places it again against the same anchor.
    void fitToContent();
    void close();
    bool isShown() const;
    // The pop-over's window (for tests and styling).
    QWidget* window() const;

    // `frame` (global) moved inside `window` (kWindowMargin in from its sides) along each axis
    // the window is long enough for, then inside the screen: where the pop-overs stay, and
    // what opens from them (a drop-down's list).
    static QRect keptInside(QRect frame, const QWidget* window);

private:
    void closed();
    // Where the frame goes for its size, against the anchor of the last showing.
    QPoint placement(QSize size) const;
    class Frame;
    QPointer<QFrame> frame_;
    QPointer<QWidget> content_;
    QPointer<QWidget> anchorView_;
    QRect anchorRect_; // in anchorView_'s coordinates
    Edge edge_ = Edge::MaxY;
    Behavior behavior_ = Behavior::Transient;
    std::function<void()> didClose_;
    bool shown_ = false;
};

} // namespace qx::ui
