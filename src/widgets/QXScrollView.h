#pragma once
#include <QPointer>
#include <QScrollArea>

class QAbstractItemView;
class QHeaderView;
class QXScroller;

// The scroll view of the lists: the content takes the whole width, and a QXScroller floats
// over the right edge, below the table header when the content is a table with one.
//
// Any widget may be its document view. An item view (a table, a list, a tree) scrolls itself,
// row by row and without a widget per row: it then fills the scroll view, its own bars are
// hidden for good, and the overlay scroller follows the item view's vertical bar, so the wheel,
// the keyboard and the scroller all move the same list. The header offset follows the item
// view's header as it is shown, hidden or resized.
class QXScrollView : public QScrollArea {
public:
    explicit QXScrollView(QWidget* parent = nullptr);

    // Makes `view` the scrolled content (the scroll view owns it from now on). setWidget is
    // the same, so a table given either way is hosted as an item view.
    void setDocumentView(QWidget* view);
    void setWidget(QWidget* view) { setDocumentView(view); }
    QWidget* documentView() const { return widget(); }
    // The hosted item view, nullptr when the content is a plain widget.
    QAbstractItemView* itemView() const;

    // Height of the header of the table shown (0 without a table or a header).
    int tableHeaderOffsetFromSuperview() const;
    int headerOffset() const { return headerOffset_; }
    void setHeaderOffset(int offset);
    QXScroller* scroller() const { return scroller_; }
    // Lays the scroller out again (after the header or the size changed).
    void tile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHeaderView* hostedHeader() const;

    int headerOffset_ = 0;
    QXScroller* scroller_;
    QPointer<QHeaderView> watchedHeader_;
};
