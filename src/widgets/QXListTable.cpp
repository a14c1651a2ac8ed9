/*
 * Sets up table views as plain lists. makeList creates a table, applies the shared settings,
 * attaches the delegate and model if given, and hands the table to the scroll view;
 * applyConvention does the settings alone for a table that exists already.
 */
#include "widgets/QXListTable.h"

#include "widgets/QXScrollView.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QTableView>

QTableView* QXListTable::makeList(QXScrollView* scrollView, QAbstractItemModel* model,
                                  QAbstractItemDelegate* delegate) {
    auto* table = new QTableView;
    applyConvention(table);
    if (delegate) table->setItemDelegate(delegate);
    if (model) table->setModel(model);
    scrollView->setDocumentView(table);
    return table;
}

void QXListTable::applyConvention(QTableView* table) {
    // A name given by the caller stays, so lookups by that name keep working.
    table->setObjectName(table->objectName().isEmpty() ? QStringLiteral("listTable")
                                                       : table->objectName());
    table->setFrameShape(QFrame::NoFrame);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolling by pixels lets a tall row be partly shown instead of jumping row by row.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setMouseTracking(true); // hover looks of the delegates
    // Transparent: the screen's own background shows between and behind the rows.
    table->setAttribute(Qt::WA_TranslucentBackground);
    // The viewport is a widget of its own, and its fill would cover the background behind the
    // table.
    table->viewport()->setAutoFillBackground(false);
    table->setStyleSheet(QStringLiteral("QTableView { background: transparent; border: none; }"
                                        "QTableView:focus { outline: none; }"));
    table->horizontalHeader()->hide();
    // With a single column this makes the rows span the table's width.
    table->horizontalHeader()->setStretchLastSection(true);
    // Hidden, the vertical header still sizes the rows: from the delegate's size hint, which
    // asks the model's size-hint role first.
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Lets the delegate ask for rows lower than the style's usual minimum.
    table->verticalHeader()->setMinimumSectionSize(1);
}
