#include "widgets/QXScrollView.h"

#include "widgets/QXScroller.h"

#include <QHeaderView>
#include <QTableView>

QXScrollView::QXScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerOffset_ = tableHeaderOffsetFromSuperview();
    scroller_ = QXScroller::attach(this, headerOffset_);
}

int QXScrollView::tableHeaderOffsetFromSuperview() const {
    auto* table = qobject_cast<QTableView*>(widget());
    if (!table || !table->horizontalHeader() || table->horizontalHeader()->isHidden()) return 0;
    return table->horizontalHeader()->height();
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
