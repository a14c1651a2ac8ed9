#pragma once
#include <QScrollArea>

class QXScroller;

// The scroll view of the lists: the content takes the whole width, and a QXScroller floats
// over the right edge, below the table header when the content is a table with one.
class QXScrollView : public QScrollArea {
public:
    explicit QXScrollView(QWidget* parent = nullptr);

    // Height of the header of the table shown (0 without a table or a header).
    int tableHeaderOffsetFromSuperview() const;
    int headerOffset() const { return headerOffset_; }
    void setHeaderOffset(int offset);
    QXScroller* scroller() const { return scroller_; }
    // Lays the scroller out again (after the header or the size changed).
    void tile();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int headerOffset_ = 0;
    QXScroller* scroller_;
};
