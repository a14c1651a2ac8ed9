#include "shell/QXBaseWindow.h"
#include "shell/QXTitleBarButton.h"

#include "widgets/QXWindowCorners.h"

#include "platform/ui/Layer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QWindow>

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
    if (!drag_.press(event, resizeEdgesAt(event->position().toPoint())))
        QWidget::mousePressEvent(event);
}

void QXBaseWindow::mouseMoveEvent(QMouseEvent* event) {
    if (drag_.move(event)) return;
    const Qt::Edges edges = resizeEdgesAt(event->position().toPoint());
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    const bool diagonalDown =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    setCursor(horizontal && vertical ? (diagonalDown ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
              : horizontal           ? Qt::SizeHorCursor
              : vertical             ? Qt::SizeVerCursor
                                     : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void QXBaseWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_.release(event)) QWidget::mouseReleaseEvent(event);
}
