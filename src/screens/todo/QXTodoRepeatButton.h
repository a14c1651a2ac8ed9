#pragma once
#include "screens/todo/QXTodoChunksTableModel.h"

#include <QPushButton>

#include <vector>

// The repeat button above the item editor. It shows the item's rule as the rows do, each run
// of the text in its own colour; text() holds the plain text (for its size and the tests), and
// a plain text set without pieces ("设置日期", "已完成", "已放弃") draws in the button's colour.
class QXTodoRepeatButton : public QPushButton {
public:
    using Piece = QXTodoChunksTableModel::Piece;

    explicit QXTodoRepeatButton(QWidget* parent = nullptr);

    // The text in coloured pieces (their texts joined are the button's text).
    void setPieces(std::vector<Piece> pieces);
    void setPlainText(const QString& text);
    const std::vector<Piece>& pieces() const { return pieces_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Piece> pieces_;
};
