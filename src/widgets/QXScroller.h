#pragma once
#include <QPointer>
#include <QScrollBar>

#include <optional>

class QAbstractScrollArea;
class QXClockAnimation;

// The thin overlay scroller: floats over the right edge of a scroll area instead of taking
// room beside it (the content keeps its width), draws only its knob, shows while the content
// scrolls or the mouse is over it, and fades out (0.3 s) 1.5 s after the last scroll step or
// at once when the mouse leaves. Times run on the dispatch clock.
class QXScroller : public QScrollBar {
public:
    static constexpr int kWidth = 10;

    explicit QXScroller(QWidget* parent = nullptr);

    // Puts a scroller over the area's right edge, in place of its own vertical scroll bar,
    // kept in step with it; `top` is kept clear (a table header).
    static QXScroller* attach(QAbstractScrollArea* area, int top = 0);
    // Mirrors `source` from now on (both ways) instead of the bar followed so far: a scroll
    // view hosting an item view follows the item view's own (hidden) bar.
    void follow(QScrollBar* source);
    QScrollBar* source() const { return source_; }
    // Shows the scroller now and fades it as after a scroll step, when there is something to
    // scroll: a list that opens with rows out of view says so.
    void flash();
    static bool isCompatibleWithOverlayScrollers(const QMetaObject* cls);
    static int zeroWidth() { return 0; }

    // Places the scroller over the area's right edge below `top` (kept for later tiling), on
    // top of the other views.
    void tile(int top);
    void tile() { tile(top_); }
    void fadeOut();
    bool isFadeOutPending() const { return pendingFade_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The knob is where it is drawn: a press on it drags it, a click beside it moves the
    // content by a page towards the click (a press there that becomes a drag moves nothing).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    // The knob's rectangle as drawn (empty when there is nothing to scroll).
    QRectF knobRect() const;
    int valueForKnobTop(double top) const;
    void animateAlpha(double to, double seconds);
    void showThenFade();
    void cancelPendingFade() { ++fadeGeneration_, pendingFade_ = 0; }

    QPointer<QAbstractScrollArea> area_;
    QPointer<QScrollBar> source_;
    QList<QMetaObject::Connection> sourceConnections_;
    int top_ = 0;
    // While the knob is dragged: the press's distance below the knob's top.
    std::optional<double> dragOffset_;
    // A press beside the knob, until it ends as a click (a page) or moves away (nothing).
    std::optional<QPoint> pagePress_;
    SliderAction pageAction_ = SliderNoAction;
    QPointer<QXClockAnimation> alphaAnimation_;
    unsigned fadeGeneration_ = 0;
    unsigned pendingFade_ = 0;
};
