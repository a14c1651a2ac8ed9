#include "shell/QXBaseWindow.h"

#include "widgets/QXWindowCorners.h"

#include "platform/ui/Layer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QWindow>

namespace {

// The three buttons' look, by name, set once on the title bar: a sheet of each button's own
// would be parsed once per button at every window's start.
QString titleBarStyleSheet() {
    QString sheet;
    const char* const buttons[][3] = {{"closeButton", "#FF5F57", "#E2463F"},
                                      {"miniaturizeButton", "#FEBC2E", "#E1A116"},
                                      {"zoomButton", "#28C840", "#1AAB29"}};
    for (const auto& [name, fill, border] : buttons)
        sheet += QStringLiteral("QPushButton#%1 { background: %2; border: 1px solid %3;"
                                " border-radius: 6px; }")
                     .arg(QLatin1String(name), QLatin1String(fill), QLatin1String(border));
    return sheet;
}

QPushButton* makeTitleBarButton(QWidget* parent, const char* name, const QString& toolTip) {
    auto* button = new QPushButton(parent);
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
    titleBar_->setStyleSheet(titleBarStyleSheet());
    closeButton_ = makeTitleBarButton(titleBar_, "closeButton", "关闭");
    miniaturizeButton_ = makeTitleBarButton(titleBar_, "miniaturizeButton", "最小化");
    zoomButton_ = makeTitleBarButton(titleBar_, "zoomButton", "全屏");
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
    // The content is clipped to the rounded shape, whatever radius was set before.
    qx::ui::Layer::setCornerRadius(view, 8.0);
    keepContentUnclipped();
    shapeRadius_ = 8;
    view->show();
    titleBar_->raise();
    corners_->raiseOverViews();
    applyShape();
}

void QXBaseWindow::setCornerRadius(float radius) {
    cornerRadius_ = radius;
    shapeRadius_ = radius;
    if (contentView_) qx::ui::Layer::setCornerRadius(contentView_, radius);
    keepContentUnclipped();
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
    if (pos.x() < kResizeMargin) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
    if (pos.y() < kResizeMargin) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
    return edges;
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
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    const Qt::Edges edges = resizeEdgesAt(event->position().toPoint());
    if (QWindow* handle = windowHandle()) {
        const bool started = edges ? handle->startSystemResize(edges) : handle->startSystemMove();
        if (started) return;
    }
    // The platform does not move the window itself: follow the drag here.
    dragging_ = true;
    dragEdges_ = edges;
    dragStartGlobal_ = event->globalPosition().toPoint();
    dragStartGeometry_ = geometry();
}

void QXBaseWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        const Qt::Edges edges = resizeEdgesAt(event->position().toPoint());
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        const bool diagonalDown =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        setCursor(horizontal && vertical
                      ? (diagonalDown ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                  : horizontal ? Qt::SizeHorCursor
                  : vertical   ? Qt::SizeVerCursor
                               : Qt::ArrowCursor);
        return QWidget::mouseMoveEvent(event);
    }
    event->accept();
    const QPoint delta = event->globalPosition().toPoint() - dragStartGlobal_;
    if (!dragEdges_) {
        move(dragStartGeometry_.topLeft() + delta);
        return;
    }
    QRect g = dragStartGeometry_;
    const QSize least = minimumSize();
    if (dragEdges_ & Qt::LeftEdge)
        g.setLeft(std::min(g.left() + delta.x(), g.right() - least.width() + 1));
    if (dragEdges_ & Qt::RightEdge)
        g.setRight(std::max(g.right() + delta.x(), g.left() + least.width() - 1));
    if (dragEdges_ & Qt::TopEdge)
        g.setTop(std::min(g.top() + delta.y(), g.bottom() - least.height() + 1));
    if (dragEdges_ & Qt::BottomEdge)
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + least.height() - 1));
    setGeometry(g);
}

void QXBaseWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
