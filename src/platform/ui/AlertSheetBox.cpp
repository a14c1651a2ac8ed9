#include "platform/ui/AlertSheetBox.h"

#include "platform/ui/SheetInputHold.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace qx::ui {
namespace {

QColor iconColour(AlertSheetBox::Icon icon) {
    switch (icon) {
    case AlertSheetBox::Icon::Informational:
        return QColor("#6F85FF");
    case AlertSheetBox::Icon::Critical:
        return QColor("#F0625D");
    default:
        return QColor("#F5A623");
    }
}

// The dimming layer: a translucent black over the whole window that takes every press, so the
// page behind the sheet cannot be used while it shows.
class Dimming : public QWidget {
public:
    explicit Dimming(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("alertDimming"));
        setGeometry(window->rect());
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 56)); }
};

AlertSheetBox::SheetLook& sheetLook() {
    static AlertSheetBox::SheetLook look;
    return look;
}

} // namespace

void AlertSheetBox::setSheetLook(SheetLook look) {
    sheetLook() = std::move(look);
}

AlertSheetBox::AlertSheetBox(QWidget* window, Icon icon)
    : QMessageBox(window ? window->window() : nullptr),
      window_(window ? window->window() : nullptr), icon_(icon) {
    if (window_) setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("alertSheet"));
    // Every window has a title, a sheet as well (the desktop's window lists show it).
    setWindowTitle(QStringLiteral("提示"));
    // The sheet look draws the edge along its rounded outline; a square box draws its own.
    const bool looked = window_ && sheetLook();
    setStyleSheet(
        QStringLiteral(
            "QMessageBox { background: #FFFFFF; border: %1; }"
            "QLabel { color: #333333; font-size: 14px; }"
            "QPushButton { min-width: 76px; min-height: 30px; padding: 0 14px; font-size: 13px;"
            " border-radius: 6px; border: 1px solid #D6D6DC; color: #333333; background: #FFFFFF; }"
            "QPushButton:hover { border-color: #6F85FF; }"
            "QPushButton:default { border: none; color: #FFFFFF; background: #6F85FF; }"
            "QPushButton:default:hover { background: #5C73F0; }")
            .arg(looked ? QStringLiteral("none") : QStringLiteral("1px solid #DADAE0")));
    const qreal ratio = window_ ? window_->devicePixelRatioF() : devicePixelRatioF();
    setIconPixmap(iconPixmap(icon, ratio));
    if (window_) window_->installEventFilter(this);
    if (looked) sheetLook()(this);
}

AlertSheetBox::~AlertSheetBox() {
    if (dim_) dim_->deleteLater();
}

QPixmap AlertSheetBox::iconPixmap(Icon icon, qreal ratio) {
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(2, 2, kIconSize - 4, kIconSize - 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(iconColour(icon));
    painter.drawEllipse(disc);
    // "i" for information, "!" for the rest: a bar and a dot, drawn (no font needed).
    painter.setBrush(Qt::white);
    const double cx = disc.center().x(), w = 3.4;
    if (icon == Icon::Informational) {
        painter.drawEllipse(QPointF(cx, disc.top() + 9.5), w / 2 + 0.3, w / 2 + 0.3);
        painter.drawRoundedRect(QRectF(cx - w / 2, disc.top() + 13.5, w, 12), w / 2, w / 2);
    } else {
        painter.drawRoundedRect(QRectF(cx - w / 2, disc.top() + 7, w, 13), w / 2, w / 2);
        painter.drawEllipse(QPointF(cx, disc.bottom() - 8), w / 2 + 0.3, w / 2 + 0.3);
    }
    return pixmap;
}

void AlertSheetBox::setVisible(bool visible) {
    if (visible && window_) {
        // Modal to the window through the hold, taken now, before the platform has shown and
        // activated the box: Qt's modality (a message box's own, or what QDialog::open sets)
        // would block the window at once and drop whatever is typed until then.
        if (windowModality() != Qt::NonModal) setWindowModality(Qt::NonModal);
        // The message box sets its own dialog flags while it is set up (and as its modality
        // changes): the sheet has no frame.
        if (!(windowFlags() & Qt::FramelessWindowHint))
            setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        if (!hold_) hold_ = std::make_unique<SheetInputHold>(this, window_);
    }
    // Room around the text and the buttons, as the program's own sheets have (the box lays
    // itself out anew whenever its texts change, so this comes last).
    if (visible && layout()) {
        layout()->setContentsMargins(20, 18, 20, 16);
        layout()->setSpacing(14);
    }
    QMessageBox::setVisible(visible);
    // Ended: the window takes its own input again.
    if (!visible) hold_.reset();
}

bool AlertSheetBox::event(QEvent* event) {
    const bool handled = QMessageBox::event(event);
    // The box sizes itself on these (for the screen, not the window): the window decides last.
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        fitToWindow();
        break;
    default:
        break;
    }
    return handled;
}

void AlertSheetBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    if (window_ && !dim_) {
        dim_ = new Dimming(window_);
        dim_->show();
        dim_->raise();
    }
    fitToWindow();
}

void AlertSheetBox::hideEvent(QHideEvent* event) {
    QMessageBox::hideEvent(event);
    if (dim_) dim_->deleteLater();
}

bool AlertSheetBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        if (dim_) dim_->setGeometry(window_->rect());
        if (isVisible()) fitToWindow();
    }
    return QMessageBox::eventFilter(watched, event);
}

void AlertSheetBox::fitToWindow() {
    if (!window_ || fitting_) return;
    fitting_ = true;
    const int widest = std::min(kMaxWidth, window_->width() - 2 * kMargin);
    if (width() > widest && widest > 0) {
        if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            label->setWordWrap(true);
        const int height = layout() ? layout()->totalHeightForWidth(widest) : sizeHint().height();
        setFixedSize(widest, std::max(height, sizeHint().height() > 0 ? height : 0));
    }
    // Hung from the top of the window's content, centred.
    const QPoint top = window_->mapToGlobal(QPoint(0, 0));
    move(top.x() + (window_->width() - width()) / 2, top.y());
    fitting_ = false;
}

} // namespace qx::ui
