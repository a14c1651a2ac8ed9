/*
 * Draws one menu row and turns a left click on it into a call of the clicked callback. Both title
 * colours go through setTitleColor, which enter and leave events call, while changeEvent fades the
 * icon when the row is enabled or disabled. The cell keeps no hover or pressed state of its own.
 */
#include "shell/QXPalletCell.h"

#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

QXPalletCell::QXPalletCell(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 8, 0);
    layout->setSpacing(10);
    img = new QLabel(this);
    img->setFixedSize(18, 18);
    img->setScaledContents(true);
    titleLab = new QLabel(this);
    QFont font = titleLab->font();
    font.setPixelSize(13);
    titleLab->setFont(font);
    layout->addWidget(img);
    layout->addWidget(titleLab, 1);
    setTitleColor(kNormalColor);
}

void QXPalletCell::setRow(const QString& imageName, const QString& title) {
    img->setPixmap(qx::ui::Images::imageNamed(imageName.toStdString()));
    img->setProperty("imageName", imageName);
    titleLab->setText(title);
}

void QXPalletCell::setTitleColor(const char* hex) {
    QPalette palette = titleLab->palette();
    palette.setColor(QPalette::WindowText, QXColorUI::hexStringToColor(hex));
    // Must follow the line above: setColor without a group writes every colour group, the disabled
    // one included. Setting it again on each call keeps a disabled row grey, whichever colour hex
    // asks for.
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     QXColorUI::hexStringToColor(kDisabledColor));
    titleLab->setPalette(palette);
}

void QXPalletCell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A row whose screen is missing is drawn faded.
    if (event->type() == QEvent::EnabledChange)
        qx::ui::Layer::setOpacity(img, isEnabled() ? 1.0 : 0.4);
}

void QXPalletCell::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The hover colour follows the mouse only in the key window.
    if (qx::ui::KeyWindow::keyWindow() == window()) setTitleColor(kHoverColor);
}

void QXPalletCell::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Resets without asking for the key window, so a row left after its window lost key status
    // does not stay in the hover colour.
    setTitleColor(kNormalColor);
}

void QXPalletCell::mousePressEvent(QMouseEvent* event) {
    // Taken, so the press does not reach the overlay behind (which would close the menu).
    event->accept();
}

void QXPalletCell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The position test lets the user back out by dragging off the row before letting go. The
    // callback comes last because it may take down the menu that holds this cell.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos()) &&
        clicked)
        clicked();
}
