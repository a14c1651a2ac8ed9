#pragma once

class QAbstractItemDelegate;
class QAbstractItemModel;
class QTableView;
class QXScrollView;

// The list convention of the screens: one table hosted by a QXScrollView (overlay scroller,
// native bars hidden), transparent over the screen's background, without headers or grid,
// whole rows selected one at a time, each row as high as its model and delegate ask (the size
// hint), every row painted by the delegate: no widget per row, so a list of thousands of notes
// costs what its visible rows cost.
class QXListTable {
public:
    // A new table made the document view of `scrollView`, showing `model` (may be null) with
    // `delegate` (null: the default delegate). Neither is owned by the table.
    static QTableView* makeList(QXScrollView* scrollView, QAbstractItemModel* model = nullptr,
                                QAbstractItemDelegate* delegate = nullptr);
    // Applies the convention to a table made elsewhere (a subclass with its own drawing).
    static void applyConvention(QTableView* table);
};
