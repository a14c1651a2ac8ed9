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
    // Rows through the corners: from the first pixel the arc touches to the mirrored one.
    for (int y = 0; y < band; ++y) {
        const double dy = std::max(0.0, r - (y + 1));
        const int inset = int(std::floor(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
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
    // Everything outside the rounded rectangle is erased: fully beyond the arc, partly on it.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()), radius_, radius_);
    outside = outside.subtracted(inside);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outside, Qt::black);
    if (!edge_.isValid()) return;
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
