#pragma once
#include <QStringList>
#include <QStyledItemDelegate>

// The folder outline's row, painted: a folder glyph and the name (sub-folders indented), and
// the row's edit button (three dots) at the right, drawn on the row under the mouse. Rows are
// 30 high. The model gives the name as DisplayRole, the id as kFolderIdRole and whether the
// row is a sub-folder as kSubFolderRole.
class QXFolderCell : public QStyledItemDelegate {
public:
    static constexpr int kFolderIdRole = Qt::UserRole + 1;
    static constexpr int kSubFolderRole = Qt::UserRole + 2;
    static constexpr int kEditButtonWidth = 30;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The row menu's titles: a top-level folder can take a sub-folder, a sub-folder cannot.
    static QStringList menuTitles(bool subFolder);
    // The edit button's rectangle in a row's rectangle.
    static QRect editButtonRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
