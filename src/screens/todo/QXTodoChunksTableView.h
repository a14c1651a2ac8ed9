#pragma once
#include <QTableView>

#include <functional>

// The item table: the list convention with fixed 40 px rows (a table of tens of thousands of
// items costs what its visible rows cost), a press on a row's check image reported as the check
// button (not as a selection), and a right click reported with the row for its menu.
class QXTodoChunksTableView : public QTableView {
public:
    explicit QXTodoChunksTableView(QWidget* parent = nullptr);

    std::function<void(int row)> checkBlock;
    std::function<void(int row, const QPoint& globalPos)> menuBlock;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
