/*
 * Sorts mouse presses on the to-do table before QTableView handles them. A left press on a check
 * image goes to checkBlock, a right press is swallowed, and other presses take the base class's
 * usual way. The menu does not hang on the press: it follows from the context menu event, which
 * hands the row and screen position to menuBlock.
 */
#include "screens/todo/QXTodoChunksTableView.h"

#include "screens/todo/QXTodoChunksDelegate.h"
#include "widgets/QXListTable.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>

QXTodoChunksTableView::QXTodoChunksTableView(QWidget* parent) : QTableView(parent) {
    QXListTable::applyConvention(this);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QXTodoChunksDelegate::kRowHeight);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void QXTodoChunksTableView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // The 20 px square is widened by 6 px on each side to 32 x 32 px, so a near miss still counts
    // as the check button.
    if (event->button() == Qt::LeftButton && index.isValid() &&
        QXTodoChunksDelegate::checkRect(visualRect(index)).adjusted(-6, -6, 6, 6).contains(at)) {
        if (checkBlock) checkBlock(index.row());
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // The menu opens on the row without choosing it.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void QXTodoChunksTableView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // Below the last row indexAt gives an invalid index, and no menu is asked for.
    if (!index.isValid()) return;
    if (menuBlock) menuBlock(index.row(), event->globalPos());
    event->accept();
}
