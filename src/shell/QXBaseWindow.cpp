#include "shell/QXBaseWindow.h"
#include "shell/QXTitleBarButton.h"

#include "widgets/QXWindowCorners.h"

#include "platform/ui/Layer.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

QPushButton* makeTitleBarButton(QWidget* parent, const char* name, const QString& toolTip,
                                QColor fill, QColor edge) {
    auto* button = new QXTitleBarButton(fill, edge, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(12, 12);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setToolTip(toolTip);
    return button;
}

} // namespace

QXBaseWindow::QXBaseWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The window moves and resizes by its own presses (below).
    corners_ = QXWindowCorners::install(this, shapeRadius_, false);
    setMouseTracking(true);
    setMinimumSize(320, 240);

    titleBar_ = new QWidget(this);
    titleBar_->setObjectName(QStringLiteral("titleBarView"));
    // Presses between the buttons fall through to the window, which moves.
    titleBar_->setAttribute(Qt::WA_NoSystemBackground);
    closeButton_ = makeTitleBarButton(titleBar_, "closeButton", "关闭", QColor(0xFF, 0x5F, 0x57),
                                      QColor(0xE2, 0x46, 0x3F));
    miniaturizeButton_ = makeTitleBarButton(titleBar_, "miniaturizeButton", "最小化",
                                            QColor(0xFE, 0xBC, 0x2E), QColor(0xE1, 0xA1, 0x16));
    zoomButton_ = makeTitleBarButton(titleBar_, "zoomButton", "全屏", QColor(0x28, 0xC8, 0x40),
                                     QColor(0x1A, 0xAB, 0x29));
    QObject::connect(closeButton_, &QPushButton::clicked, this, [this] { close(); });
    QObject::connect(miniaturizeButton_, &QPushButton::clicked, this, [this] { showMinimized(); });
    QObject::connect(zoomButton_, &QPushButton::clicked, this, [this] { toggleFullScreen(); });
    titleBar_->setGeometry(0, 0, width(), kTitleBarHeight);
}

QXBaseWindow::~QXBaseWindow() = default;

void QXBaseWindow::setContentView(QWidget* view) {
    if (view == contentView_) return;
    if (contentView_) contentView_->deleteLater();
    contentView_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    // The content is clipped to the rounded shape, whatever radius was set before (unclipped
    // first, so no mask is made only to be dropped).
    keepContentUnclipped();
    qx::ui::Layer::setCornerRadius(view, 8.0);
    shapeRadius_ = 8;
    view->show();
    titleBar_->raise();
    corners_->raiseOverViews();
    applyShape();
}

void QXBaseWindow::setCornerRadius(float radius) {
    cornerRadius_ = radius;
    shapeRadius_ = radius;
    keepContentUnclipped();
    if (contentView_) qx::ui::Layer::setCornerRadius(contentView_, radius);
    applyShape();
}

void QXBaseWindow::keepContentUnclipped() {
    // The layer's radius stays the content's, but the window rounds its edge itself, with
    // antialiasing: a 1-bit mask on the content would cut its corners in steps.
    if (contentView_) qx::ui::Layer::setMasksToBounds(contentView_, false);
}

void QXBaseWindow::applyShape() {
    // The window's own shape follows the content's corners, so the corners stay clear even
    // where the desktop composes no transparency. Full screen has no corners.
    if (isFullScreen() || isMaximized() || shapeRadius_ <= 0) {
        corners_->setRadius(0);
        return;
    }
    // Antialiased corners over the content; the shape keeps every pixel they touch.
    corners_->setRadius(shapeRadius_);
}

void QXBaseWindow::toggleFullScreen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

Qt::Edges QXBaseWindow::resizeEdgesAt(QPoint pos) const {
    Qt::Edges edges;
    if (isFullScreen() || isMaximized()) return edges;
    if (!rect().contains(pos)) return edges;
    if (pos.x() < kResizeMargin) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
    if (pos.y() < kResizeMargin) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
    // In a rounded corner's square the outermost pixels are cut off by the shape: the band
    // within the margin of the arc resizes both ways.
    const double r = std::min<double>({shapeRadius_, width() / 2.0, height() / 2.0});
    if (r <= 0) return edges;
    // The pixel's centre against the corner's circle.
    const double x = pos.x() + 0.5;
    const double y = pos.y() + 0.5;
    const bool left = x < r;
    const bool right = x > width() - r;
    const bool top = y < r;
    const bool bottom = y > height() - r;
    if (!(left || right) || !(top || bottom)) return edges;
    const double cx = left ? r : width() - r;
    const double cy = top ? r : height() - r;
    if (std::hypot(x - cx, y - cy) >= r - kResizeMargin)
        edges = (left ? Qt::LeftEdge : Qt::RightEdge) | (top ? Qt::TopEdge : Qt::BottomEdge);
    return edges;
}

bool QXBaseWindow::event(QEvent* event) {
    // The platform window exists from the first show (and again after its flags change).
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) watchWindowHandle();
    return QWidget::event(event);
}

void QXBaseWindow::watchWindowHandle() {
    QWindow* handle = windowHandle();
    if (handle == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = handle;
    if (handle) handle->installEventFilter(this);
}

bool QXBaseWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && edgeMouseEvent(event)) return true;
    return QWidget::eventFilter(watched, event);
}

bool QXBaseWindow::edgeMouseEvent(QEvent* event) {
    // The mouse as the platform delivers it, before the view under the pointer: an editor or a
    // list reaching the window's edge would take a press there (and select text) instead.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
        if (!edges) return false;
        // A second click on an edge is no double click for the view below.
        if (event->type() == QEvent::MouseButtonDblClick) return true;
        if (mouse->button() != Qt::LeftButton) return false;
        edgeDrag_ = drag_.press(mouse, edges);
        return edgeDrag_;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (edgeDrag_) {
            if (drag_.active() && drag_.move(mouse)) return true;
            // The window system took the drag, or the button went up elsewhere.
            edgeDrag_ = drag_.active();
        }
        if (!(mouse->buttons() & Qt::LeftButton))
            showEdgeCursor(resizeEdgesAt(mouse->position().toPoint()), mouse->position().toPoint());
        return false;
    }
    case QEvent::MouseButtonRelease:
        // The views saw no press of an edge drag, so they see no release of it either.
        if (!edgeDrag_) return false;
        edgeDrag_ = false;
        drag_.release(static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::Leave:
        showEdgeCursor({}, QPoint(-1, -1));
        return false;
    default:
        return false;
    }
}

void QXBaseWindow::showEdgeCursor(Qt::Edges edges, QPoint pos) {
    if (!watched_) return;
    if (!edges) {
        if (!edgeCursor_) return;
        edgeCursor_ = false;
        // Back to the cursor of the view under the pointer.
        QWidget* under = rect().contains(pos) ? childAt(pos) : nullptr;
        watched_->setCursor(under ? under->cursor() : cursor());
        return;
    }
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    const bool diagonalDown =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    edgeCursor_ = true;
    watched_->setCursor(horizontal && vertical
                            ? (diagonalDown ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                        : horizontal ? Qt::SizeHorCursor
                                     : Qt::SizeVerCursor);
}

void QXBaseWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    titleBar_->setGeometry(0, 0, width(), kTitleBarHeight);
    if (contentView_) contentView_->setGeometry(rect());
    applyShape();
    if (windowDidResize) windowDidResize();
}

void QXBaseWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool was = change->oldState() & Qt::WindowFullScreen;
    const bool is = isFullScreen();
    applyShape();
    if (!was && is && windowDidEnterFullScreen) windowDidEnterFullScreen();
    if (was && !is && windowDidExitFullScreen) windowDidExitFullScreen();
}

void QXBaseWindow::mousePressEvent(QMouseEvent* event) {
    // Presses that no control took arrive here: the window moves, or resizes at its edges.
    if (!drag_.press(event, resizeEdgesAt(event->position().toPoint())))
        QWidget::mousePressEvent(event);
}

void QXBaseWindow::mouseMoveEvent(QMouseEvent* event) {
    // The edges' cursor is set as the platform window's mouse input passes (above).
    if (!drag_.move(event)) QWidget::mouseMoveEvent(event);
}

void QXBaseWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_.release(event)) QWidget::mouseReleaseEvent(event);
}
