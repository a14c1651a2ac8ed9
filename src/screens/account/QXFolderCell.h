#pragma once
#include <QStringList>
#include <QStyledItemDelegate>

// The folder outline's row, painted: a disclosure triangle on a folder with sub-folders
// (pointing down while they show), a folder glyph and the name (sub-folders indented), and the
// row's edit button (three dots) at the right, drawn on the row under the mouse. The folder
// filtering the note list is marked (tinted, its name in the theme colour). Rows are 30 high.
// The model gives the name as DisplayRole, the id as kFolderIdRole, whether the row is a
// sub-folder as kSubFolderRole and whether it filters the list as kMarkedRole.
class QXFolderCell : public QStyledItemDelegate {
public:
    static constexpr int kFolderIdRole = Qt::UserRole + 1;
    static constexpr int kSubFolderRole = Qt::UserRole + 2;
    static constexpr int kMarkedRole = Qt::UserRole + 3;
    static constexpr int kEditButtonWidth = 30;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The row menu's titles: a top-level folder can take a sub-folder, a sub-folder cannot.
    static QStringList menuTitles(bool subFolder);
    // The edit button's rectangle in a row's rectangle.
    static QRect editButtonRect(const QRect& row);
    // The disclosure triangle's rectangle (left of the glyph of a top-level folder).
    static QRect disclosureRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
