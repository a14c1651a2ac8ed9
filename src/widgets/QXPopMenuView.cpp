/*
 * Builds an overlay with a panel and a list of texts, and ends with a single answer. Row clicks,
 * row activation and presses outside the list lead to complete(), whose completed_ flag lets the
 * first one through and drops the rest. Row colours follow the mouse through the list's
 * itemEntered signal and, when it leaves the list, through the event filter on the viewport.
 */
#include "widgets/QXPopMenuView.h"

#include "layout/LCView.h"
#include "widgets/QXScroller.h"
#include "widgets/QXWidgetColors.h"

#include <QListWidget>
#include <QMouseEvent>
#include <QWheelEvent>

QXPopMenuView::QXPopMenuView(const QRect& frame, const QStringList& listArray,
                             CompleteBlock completeBlock, QWidget* parent)
    : QWidget(parent), listArray_(listArray), completeBlock_(std::move(completeBlock)) {
    if (parent) setGeometry(parent->rect());
    const int list = listHeight(listArray.size());
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("popMenuPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setStyleSheet(QStringLiteral("#popMenuPanel{background:#FFFFFF;border:1px solid %1;"
                                         "border-radius:5px;}")
                              .arg(QXWidgetColors::border().name()));
    LCView(panel_).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->equalTo(this)->offset(frame.y());
        make.left()->equalTo(this)->offset(frame.x());
        make.width()->equalTo(frame.width());
        // The rows are added to the frame's own height: a frame of height 0 gives 120 for 4 rows
        // and 300 for 12.
        make.height()->equalTo(frame.height() + list);
    });

    tableView_ = new QListWidget(panel_);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, itemEntered would come only while a mouse button is held down.
    tableView_->setMouseTracking(true);
    tableView_->setStyleSheet(QStringLiteral(
        "QListWidget{background:transparent;outline:none;font-size:13px;color:#333333;}"
        "QListWidget::item{padding-left:12px;border:none;}"
        "QListWidget::item:selected{background:transparent;}"
        "QListWidget::item:hover{background:#F5F7FF;}"));
    for (const QString& text : listArray) {
        auto* item = new QListWidgetItem(text, tableView_);
        item->setSizeHint(QSize(frame.width(), kRowHeight));
        item->setForeground(QXWidgetColors::text());
    }
    // Inset by the border so the rounded corners stay visible.
    LCView(tableView_).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->left()->equalTo(panel_)->offset(1);
        make.width()->equalTo(panel_)->offset(-2);
        // Without rows the height would be -2, so it stops at 0.
        make.height()->equalTo(std::max(list - 2, 0));
    });
    scroller_ = QXScroller::attach(tableView_);
    tableView_->viewport()->installEventFilter(this);
    connect(tableView_, &QListWidget::itemEntered, this,
            [this](QListWidgetItem* item) { hoverRow(tableView_->row(item)); });
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { complete(item->text()); });
    // Where the platform activates items on a single click, one click sends both signals;
    // completed_ keeps the second from answering again.
    connect(tableView_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { complete(item->text()); });
}

void QXPopMenuView::hoverRow(int row) {
    for (int i = 0; i < tableView_->count(); ++i)
        tableView_->item(i)->setForeground(i == row ? QXWidgetColors::themeColor()
                                                    : QXWidgetColors::text());
}

bool QXPopMenuView::eventFilter(QObject* watched, QEvent* event) {
    // itemEntered says nothing when the mouse leaves the rows, so the last coloured row is reset
    // here.
    if (watched == tableView_->viewport() && event->type() == QEvent::Leave) hoverRow(-1);
    return QWidget::eventFilter(watched, event);
}

void QXPopMenuView::complete(const QString& text) {
    if (completed_) return;
    completed_ = true;
    // Taken out first: the block may destroy the caller's view, and this overlay with it.
    CompleteBlock block = std::move(completeBlock_);
    hide();
    // Deletion waits for the event loop, since this may be running inside a signal of the list, a
    // child of this overlay. No member may be used once the block has been called.
    deleteLater();
    if (block) block(text);
}

// The caller can tell a dismissal from a choice only by this text. Presses on the panel's border
// also end here, as a plain widget passes on presses it does not handle.
void QXPopMenuView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    complete(QStringLiteral("取消"));
}

// Keeps wheel turns from going on to the parent, which could otherwise scroll under the open list.
void QXPopMenuView::wheelEvent(QWheelEvent* event) {
    event->accept();
}
