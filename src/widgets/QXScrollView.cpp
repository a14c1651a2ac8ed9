/*
 * Hosts a plain widget or a self-scrolling item view under one overlay scroller. Setting the
 * document view chooses which vertical bar the scroller follows and which header, if there is one,
 * is watched. The header's height becomes the offset that tile passes to the scroller, and later
 * header events refresh it. The constructor attaches the scroller first, since the other paths use
 * it unchecked.
 */
#include "widgets/QXScrollView.h"

#include "widgets/QXScroller.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

QXScrollView::QXScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerOffset_ = tableHeaderOffsetFromSuperview();
    scroller_ = QXScroller::attach(this, headerOffset_);
}

void QXScrollView::setDocumentView(QWidget* view) {
    // Done before the old view is replaced: QScrollArea deletes its previous widget, and the
    // header goes with it.
    if (watchedHeader_) watchedHeader_->removeEventFilter(this);
    watchedHeader_ = nullptr;
    // The qualified call is needed: this class's own setWidget leads back here and would recurse
    // without end.
    QScrollArea::setWidget(view);
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (!items) {
        scroller_->follow(verticalScrollBar());
        setHeaderOffset(0);
        return;
    }
    // The item view scrolls itself; its bars stay hidden, even when its rows overflow.
    items->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->follow(items->verticalScrollBar());
    watchedHeader_ = hostedHeader();
    if (watchedHeader_) watchedHeader_->installEventFilter(this);
    setHeaderOffset(tableHeaderOffsetFromSuperview());
}

QAbstractItemView* QXScrollView::itemView() const {
    return qobject_cast<QAbstractItemView*>(widget());
}

QHeaderView* QXScrollView::hostedHeader() const {
    if (auto* table = qobject_cast<QTableView*>(widget())) return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(widget())) return tree->header();
    return nullptr;
}

int QXScrollView::tableHeaderOffsetFromSuperview() const {
    QHeaderView* header = hostedHeader();
    // isHidden tells an explicit hide from a window not shown yet, so a header counts even before
    // its window appears.
    if (!header || header->isHidden()) return 0;
    return header->height();
}

void QXScrollView::setHeaderOffset(int offset) {
    headerOffset_ = offset;
    tile();
}

void QXScrollView::tile() {
    scroller_->tile(headerOffset_);
}

void QXScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    tile();
}

bool QXScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedHeader_) {
        const QEvent::Type type = event->type();
        // The ToParent pair covers a header shown or hidden while its view is itself invisible,
        // when plain Show and Hide are not sent.
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide ||
            type == QEvent::ShowToParent || type == QEvent::HideToParent)
            setHeaderOffset(tableHeaderOffsetFromSuperview());
    }
    return QScrollArea::eventFilter(watched, event);
}
