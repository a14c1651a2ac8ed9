/*
 * Draws and drives a thin scroll bar that floats over a scroll area and mirrors a hidden source
 * bar. Scrolling from either side passes through valueChanged to the other, and a changed value
 * also shows the knob and schedules its fade. Painting, pressing and dragging share the geometry
 * of knobRect, so the knob reacts where it is drawn. Opacity has one running animation at a time,
 * and a generation counter makes outdated fade callbacks do nothing.
 */
#include "widgets/QXScroller.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Layer.h"
#include "widgets/QXClockAnimation.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Keeps the scroller over the area's edge whenever the area changes size.
class TileFilter : public QObject {
public:
    // As a child of the scroller, the filter is deleted with it and never outlives the pointer it
    // holds.
    explicit TileFilter(QXScroller* scroller) : QObject(scroller), scroller_(scroller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) scroller_->tile();
        return false;
    }

private:
    QXScroller* scroller_;
};

} // namespace

QXScroller::QXScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    // paintEvent fills only the knob, so Qt has to paint the content behind the rest.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
    qx::ui::Layer::setOpacity(this, 0.0);
}

// Matches the exact class: a subclass of QScrollBar gives false, a null pointer true.
bool QXScroller::isCompatibleWithOverlayScrollers(const QMetaObject* cls) {
    return cls == &QScrollBar::staticMetaObject || cls == nullptr;
}

QXScroller* QXScroller::attach(QAbstractScrollArea* area, int top) {
    auto* scroller = new QXScroller(area);
    // Set before tile, which without an area only stores the top offset.
    scroller->area_ = area;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->follow(area->verticalScrollBar());
    area->installEventFilter(new TileFilter(scroller));
    scroller->tile(top);
    scroller->show();
    return scroller;
}

// The value connections run both ways without looping, because setValue emits nothing when the
// value is already set. Null leaves the scroller following no bar.
void QXScroller::follow(QScrollBar* source) {
    for (const QMetaObject::Connection& c : sourceConnections_)
        disconnect(c);
    sourceConnections_.clear();
    source_ = source;
    if (!source) return;
    // The source keeps the range (it is only hidden); the overlay mirrors it both ways. The
    // value follows the range, so a shrinking list never leaves the two apart.
    sourceConnections_ = {
        connect(source, &QScrollBar::rangeChanged, this,
                [this, source](int min, int max) {
                    // The range comes first because setValue clamps to it: with an old range of 0
                    // to 100, a source value of 400 would arrive as 100.
                    setRange(min, max);
                    setPageStep(source->pageStep());
                    setValue(source->value());
                }),
        connect(source, &QScrollBar::valueChanged, this, &QScrollBar::setValue),
        connect(this, &QScrollBar::valueChanged, source, &QScrollBar::setValue),
    };
    // Unblocked, the clamping in setRange would be written back to the new source: coming from 300
    // to a source of 0 to 100 standing at 20, it would move that source to 100.
    QSignalBlocker quiet(this); // taking over the position is no scroll step
    setRange(source->minimum(), source->maximum());
    setPageStep(source->pageStep());
    setValue(source->value());
}

void QXScroller::flash() {
    if (maximum() > minimum()) showThenFade();
}

void QXScroller::tile(int top) {
    top_ = top;
    if (!area_) return;
    QRect r = area_->rect();
    setGeometry(r.width() - kWidth, top, kWidth, std::max(r.height() - top, 0));
    raise(); // drawn over the content
}

// The knob takes the page's share of the track. Height 204, range 0 to 300 and page 100 give a
// track of 200 and a knob of 200 * 100 / 400 = 50; value 150 puts its top at 2 + 150 / 2 = 77.
// Long lists stop at a knob of 24, so it can still be grabbed.
QRectF QXScroller::knobRect() const {
    if (maximum() <= minimum()) return {};
    // The area sets its bar's page step after its range: read it from there.
    const int page = source_ ? source_->pageStep() : pageStep();
    const double total = double(maximum() - minimum() + page);
    const int track = height() - 4;
    const int knob = std::max(int(track * page / total), 24);
    const int y = 2 + int((track - knob) * double(value() - minimum()) / (maximum() - minimum()));
    return QRectF(2, y, kWidth - 4, knob);
}

// The inverse of knobRect: in its example the knob travels 150, so a top of 77 gives (77 - 2) /
// 150 = 0.5 and value 150. Tops beyond the track are clamped to the ends, and a track with no room
// to travel gives the minimum.
int QXScroller::valueForKnobTop(double top) const {
    const QRectF knob = knobRect();
    const double travel = height() - 4 - knob.height();
    if (travel <= 0) return minimum();
    const double fraction = std::clamp((top - 2) / travel, 0.0, 1.0);
    return minimum() + int(std::lround(fraction * (maximum() - minimum())));
}

void QXScroller::paintEvent(QPaintEvent*) {
    const QRectF knob = knobRect();
    if (knob.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, underMouse() ? 120 : 80));
    painter.drawRoundedRect(knob, 3, 3);
}

void QXScroller::mousePressEvent(QMouseEvent* event) {
    const QRectF knob = knobRect();
    if (event->button() != Qt::LeftButton || knob.isEmpty()) return event->ignore();
    event->accept();
    const double y = event->position().y();
    pagePress_.reset();
    if (y >= knob.top() && y <= knob.bottom()) {
        // Keeps the grabbed point under the mouse: pressed at 90 on a knob whose top is 77, the
        // offset is 13, and a move to 100 asks for a top of 87.
        dragOffset_ = y - knob.top();
        setSliderDown(true);
        return;
    }
    // The page moves when the press ends where it began: a drag that starts here was meant for
    // what lies beside the thin scroller (the divider next to a list, the window's edge below
    // it), and paging the list at the press left it scrolled far from where it was.
    pagePress_ = event->position().toPoint();
    pageAction_ = y < knob.top() ? SliderPageStepSub : SliderPageStepAdd;
}

void QXScroller::mouseReleaseEvent(QMouseEvent* event) {
    if (pagePress_) {
        pagePress_.reset();
        // The page changes this bar's own value, and the valueChanged connection carries it to the
        // source.
        triggerAction(pageAction_);
        event->accept();
        return;
    }
    if (!dragOffset_) return QScrollBar::mouseReleaseEvent(event);
    dragOffset_.reset();
    setSliderDown(false);
    event->accept();
}

// Starts from the present opacity, so a fade turned round halfway goes on without a jump. The
// running animation is stopped first, or two would write the opacity in turn.
void QXScroller::animateAlpha(double to, double seconds) {
    if (alphaAnimation_) alphaAnimation_->stop();
    QPointer<QXScroller> self(this);
    alphaAnimation_ = QXClockAnimation::start(
        this, qx::ui::Layer::opacity(this), to,
        std::chrono::duration_cast<qx::dispatch::Duration>(std::chrono::duration<double>(seconds)),
        [self](double alpha) {
            if (self) qx::ui::Layer::setOpacity(self, alpha);
        });
}

void QXScroller::fadeOut() {
    pendingFade_ = 0;
    animateAlpha(0.0, 0.3);
}

void QXScroller::sliderChange(SliderChange change) {
    QScrollBar::sliderChange(change);
    // Range and step changes end here, so a list that merely grows does not show the scroller.
    if (change != SliderValueChange) return;
    showThenFade();
}

void QXScroller::showThenFade() {
    if (alphaAnimation_) alphaAnimation_->stop();
    qx::ui::Layer::setOpacity(this, 1.0);
    cancelPendingFade();
    // A posted callback is not withdrawn; it compares generations instead. With scroll steps at 0
    // s and 1 s, the callback at 1.5 s finds a newer generation and does nothing, and the one at
    // 2.5 s fades.
    const unsigned generation = fadeGeneration_;
    pendingFade_ = generation;
    QPointer<QXScroller> self(this);
    qx::dispatch::Queue::main()->after(1500ms, [self, generation] {
        if (self && self->fadeGeneration_ == generation && self->pendingFade_) self->fadeOut();
    });
}

void QXScroller::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    // Otherwise a fade left from an earlier scroll step could start under the resting mouse.
    cancelPendingFade();
    animateAlpha(1.0, 0.1);
}

void QXScroller::leaveEvent(QEvent* event) {
    QScrollBar::leaveEvent(event);
    cancelPendingFade();
    fadeOut();
}

void QXScroller::mouseMoveEvent(QMouseEvent* event) {
    // Once the press has moved this far the page is given up for good; moving back does not
    // restore it.
    if (pagePress_ && (event->position().toPoint() - *pagePress_).manhattanLength() >=
                          QApplication::startDragDistance())
        pagePress_.reset();
    if (dragOffset_) {
        setValue(valueForKnobTop(event->position().y() - *dragOffset_));
        event->accept();
    }
    if (alphaAnimation_) alphaAnimation_->stop();
    qx::ui::Layer::setOpacity(this, 1.0);
}
