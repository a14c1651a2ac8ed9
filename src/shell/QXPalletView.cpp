#include "shell/QXPalletView.h"

#include "model/ui/QXColorUI.h"
#include "model/ui/QXView.h"
#include "platform/ui/Layer.h"
#include "shell/QXPalletCell.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

QXPalletView::QXPalletView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QXPalletView"));
    listArray_ = {
        {"mine_account", "账户管理"},  {"mine_share", "我的分享"}, {"mine_contact", "关于我们"},
        {"mine_recyclebin", "回收站"}, {"pallet_quit", "退出"},
    };

    scrollView_ = new QXScrollView(this);
    scrollView_->setObjectName(QStringLiteral("palletScrollView"));
    // A bordered panel as tall as its five rows, so "退出" shows without scrolling. The border
    // is drawn over the content, so the rows fill the panel.
    qx::ui::Layer::setBackgroundColor(scrollView_, QXColorUI::hexStringToColor("#F9F9F9"));
    qx::ui::Layer::setCornerRadius(scrollView_, 2.0);
    QXView::setBorderColor(scrollView_, QXColorUI::hexStringToColor("#D6D6DC"));
    scrollView_->viewport()->setAutoFillBackground(false);

    auto* table = new QWidget();
    table->setObjectName(QStringLiteral("palletTable"));
    table->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int row = 0; row < numberOfRows(); ++row) {
        auto* cell = new QXPalletCell(table);
        cell->setFixedHeight(kRowHeight);
        cell->setRow(QString::fromStdString(listArray_[row].img),
                     QString::fromStdString(listArray_[row].title));
        cell->clicked = [this, row] { selectRow(row); };
        column->addWidget(cell);
        cells_.push_back(cell);
    }
    column->addStretch(1);
    scrollView_->setWidget(table);
    scrollView_->setGeometry(panelFrame());
}

QXPalletView::~QXPalletView() = default;

QXPalletCell* QXPalletView::cellAt(int row) const {
    return row >= 0 && row < numberOfRows() ? cells_[row] : nullptr;
}

void QXPalletView::setRowEnabled(const std::string& title, bool enabled) {
    for (int row = 0; row < numberOfRows(); ++row)
        if (listArray_[row].title == title) cells_[row]->setEnabled(enabled);
}

QRect QXPalletView::panelFrame() const {
    return QRect(kPanelX, height() - kPanelBottom - kPanelHeight, kPanelWidth, kPanelHeight);
}

void QXPalletView::selectRow(int row) {
    if (row < 0 || row >= numberOfRows() || !cells_[row]->isEnabled()) return;
    const std::string title = listArray_[row].title;
    // The block may close windows (and with them this overlay): hold on to a guard only.
    QPointer<QXPalletView> self(this);
    if (PalletBlock block = palletBlock) block(title);
    if (self) removeFromSuperview();
}

void QXPalletView::pinToSuperview() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

bool QXPalletView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == parentWidget())
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void QXPalletView::removeFromSuperview() {
    if (QWidget* parent = parentWidget()) parent->removeEventFilter(this);
    hide();
    setParent(nullptr);
    deleteLater();
}

void QXPalletView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton) {
        // Hides only when nothing of the window lies under the press, which cannot happen
        // while the overlay covers it.
        QWidget* top = window();
        if (top && !top->childAt(mapTo(top, event->pos())) && top != this) hide();
        return;
    }
    // Presses on the panel (a disabled row, the border) keep the menu open.
    if (panelFrame().contains(event->pos())) return;
    removeFromSuperview();
}

void QXPalletView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollView_->setGeometry(panelFrame());
}
