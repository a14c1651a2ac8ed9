#pragma once
#include <QPointer>
#include <QScrollBar>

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
    static bool isCompatibleWithOverlayScrollers(const QMetaObject* cls);
    static int zeroWidth() { return 0; }

    // Places the scroller over the area's right edge below `top`, on top of the other views.
    void tile(int top);
    void fadeOut();
    bool isFadeOutPending() const { return pendingFade_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void animateAlpha(double to, double seconds);
    void cancelPendingFade() { ++fadeGeneration_, pendingFade_ = 0; }

    QPointer<QAbstractScrollArea> area_;
    QPointer<QXClockAnimation> alphaAnimation_;
    unsigned fadeGeneration_ = 0;
    unsigned pendingFade_ = 0;
};
