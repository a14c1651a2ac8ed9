#include "widgets/QXSecondaryWindow.h"

#include "platform/ui/AlertSheetBox.h"
#include "widgets/QXWindowCorners.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWindow>

namespace {
const QColor kEdge(0xD6, 0xD6, 0xDC);
}

QPushButton* QXSecondaryWindow::install(QWidget* window) {
    if (QPushButton* existing = closeButton(window)) return existing;
    QXWindowCorners* corners = QXWindowCorners::install(window);
    corners->setEdgeColor(kEdge);

    auto* bar = new QWidget(window);
    bar->setObjectName("windowCloseBar");
    bar->setFixedHeight(kCloseBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#windowCloseBar { background: #FFFFFF; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 4, 8, 0);
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("✕"), bar);
    close->setObjectName(kCloseButtonName);
    close->setToolTip(QStringLiteral("关闭"));
    close->setFixedSize(24, 24);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 12px;"
                       " color: #999999; font-size: 14px; background: transparent; }"
                       "QPushButton:hover { color: #333333; background: #F0F0F3; }"));
    row->addWidget(close);
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->close(); });
    if (auto* column = qobject_cast<QBoxLayout*>(window->layout())) {
        // No gap under the band: the window is translucent, a gap would show what lies behind.
        column->setSpacing(0);
        column->insertWidget(0, bar);
    } else
        bar->setGeometry(0, 0, window->width(), kCloseBarHeight);
    corners->raiseOverViews();
    return close;
}

void QXSecondaryWindow::installSheetLook(QWidget* sheet) {
    if (!sheet) return;
    QXWindowCorners::install(sheet, 6, false)->setEdgeColor(kEdge);
    // Translucent only beyond the rounded outline (the corners layer erases it): the sheet still
    // draws its own background (palette, style sheet) under its views. Translucency turns that
    // drawing off, and a sheet whose white came from its own style sheet showed black.
    sheet->setAttribute(Qt::WA_NoSystemBackground, false);
}

void QXSecondaryWindow::installAlertLook() {
    qx::ui::AlertSheetBox::setSheetLook([](QWidget* box) { installSheetLook(box); });
}

QPushButton* QXSecondaryWindow::closeButton(const QWidget* window) {
    return window ? window->findChild<QPushButton*>(QLatin1String(kCloseButtonName)) : nullptr;
}

void QXSecondaryWindow::keepAbove(QWidget* window, QWidget* owner) {
    if (!window || !owner || !owner->window() || owner->window() == window) return;
    QWidget* top = owner->window();
    // Both need their native windows for the relation; the owner is shown already.
    window->winId();
    top->winId();
    if (window->windowHandle() && top->windowHandle())
        window->windowHandle()->setTransientParent(top->windowHandle());
}
