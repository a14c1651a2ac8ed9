#include "widgets/QXWindowCorners.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <cmath>

namespace {
const char* const kCornersName = "qxWindowCorners";
}

QXWindowCorners::QXWindowCorners(QWidget* window, double radius, bool dragToMove)
    : QWidget(window), radius_(radius),
      drag_(dragToMove ? std::make_unique<QXWindowDrag>(window) : nullptr) {
    setObjectName(QLatin1String(kCornersName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
    raise();
}

QXWindowCorners* QXWindowCorners::install(QWidget* window, double radius, bool dragToMove) {
    if (QXWindowCorners* existing = of(window)) {
        existing->setRadius(radius);
        return existing;
    }
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    window->setAttribute(Qt::WA_TranslucentBackground);
    auto* corners = new QXWindowCorners(window, radius, dragToMove);
    corners->applyShape();
    return corners;
}

QXWindowCorners* QXWindowCorners::of(const QWidget* window) {
    for (QObject* child : window->children())
        if (child->objectName() == QLatin1String(kCornersName))
            return static_cast<QXWindowCorners*>(child);
    return nullptr;
}

void QXWindowCorners::setRadius(double radius) {
    radius_ = radius;
    applyShape();
    update();
}

void QXWindowCorners::setEdgeColor(const QColor& color) {
    edge_ = color;
    update();
}

void QXWindowCorners::raiseOverViews() {
    raise();
}

QRegion QXWindowCorners::shapeFor(QSize size, double radius) {
    const int w = size.width(), h = size.height();
    const double r = std::min({radius, w / 2.0, h / 2.0});
    if (r <= 0) return QRegion(0, 0, w, h);
    QRegion shape;
    const int band = int(std::ceil(r));
    // Rows through the corners: from the first pixel whose centre lies inside the arc to the
    // mirrored one. A pixel the arc only grazes stays out: without a compositor it would show
    // its nearly transparent colour as a dark dot.
    for (int y = 0; y < band; ++y) {
        const double dy = r - (y + 0.5);
        const double half = dy > 0 ? std::sqrt(std::max(0.0, r * r - dy * dy)) : r;
        const int inset = std::max(0, int(std::ceil(r - half - 0.5)));
        shape += QRect(inset, y, w - 2 * inset, 1);
        shape += QRect(inset, h - 1 - y, w - 2 * inset, 1);
    }
    shape += QRect(0, band, w, std::max(0, h - 2 * band));
    return shape;
}

void QXWindowCorners::applyShape() {
    QWidget* window = parentWidget();
    if (!window) return;
    if (window->isFullScreen() || window->isMaximized() || radius_ <= 0)
        window->clearMask();
    else
        window->setMask(shapeFor(window->size(), radius_));
}

void QXWindowCorners::paintEvent(QPaintEvent*) {
    QWidget* window = parentWidget();
    if (!window || window->isFullScreen() || window->isMaximized() || radius_ <= 0) return;
    // Beyond the window's shape everything is erased. Inside it the arc still antialiases,
    // but no pixel drops below kLeastEdgeAlpha: without a compositor the desktop shows a
    // translucent pixel's colour darkened by its transparency (nearly black when nearly
    // transparent), and at 2x a kept pixel holds device pixels the arc barely covers.
    const QRegion shape = shapeFor(size(), radius_);
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    QPainterPath beyond;
    beyond.addRegion(QRegion(rect()).subtracted(shape));
    painter.fillPath(beyond, Qt::black);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()), radius_, radius_);
    outside = outside.subtracted(inside);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRegion(shape);
    painter.setOpacity(1.0 - kLeastEdgeAlpha);
    painter.fillPath(outside, Qt::black);
    painter.setOpacity(1.0);
    if (!edge_.isValid()) return;
    painter.setClipping(false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(edge_, 1));
    painter.setBrush(Qt::NoBrush);
    const double r = std::max(0.0, radius_ - 0.5);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

bool QXWindowCorners::eventFilter(QObject* watched, QEvent* event) {
    QWidget* window = parentWidget();
    if (watched != window) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(window->rect());
        applyShape();
        break;
    case QEvent::WindowStateChange:
        applyShape();
        update();
        break;
    case QEvent::ChildAdded:
        // A view added later must not cover the corners.
        // Raised now and again at the next turn: whoever adds a view often raises it just after.
        if (static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
            raise();
            QMetaObject::invokeMethod(this, &QXWindowCorners::raise, Qt::QueuedConnection);
        }
        break;
    // Mouse events that reach the window itself: nothing of its content took them.
    case QEvent::MouseButtonPress:
        if (drag_) drag_->press(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        if (drag_) drag_->move(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        if (drag_) drag_->release(static_cast<QMouseEvent*>(event));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
