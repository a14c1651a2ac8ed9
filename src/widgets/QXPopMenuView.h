#pragma once
#include <QWidget>

#include <functional>

class QListWidget;
class QXScroller;

// A drop-down list over the caller's view: a transparent overlay (the caller adds it and sizes
// it to cover its view) holding a white rounded panel at the given place with one 30-point
// row per text (at most ten shown; more scroll). A row, or a click anywhere outside the list
// ("取消"), calls the block exactly once and removes the overlay. The panel and the list are
// placed by constraints (laid out with the window's next layout pass).
class QXPopMenuView : public QWidget {
public:
    using CompleteBlock = std::function<void(const QString&)>;
    static constexpr int kRowHeight = 30;

    QXPopMenuView(const QRect& contentViewFrame, const QStringList& listArray,
                  CompleteBlock completeBlock, QWidget* parent = nullptr);

    static int listHeight(qsizetype rows) { return rows <= 10 ? int(rows) * kRowHeight : 300; }

    QWidget* panel() const { return panel_; }
    QListWidget* tableView() const { return tableView_; }
    QXScroller* scroller() const { return scroller_; }
    // The row under the mouse takes the theme colour; -1 restores every row.
    void hoverRow(int row);
    // Calls the block (when set) once with the text and removes the overlay.
    void complete(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* panel_;
    QListWidget* tableView_;
    QXScroller* scroller_;
    QStringList listArray_;
    CompleteBlock completeBlock_;
    bool completed_ = false;
};
