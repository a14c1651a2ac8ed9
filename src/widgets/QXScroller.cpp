#include "widgets/QXScroller.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Layer.h"
#include "widgets/QXClockAnimation.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Keeps the scroller over the area's edge whenever the area changes size.
class TileFilter : public QObject {
public:
    TileFilter(QXScroller* scroller, int top) : QObject(scroller), scroller_(scroller), top_(top) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) scroller_->tile(top_);
        return false;
    }

private:
    QXScroller* scroller_;
    int top_;
};

} // namespace

QXScroller::QXScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
    qx::ui::Layer::setOpacity(this, 0.0);
}

bool QXScroller::isCompatibleWithOverlayScrollers(const QMetaObject* cls) {
    return cls == &QScrollBar::staticMetaObject || cls == nullptr;
}

QXScroller* QXScroller::attach(QAbstractScrollArea* area, int top) {
    auto* scroller = new QXScroller(area);
    scroller->area_ = area;
    QScrollBar* inner = area->verticalScrollBar();
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar keeps the range (it is only hidden); the overlay mirrors it both ways.
    connect(inner, &QScrollBar::rangeChanged, scroller, &QScrollBar::setRange);
    connect(inner, &QScrollBar::valueChanged, scroller, &QScrollBar::setValue);
    connect(scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scroller->setRange(inner->minimum(), inner->maximum());
    scroller->setPageStep(inner->pageStep());
    connect(inner, &QScrollBar::rangeChanged, scroller,
            [scroller, inner] { scroller->setPageStep(inner->pageStep()); });
    area->installEventFilter(new TileFilter(scroller, top));
    scroller->tile(top);
    scroller->show();
    return scroller;
}

void QXScroller::tile(int top) {
    if (!area_) return;
    QRect r = area_->rect();
    setGeometry(r.width() - kWidth, top, kWidth, std::max(r.height() - top, 0));
    raise(); // drawn over the content
}

void QXScroller::paintEvent(QPaintEvent*) {
    if (maximum() <= minimum()) return;
    // The area sets its bar's page step after its range: read it from there.
    const int page = area_ ? area_->verticalScrollBar()->pageStep() : pageStep();
    const double total = double(maximum() - minimum() + page);
    const int track = height() - 4;
    const int knob = std::max(int(track * page / total), 24);
    const int y = 2 + int((track - knob) * double(value() - minimum()) / (maximum() - minimum()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, underMouse() ? 120 : 80));
    painter.drawRoundedRect(QRectF(2, y, kWidth - 4, knob), 3, 3);
}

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
    if (change != SliderValueChange) return;
    if (alphaAnimation_) alphaAnimation_->stop();
    qx::ui::Layer::setOpacity(this, 1.0);
    cancelPendingFade();
    const unsigned generation = fadeGeneration_;
    pendingFade_ = generation;
    QPointer<QXScroller> self(this);
    qx::dispatch::Queue::main()->after(1500ms, [self, generation] {
        if (self && self->fadeGeneration_ == generation && self->pendingFade_) self->fadeOut();
    });
}

void QXScroller::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    cancelPendingFade();
    animateAlpha(1.0, 0.1);
}

void QXScroller::leaveEvent(QEvent* event) {
    QScrollBar::leaveEvent(event);
    cancelPendingFade();
    fadeOut();
}

void QXScroller::mouseMoveEvent(QMouseEvent* event) {
    QScrollBar::mouseMoveEvent(event);
    if (alphaAnimation_) alphaAnimation_->stop();
    qx::ui::Layer::setOpacity(this, 1.0);
}
